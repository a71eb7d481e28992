#pragma once

#include "DnsClient.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace brimora {

// Where the name checks ask: the system's resolver (from /etc/resolv.conf) for the zone and its servers'
// addresses, then each of the zone's servers on port 53. Tests point both elsewhere.
struct NameServerSetup {
    // Set: the resolver asked instead of the system's; the zone's servers are asked on its port too.
    std::optional<dns::Server> resolver;
    // True: no resolver at all (every check is "not checkable"); for tests that never want a lookup.
    bool off = false;

    // From BRIMORA_TEST_RESOLVER: "off", or "<numeric address>:<port>" (IPv6 in brackets); unset or
    // unreadable: the system's. Read once at start, before any thread runs.
    static NameServerSetup fromEnvironment();
};

// The outcome of one check.
struct NameCheckResult {
    enum class Kind {
        Matches,      // every authoritative answer holds the expected address
        Differs,      // an authoritative answer lacks it: addresses holds what the servers hold (maybe nothing)
        NotCheckable, // no authoritative answer: reason says why (German, our own words)
    };
    Kind kind = Kind::NotCheckable;
    QStringList addresses;
    // The record's lifetime as the zone's servers give it; 0 when unknown.
    std::chrono::seconds ttl{0};
    QString reason;
    // The zone's servers that were asked directly ("address:port"), in order; for tests and the bench.
    QStringList askedServers;
};

// Runs one check of a host name against an expected address; the name watch decides when.
class NameChecker {
public:
    using Checked = std::function<void(const NameCheckResult &result)>;
    virtual ~NameChecker() = default;
    // Exactly one call of done, from the event loop, never from within check(), within the checker's own
    // bound; none after cancel() or the checker's end. A check asked for while one runs replaces it.
    virtual void check(const QString &host, const QString &expectedAddress, Checked done) = 0;
    virtual void cancel() = 0;
};

// The check on the zone's authoritative servers: finds the zone by asking the resolver for NS records,
// walking up from the host name (never above a name of two labels), the servers' addresses through the
// resolver, then asks each server (at most four IPv4 addresses) directly, without recursion, for the host's
// record of the expected address's family: A for IPv4, AAAA for IPv6 (compared as bytes, however written).
// Only answers with the AA flag count; a caching resolver's answer never does.
class NameCheck : public QObject, public NameChecker {
    Q_OBJECT
public:
    // The whole check's bound: past it, NotCheckable.
    static constexpr std::chrono::seconds Deadline{15};

    explicit NameCheck(const NameServerSetup &setup, QObject *parent = nullptr);
    // For tests: other bounds per question and for the whole check.
    NameCheck(const NameServerSetup &setup, const dns::Limits &limits, std::chrono::milliseconds deadline,
              QObject *parent = nullptr);
    ~NameCheck() override;

    void check(const QString &host, const QString &expectedAddress, Checked done) override;
    void cancel() override;

private:
    struct Run;
    // Hands the result over from the event loop, once the run's clients are out of their callbacks.
    void finish(Run &run, NameCheckResult result);

    NameServerSetup m_setup;
    dns::Limits m_limits;
    std::chrono::milliseconds m_deadline;
    std::unique_ptr<Run> m_run;
    quint64 m_runs = 0;
};

} // namespace brimora

#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class TestDnsClient;

// DNS questions on c-ares, driven by the thread's event loop the way HttpClient drives curl: bounded in time
// and in bytes read, never waited for. Answers that do not match the question (id, name, type, class, the
// server's address) are ignored by c-ares; truncated answers are asked again over TCP.
namespace brimora::dns {

// A name server by its numeric address.
struct Server {
    QString address; // IPv4 or IPv6, numeric
    quint16 port = 53;
    friend bool operator==(const Server &, const Server &) = default;
};

enum class RecordType { A, AAAA, NS };

struct Answer {
    enum class Outcome {
        Records,     // the server answered: addresses or nameServers hold the records for the name asked (maybe none)
        NameUnknown, // the server says the name does not exist (NXDOMAIN)
        NoAnswer,    // no usable answer within the bounds: silence, refusal, unreachable, too large
        Broken,      // an answer arrived that cannot be read
    };
    Outcome outcome = Outcome::NoAnswer;
    // The answer's AA flag: the server holds the zone itself, no cache answered.
    bool authoritative = false;
    // A/AAAA records of the name asked, numeric, as inet_ntop writes them, in the answer's order.
    QStringList addresses;
    // NS records of the name asked: lower case, without the final dot; names longer than 253 characters or
    // with a label longer than 63 are left out.
    QStringList nameServers;
    // The smallest TTL of the records above; 0 without records.
    std::chrono::seconds ttl{0};
    // NoAnswer and Broken: why, in German, our own words (never text of the answer).
    QString reason;
};

struct Limits {
    // One try at one server. c-ares doubles it for each further round over the servers: one server,
    // tries = 2 waits up to perTry + 2 * perTry; a switch to TCP after a truncated answer is no new try.
    std::chrono::milliseconds perTry{2000};
    int tries = 2;                 // tries per server
    qsizetype maxUdpAnswer = 512;  // larger datagrams are cut and asked again over TCP
    qsizetype maxTcpAnswer = 1232; // larger TCP answers count as NoAnswer
};

// What a whole answer to a question of the type holds, read with c-ares's parsers: Records (maybe none) or
// Broken. Any bytes at all may come in; the fuzzer feeds it.
Answer recordsIn(RecordType type, const unsigned char *abuf, int alen);

class DnsClient : public QObject {
    Q_OBJECT
public:
    enum class Mode {
        Recursive, // a resolver that asks on our behalf (the system's)
        Direct,    // a name server asked for its own data, without recursion
    };

    // The servers of /etc/resolv.conf, or empty when it names none or cannot be read.
    static QList<Server> systemServers();

    DnsClient(const QList<Server> &servers, Mode mode, const Limits &limits = Limits(), QObject *parent = nullptr);
    ~DnsClient() override; // drops every question under way, no callback follows, never waits

    using Answered = std::function<void(const Answer &answer)>;
    // Exactly one call of done, from the event loop, never from within ask(); none after cancelAll() or
    // the client's end.
    void ask(const QString &name, RecordType type, Answered done);
    void cancelAll();

private:
    // systemServers() of another file, for the test.
    static QList<Server> serversIn(const QString &resolvConf);
    friend class ::TestDnsClient;

    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace brimora::dns

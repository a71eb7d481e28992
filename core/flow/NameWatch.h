#pragma once

#include "AddressFamilies.h"
#include "NameCheck.h"
#include "NameResolution.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

namespace brimora {

class Clock;
class UpdateCycle;

// When the host name is checked at the zone's servers, and what it stands at. After every update the service
// took, checks follow with growing pauses until the servers hold the address or RetryWindow has passed; then,
// while the address stays, at most once per record lifetime, at the cycle's own ticks (no timer of its own).
// It never asks the cycle for an update: whatever the servers answer, the user's forced update stays the way.
class NameWatch : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::minutes RetryWindow{10};
    // A record lifetime shorter than this is taken as this.
    static constexpr std::chrono::seconds ShortestRecheck{60};

    // The checker outlives the watch.
    NameWatch(NameChecker &checker, const Clock &clock, QObject *parent = nullptr);
    explicit NameWatch(NameChecker &checker, QObject *parent = nullptr);
    ~NameWatch() override;

    // Follows the cycle's IPv4 line (or its one line); with IPv6, its IPv6 line, whose checks ask for AAAA.
    void follow(const UpdateCycle &cycle, AddressFamily family = AddressFamily::IPv4);
    // The program is ending: the running check is dropped, nothing follows.
    void end();

    const NameResolution &resolution() const { return m_resolution; }

    // For tests: the pauses between the checks after an update, the last one repeated (the window stays
    // RetryWindow on the clock, so a test clock's advance() ends it).
    void setRetryPauses(const QList<std::chrono::milliseconds> &pauses);

Q_SIGNALS:
    // The resolution differs from the one before.
    void changed(const brimora::NameResolution &resolution);
    // The zone's servers hold another address (or none) than the one the service took last: once when it
    // comes to that, after an update's retry window or at a later check; again only after a confirmation
    // or a new update.
    void pointsElsewhere(const QString &host, const QString &recordAddress, const QString &ownAddress);

private:
    void updateTaken(const QString &host, const QString &address);
    void addressSeen(const QString &address);
    void forget();
    void stopChecking();
    void runCheck();
    void checked(const NameCheckResult &result);
    void setResolution(const NameResolution &resolution);

    struct Private;
    std::unique_ptr<Private> d;
    NameResolution m_resolution;
};

} // namespace brimora

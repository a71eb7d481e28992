#include "NameWatch.h"

#include "Clock.h"
#include "UpdateCycle.h"

#include <QPointer>

#include <algorithm>

namespace brimora {

using namespace std::chrono_literals;

namespace {
// Short at first, since the zone's servers often take an update within seconds; then a minute, so that
// ten minutes ask them a dozen times or so.
const QList<std::chrono::milliseconds> DefaultPauses{2s, 4s, 8s, 15s, 30s, 60s};
} // namespace

struct NameWatch::Private {
    enum class Phase {
        Idle,     // nothing to check: no accepted update yet, or the setup is gone
        Retrying, // after an update, until a match or the window's end
        Settled,  // rechecks ride the cycle's ticks, once per record lifetime
    };

    Private(NameChecker &checker, const Clock &clock) : checker(checker), clock(clock) {}

    NameChecker &checker;
    const Clock &clock;
    QTimer retryTimer;
    QList<std::chrono::milliseconds> pauses = DefaultPauses;

    Phase phase = Phase::Idle;
    bool ended = false;
    QString host;
    QString address; // the address of the last update the service took
    std::chrono::steady_clock::time_point windowStart;
    int attempt = 0;
    bool checking = false;
    // Tells a running check's answer from one that was replaced.
    quint64 generation = 0;
    std::chrono::steady_clock::time_point lastCheck;
    std::chrono::seconds lastTtl{0};
    // pointsElsewhere() was told since the last confirmation or update.
    bool elsewhereTold = false;
};

NameWatch::NameWatch(NameChecker &checker, const Clock &clock, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>(checker, clock)) {
    d->retryTimer.setSingleShot(true);
    d->retryTimer.setTimerType(Qt::PreciseTimer);
    connect(&d->retryTimer, &QTimer::timeout, this, [this] { runCheck(); });
}

NameWatch::NameWatch(NameChecker &checker, QObject *parent) : NameWatch(checker, Clock::system(), parent) {}

NameWatch::~NameWatch() {
    if (d->checking)
        d->checker.cancel();
}

void NameWatch::setRetryPauses(const QList<std::chrono::milliseconds> &pauses) {
    if (!pauses.isEmpty())
        d->pauses = pauses;
}

void NameWatch::follow(const UpdateCycle &cycle, AddressFamily family) {
    const auto taken = [this](const QString &host, const QString &address, bool accepted, const QString &) {
        if (accepted && !address.isEmpty())
            updateTaken(host, address);
    };
    const auto seen = [this](const QString &address, const QString &failure) {
        if (failure.isEmpty())
            addressSeen(address);
    };
    if (family == AddressFamily::IPv6) {
        connect(&cycle, &UpdateCycle::ipv6Updated, this, taken);
        connect(&cycle, &UpdateCycle::ipv6AddressChecked, this, seen);
        // Without an IPv6 line there is no AAAA record of ours to watch.
        connect(&cycle, &UpdateCycle::familiesPlanned, this, [this](const FamilyPlan &plan) {
            if (plan.ipv6.kind == net::SourceChoice::Kind::None)
                forget();
        });
    } else {
        connect(&cycle, &UpdateCycle::updated, this, taken);
        connect(&cycle, &UpdateCycle::addressChecked, this, seen);
    }
    connect(&cycle, &UpdateCycle::settingsRefused, this, [this] { forget(); });
    connect(&cycle, &UpdateCycle::setupNeeded, this, [this] { forget(); });
}

void NameWatch::end() {
    d->ended = true;
    stopChecking();
    d->phase = Private::Phase::Idle;
}

void NameWatch::updateTaken(const QString &host, const QString &address) {
    if (d->ended)
        return;
    stopChecking();
    // The old host's state must not stand for the new one, not even for a moment.
    if (host != d->host)
        setResolution(NameResolution());
    d->host = host;
    d->address = address;
    d->phase = Private::Phase::Retrying;
    d->windowStart = d->clock.steady();
    d->attempt = 0;
    d->elsewhereTold = false;
    setResolution({NameResolution::State::NotYetVisible, host, QString(), QString()});
    // From the event loop: whoever emitted updated() finishes its step first.
    d->retryTimer.start(0);
}

void NameWatch::addressSeen(const QString &address) {
    if (d->ended || d->phase != Private::Phase::Settled || d->checking || address != d->address)
        return;
    const auto lifetime = std::max<std::chrono::steady_clock::duration>(d->lastTtl, ShortestRecheck);
    if (d->clock.steady() - d->lastCheck >= lifetime)
        runCheck();
}

void NameWatch::forget() {
    if (d->ended)
        return;
    stopChecking();
    d->phase = Private::Phase::Idle;
    d->host.clear();
    d->address.clear();
    setResolution(NameResolution());
}

void NameWatch::stopChecking() {
    d->retryTimer.stop();
    if (d->checking)
        d->checker.cancel();
    d->checking = false;
    ++d->generation;
}

void NameWatch::runCheck() {
    if (d->ended || d->phase == Private::Phase::Idle)
        return;
    d->checking = true;
    const quint64 generation = ++d->generation;
    d->checker.check(d->host, d->address,
                     [self = QPointer<NameWatch>(this), generation](const NameCheckResult &result) {
                         if (self && !self->d->ended && self->d->generation == generation)
                             self->checked(result);
                     });
}

void NameWatch::checked(const NameCheckResult &result) {
    d->checking = false;
    d->lastCheck = d->clock.steady();
    d->lastTtl = result.ttl;
    using State = NameResolution::State;
    const QString record = result.addresses.value(0);

    if (result.kind == NameCheckResult::Kind::Matches) {
        d->phase = Private::Phase::Settled;
        d->elsewhereTold = false;
        return setResolution({State::Confirmed, d->host, d->address, QString()});
    }
    const bool notCheckable = result.kind == NameCheckResult::Kind::NotCheckable;
    if (d->phase == Private::Phase::Retrying) {
        const auto windowEnd = d->windowStart + RetryWindow;
        const auto now = d->clock.steady();
        if (now < windowEnd) {
            // A Differs within the window: the servers still hand out the old record.
            setResolution(notCheckable ? NameResolution{State::NotCheckable, d->host, QString(), result.reason}
                                       : NameResolution{State::NotYetVisible, d->host, QString(), QString()});
            const auto pause = d->pauses.at(std::min<qsizetype>(d->attempt, d->pauses.size() - 1));
            ++d->attempt;
            // The last check comes at the window's end, not a whole pause after it.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(windowEnd - now);
            d->retryTimer.start(std::min(pause, left));
            return;
        }
        d->phase = Private::Phase::Settled;
    }
    if (notCheckable)
        return setResolution({State::NotCheckable, d->host, QString(), result.reason});
    setResolution({State::Elsewhere, d->host, record, QString()});
    if (!d->elsewhereTold) {
        d->elsewhereTold = true;
        Q_EMIT pointsElsewhere(d->host, record, d->address);
    }
}

void NameWatch::setResolution(const NameResolution &resolution) {
    if (resolution == m_resolution)
        return;
    m_resolution = resolution;
    Q_EMIT changed(m_resolution);
}

} // namespace brimora

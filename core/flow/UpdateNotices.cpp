#include "UpdateNotices.h"

#include "Clock.h"
#include "Excerpt.h"
#include "UpdateCycle.h"

namespace brimora {

namespace {
// Long enough for any message of ours with the excerpts it quotes.
constexpr qsizetype NoticeLineLength = 300;
} // namespace

UpdateNotices::UpdateNotices(QObject *parent) : UpdateNotices(Clock::system(), parent) {}

UpdateNotices::UpdateNotices(const Clock &clock, QObject *parent) : QObject(parent), m_clock(clock) {}

void UpdateNotices::follow(const UpdateCycle &cycle) {
    connect(&cycle, &UpdateCycle::updated, this,
            [this, &cycle](const QString &, const QString &, bool accepted, const QString &resultText) {
                if (accepted) {
                    m_staleSince.reset();
                    m_failedTicks = 0;
                    m_told = false;
                    return Q_EMIT notice(resultText);
                }
                if (!cycle.isTicking())
                    Q_EMIT notice(resultText);
                stillStale(cycle, QStringLiteral("Antwort des Dienstes: ") +
                                      plainLine(QStringView(cycle.updateResult()).trimmed()));
            });
    connect(&cycle, &UpdateCycle::updateFailed, this,
            [this, &cycle](const QString &, const QString &reason) { stillStale(cycle, reason); });
}

void UpdateNotices::stillStale(const UpdateCycle &cycle, const QString &reason) {
    // Only a changed address makes the name stale; a failed update of the address it has changes nothing.
    if (cycle.currentAddress() == cycle.lastAddress())
        return;
    const auto now = m_clock.steady();
    if (!m_staleSince)
        m_staleSince = now;
    if (cycle.isTicking())
        ++m_failedTicks;
    if (m_told || now - *m_staleSince < StaleAfter || m_failedTicks < StaleTicks)
        return;
    m_told = true;
    // The reason one line under ours, whatever it quotes; the notifier escapes markup for the server.
    Q_EMIT notice(QStringLiteral("IP-Update fehlgeschlagen\n") + plainLine(reason, NoticeLineLength));
}

} // namespace brimora

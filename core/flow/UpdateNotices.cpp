#include "UpdateNotices.h"

#include "Clock.h"
#include "Excerpt.h"
#include "NameWatch.h"
#include "UpdateCycle.h"

namespace brimora {

namespace {
// Long enough for any message of ours with the excerpts it quotes.
constexpr qsizetype NoticeLineLength = 300;
// A host name has at most 253 characters, an address at most 45: whole, and still bounded.
constexpr qsizetype HostLength = 255;
constexpr qsizetype AddressLength = 64;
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

void UpdateNotices::followNames(const NameWatch &watch) {
    connect(&watch, &NameWatch::pointsElsewhere, this, &UpdateNotices::tellElsewhere);
}

void UpdateNotices::tellElsewhere(const QString &host, const QString &recordAddress, const QString &ownAddress) {
    // Each value one line of plain text: a forged name can neither begin a line nor end ours early.
    const QString name = u'„' + plainLine(host, HostLength) + u'“';
    const QString record = plainLine(recordAddress, AddressLength);
    const QString own = plainLine(ownAddress, AddressLength);
    QString body;
    if (record.isEmpty()) {
        body = QStringLiteral("Hostname hat keine Adresse\nDer Hostname %1 hat bei den Namensservern seiner Zone "
                              "keine Adresse")
                   .arg(name);
    } else {
        body = QStringLiteral("Hostname zeigt auf eine andere Adresse\nDer Hostname %1 zeigt bei den "
                              "Namensservern seiner Zone auf %2")
                   .arg(name, record);
    }
    if (own.isEmpty()) {
        body += QStringLiteral(". Der Brimora-Client ändert das nicht von sich aus: „Update erzwingen“ setzt den "
                               "Hostnamen auf die Adresse dieses Rechners.");
    } else {
        body += (record.isEmpty() ? QStringLiteral(", obwohl der Dienst zuletzt %1 angenommen hat")
                                  : QStringLiteral(" statt auf die Adresse %1, die der Dienst zuletzt angenommen hat"))
                    .arg(own) +
                QStringLiteral(". Der Brimora-Client ändert das nicht von sich aus: „Update erzwingen“ setzt den "
                               "Hostnamen wieder auf %1.")
                    .arg(own);
    }
    Q_EMIT notice(body);
}

} // namespace brimora

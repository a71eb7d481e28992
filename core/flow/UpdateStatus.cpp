#include "UpdateStatus.h"

#include "Clock.h"
#include "Excerpt.h"
#include "NameWatch.h"
#include "UpdateCycle.h"

#include <utility>

namespace brimora {

namespace {
// Long enough for any message of ours with the excerpts it quotes; a tooltip stays a few lines.
constexpr qsizetype ToolTipLineLength = 300;

// Each value one line, whatever the service or the settings file put in it.
QString shown(const QString &value) {
    return plainLine(value, ToolTipLineLength);
}

QString shownTime(const QDateTime &time) {
    return time.isValid() ? time.toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) : QStringLiteral("noch keine");
}
} // namespace

UpdateStatus::UpdateStatus(QObject *parent) : UpdateStatus(Clock::system(), parent) {}

UpdateStatus::UpdateStatus(const Clock &clock, QObject *parent) : QObject(parent), m_clock(clock) {}

void UpdateStatus::follow(const UpdateCycle &cycle) {
    connect(&cycle, &UpdateCycle::busyChanged, this, [this](bool busy) {
        m_busy = busy;
        Q_EMIT changed();
    });
    connect(&cycle, &UpdateCycle::setupNeeded, this, [this] { settle(State::NoSetup); });
    connect(&cycle, &UpdateCycle::addressChecked, this, [this, &cycle](const QString &address, const QString &failure) {
        m_lastCheck = m_clock.localTime();
        m_host = cycle.host();
        if (!failure.isEmpty()) {
            m_address.clear();
            // The failure says whether the service was reached: a reply that is no address came from it.
            return settle(State::Failed, QStringLiteral("Adressabfrage fehlgeschlagen: ") + failure);
        }
        m_address = address;
        // The host points here already when the service took this address last time; a different
        // address is updated within the same step, which settles it.
        if (!m_confirmedAddress.isEmpty() && address == m_confirmedAddress)
            return settle(State::UpToDate);
        Q_EMIT changed();
    });
    connect(&cycle, &UpdateCycle::updated, this,
            [this](const QString &host, const QString &address, bool accepted, const QString &resultText) {
                m_lastUpdate = m_clock.localTime();
                m_host = host;
                m_result = resultText;
                if (!accepted)
                    return settle(State::Failed, resultText);
                m_confirmedAddress = address;
                settle(State::UpToDate);
            });
    connect(&cycle, &UpdateCycle::updateFailed, this, [this](const QString &resultText, const QString &reason) {
        m_lastUpdate = m_clock.localTime();
        m_result = resultText;
        settle(State::Failed, reason);
    });
    connect(&cycle, &UpdateCycle::settingsRefused, this,
            [this](const QString &reason) { settle(State::Failed, reason); });
    // Says nothing of the host, which stands as it did.
    connect(&cycle, &UpdateCycle::settingsNotSaved, this, [this](const QString &reason) {
        m_notSaved = reason;
        Q_EMIT changed();
    });
    connect(&cycle, &UpdateCycle::setupWritten, this, [this] {
        if (!std::exchange(m_notSaved, QString()).isEmpty())
            Q_EMIT changed();
    });
}

void UpdateStatus::followNames(const NameWatch &watch) {
    connect(&watch, &NameWatch::changed, this, &UpdateStatus::showResolution);
}

void UpdateStatus::showResolution(const NameResolution &resolution) {
    const bool unknown = resolution.state == NameResolution::State::Unknown;
    // A late answer for a host given up is no answer for this one.
    if (!unknown && (m_host.isEmpty() || resolution.host.compare(m_host, Qt::CaseInsensitive) != 0))
        return;
    if (resolution == m_resolution)
        return;
    m_resolution = resolution;
    Q_EMIT changed();
}

NameResolution UpdateStatus::shownResolution() const {
    // The host may have changed since: what was said of the one before says nothing of it.
    if (m_resolution.host.compare(m_host, Qt::CaseInsensitive) != 0)
        return {};
    return m_resolution;
}

void UpdateStatus::settle(State state, const QString &reason) {
    m_settled = state;
    m_reason = reason;
    Q_EMIT changed();
}

UpdateStatus::State UpdateStatus::state() const {
    if (m_busy)
        return State::Waiting;
    if (m_settled != State::UpToDate)
        return m_settled;
    // Without a check (none made, or none yet) the service's word stands, as it did before there were checks.
    switch (shownResolution().state) {
    case NameResolution::State::Unknown:
    case NameResolution::State::Confirmed:
        break;
    case NameResolution::State::NotYetVisible:
        return State::NotYetVisible;
    case NameResolution::State::Elsewhere:
        return State::PointsElsewhere;
    case NameResolution::State::NotCheckable:
        return State::Unchecked;
    }
    return State::UpToDate;
}

QString UpdateStatus::toolTip() const {
    const NameResolution resolution = shownResolution();
    QString headline;
    switch (state()) {
    case State::Waiting:
        headline = QStringLiteral("Brimora-Client: wartet auf den Dienst");
        break;
    case State::UpToDate:
        headline = QStringLiteral("Brimora-Client: auf dem neuesten Stand");
        break;
    case State::Failed:
        headline = QStringLiteral("Brimora-Client: Fehler");
        break;
    case State::NoSetup:
        headline = QStringLiteral("Brimora-Client: noch nicht eingerichtet");
        break;
    case State::NotYetVisible:
        headline = QStringLiteral("Brimora-Client: Update angenommen, noch nicht sichtbar");
        break;
    case State::PointsElsewhere:
        headline = resolution.address.isEmpty()
                       ? QStringLiteral("Brimora-Client: Hostname hat keine Adresse")
                       : QStringLiteral("Brimora-Client: Hostname zeigt auf eine andere Adresse");
        break;
    case State::Unchecked:
        headline = QStringLiteral("Brimora-Client: Update angenommen, nicht prüfbar");
        break;
    }
    QStringList lines{headline};
    if (!m_host.isEmpty())
        lines << QStringLiteral("Hostname: ") + shown(m_host);
    lines << QStringLiteral("IP-Adresse: ") + (m_address.isEmpty() ? QStringLiteral("unbekannt") : shown(m_address));
    lines << QStringLiteral("Letzte Prüfung: ") + shownTime(m_lastCheck);
    lines << QStringLiteral("Letztes Update: ") + shownTime(m_lastUpdate);
    if (!m_result.isEmpty())
        lines << QStringLiteral("Ergebnis: ") + shown(m_result);
    if (const QString line = resolution.line(); !line.isEmpty())
        lines << shown(line);
    if (m_settled == State::Failed && !m_reason.isEmpty())
        lines << QStringLiteral("Grund: ") + shown(m_reason);
    if (!m_notSaved.isEmpty())
        lines << QStringLiteral("Einstellungen nicht gespeichert: ") + shown(m_notSaved);
    return lines.join(u'\n');
}

} // namespace brimora

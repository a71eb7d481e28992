#pragma once

#include "NameResolution.h"

#include <QDateTime>
#include <QObject>
#include <QString>

namespace brimora {

class Clock;
class NameWatch;
class UpdateCycle;

// Where the host name stands, as a status icon tells it at a glance: gathered from the cycle's signals.
class UpdateStatus : public QObject {
    Q_OBJECT
public:
    enum class State {
        Waiting,  // the service is being asked, or nothing is known yet
        UpToDate, // the service took an update for the address the machine has now
        Failed,   // the last step failed, or the service could not be reached
        NoSetup,  // nothing to update until the setup is saved
        // The service took the update; as the zone's own name servers tell it:
        NotYetVisible,   // they do not show it yet
        PointsElsewhere, // they hold another address, or none
        Unchecked,       // they could not be asked
    };
    Q_ENUM(State)

    // Events are stamped with the clock's local time.
    explicit UpdateStatus(QObject *parent = nullptr);
    explicit UpdateStatus(const Clock &clock, QObject *parent = nullptr);

    void follow(const UpdateCycle &cycle);
    // What the zone's servers say of the current host: once the service took an update, it decides between
    // the tick and the three states after it; its line follows the result's in the tooltip. A resolution of
    // another host is ignored; an unknown one clears what was known.
    void showResolution(const brimora::NameResolution &resolution);
    // The watch outlives the status, or is destroyed with it.
    void followNames(const NameWatch &watch);

    State state() const;
    // A few lines of plain German text: the state, host, address, times of the last check and update, the
    // last result and, after a failure, its reason; after a save that could not write the settings file, why.
    // Each value is one bounded line (plainLine()): outside text can neither add a line nor hide one.
    QString toolTip() const;

Q_SIGNALS:
    void changed();

private:
    void settle(State state, const QString &reason = QString());
    // The resolution when it is one of the current host's, else an unknown one.
    NameResolution shownResolution() const;

    const Clock &m_clock;
    bool m_busy = false;
    State m_settled = State::Waiting;
    QString m_host;
    QString m_address;
    // The address of the last update the service took.
    QString m_confirmedAddress;
    QString m_result;
    QString m_reason;
    // Why the last save could not write the settings file, until a save does.
    QString m_notSaved;
    QDateTime m_lastCheck;
    QDateTime m_lastUpdate;
    NameResolution m_resolution;
};

} // namespace brimora

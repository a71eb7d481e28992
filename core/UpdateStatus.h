#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>

namespace brimora {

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
    };
    Q_ENUM(State)

    explicit UpdateStatus(QObject *parent = nullptr);

    void follow(const UpdateCycle &cycle);
    // For tests: the time to stamp events with.
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }

    State state() const;
    // A few lines of plain German text: the state, host, address, times of the last check and update, the
    // last result and, after a failure, its reason.
    QString toolTip() const;

Q_SIGNALS:
    void changed();

private:
    void settle(State state, const QString &reason = QString());

    std::function<QDateTime()> m_clock;
    bool m_busy = false;
    State m_settled = State::Waiting;
    QString m_host;
    QString m_address;
    // The address of the last update the service took.
    QString m_confirmedAddress;
    QString m_result;
    QString m_reason;
    QDateTime m_lastCheck;
    QDateTime m_lastUpdate;
};

} // namespace brimora

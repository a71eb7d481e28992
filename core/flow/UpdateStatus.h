#pragma once

#include "AddressFamilies.h"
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
    // another host is ignored; an unknown one clears what was known. The one-argument forms are the IPv4
    // line's (the A record), as before there were two.
    void showResolution(const brimora::NameResolution &resolution);
    void showResolution(const brimora::NameResolution &resolution, brimora::AddressFamily family);
    // The watch outlives the status, or is destroyed with it.
    void followNames(const NameWatch &watch);
    void followNames(const NameWatch &watch, AddressFamily family);

    // With both families asked, the worse of the two, in this order: Failed, PointsElsewhere, Unchecked,
    // NotYetVisible, Waiting (nothing known yet), UpToDate. Waiting while busy; NoSetup and a refused settings
    // file stand for both until a family settles again. A family not asked counts for nothing.
    State state() const;
    // A few lines of plain German text: the state, host, address, times of the last check and update, the
    // last result and, after a failure, its reason; after a save that could not write the settings file, why.
    // With an IPv6 line, an address, result and reason line per family, and the headline of a bad state names
    // the family behind it. Each value is one bounded line (plainLine()): outside text can neither add a line
    // nor hide one.
    QString toolTip() const;

Q_SIGNALS:
    void changed();

private:
    // What one family's requests came to.
    struct Line {
        State settled = State::Waiting;
        QString address;
        // The address of the last update the service took.
        QString confirmedAddress;
        QString result;
        QString reason;
        NameResolution resolution;
    };

    Line &lineOf(AddressFamily family) { return family == AddressFamily::IPv6 ? m_v6 : m_v4; }
    const Line &lineOf(AddressFamily family) const { return family == AddressFamily::IPv6 ? m_v6 : m_v4; }
    bool asked(AddressFamily family) const;
    void settle(AddressFamily family, State state, const QString &reason = QString());
    // NoSetup or a refused settings file: said of both families, until one of them settles.
    void settleBoth(State state, const QString &reason = QString());
    void addressChecked(AddressFamily family, const QString &host, const QString &address, const QString &failure);
    void updated(AddressFamily family, const QString &host, const QString &address, bool accepted,
                 const QString &resultText);
    void updateFailed(AddressFamily family, const QString &resultText, const QString &reason);
    void planned(const FamilyPlan &plan);
    // The resolution when it is one of the current host's, else an unknown one.
    NameResolution shownResolution(AddressFamily family) const;
    // The family's own state, its name check included; Waiting when it is not asked.
    State stateOf(AddressFamily family) const;

    const Clock &m_clock;
    bool m_busy = false;
    // Set by NoSetup or a refused settings file: stands for both families until one settles.
    bool m_bothSettled = false;
    State m_both = State::Waiting;
    QString m_bothReason;
    QString m_host;
    FamilyPlan m_plan;
    Line m_v4;
    Line m_v6;
    // Why the last save could not write the settings file, until a save does.
    QString m_notSaved;
    QDateTime m_lastCheck;
    QDateTime m_lastUpdate;
};

// The resolution's tooltip and history line: IPv4's as NameResolution words it, IPv6's naming its family
// ("Namensauflösung (IPv6): ..."), so a line without an address still says which record it speaks of.
QString resolutionLine(const NameResolution &resolution, AddressFamily family);

} // namespace brimora

#pragma once

#include <QString>

namespace brimora {

// What the zone's own name servers say of the host name, as the status, the history and the notices tell it.
struct NameResolution {
    enum class State {
        Unknown,       // not checked yet, or the setup changed
        NotYetVisible, // the service took an update; its servers do not show it yet
        Confirmed,     // the zone's servers hold the address the service took
        Elsewhere,     // they hold another address (address), or none (address empty)
        NotCheckable,  // the check could not be made: reason says why
    };
    State state = State::Unknown;
    QString host;
    // Confirmed: the address; Elsewhere: the address the servers hold, empty for none.
    QString address;
    // NotCheckable: why, German, without the "nicht prüfbar" itself.
    QString reason;

    // The status line: "Namensauflösung: bestätigt, <address>" and the like; empty for Unknown.
    // Values are not made plain here: whoever shows the line does that.
    QString line() const;

    friend bool operator==(const NameResolution &, const NameResolution &) = default;
};

} // namespace brimora

/*
 * Turns the state of a name check into the German status line, drawing on the address or the
 * reason only in the states that fill them.
 */
#include "NameResolution.h"

namespace brimora {

QString NameResolution::line() const {
    switch (state) {
    case State::Unknown:
        // Falls through to the empty string after the switch.
        break;
    case State::NotYetVisible:
        return QStringLiteral("Namensauflösung: noch nicht sichtbar");
    case State::Confirmed:
        return QStringLiteral("Namensauflösung: bestätigt, ") + address;
    case State::Elsewhere:
        return address.isEmpty() ? QStringLiteral("Namensauflösung: zeigt auf keine Adresse")
                                 : QStringLiteral("Namensauflösung: zeigt auf ") + address;
    case State::NotCheckable:
        return QStringLiteral("Namensauflösung: nicht prüfbar (") + reason + u')';
    }
    return QString();
}

} // namespace brimora

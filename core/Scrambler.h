#pragma once

#include <QString>

namespace brimora {

// Added to every code unit before it is written as two hex digits. Three keeps every printable
// ASCII character and ä ö ü Ä Ö Ü ß within two digits (ü is FC).
inline constexpr int ScrambleOffset = 3;

// Throws Failure("Das Passwort enthält Zeichen, die nicht gespeichert werden können.") when a code unit
// plus the offset exceeds FF, so no password is ever stored in a form that reads back differently.
QString Verschluesseln(const QString &Passwort);
QString Entschluesseln(const QString &Passwort);
// Signed 32-bit with wrap-around; a code unit that is no hex digit counts as 0.
qint32 HexToInt(const QString &S);

} // namespace brimora

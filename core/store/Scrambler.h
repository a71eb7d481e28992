#pragma once

#include <QString>

namespace brimora {

// Added to every code unit before it is written as two hex digits. Three keeps every printable
// ASCII character and ä ö ü Ä Ö Ü ß within two digits (ü is FC).
inline constexpr int ScrambleOffset = 3;

// The password as Settings.cfg keeps it: each code unit plus the offset, as two hex digits. A reversible
// obfuscation that keeps the password from a glance at the file, not encryption: anyone who reads the file
// can undo it. Throws Failure("Das Passwort enthält Zeichen, die nicht gespeichert werden können.") when a
// code unit plus the offset exceeds FF, so no password is ever stored in a form that reads back differently.
QString scramble(const QString &password);
// Each pair of hex digits less the offset; a last digit without its pair is left out.
QString unscramble(const QString &scrambled);
// Signed 32-bit with wrap-around; a code unit that is no hex digit counts as 0.
qint32 hexToInt(const QString &digits);

} // namespace brimora

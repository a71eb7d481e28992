#include "Scrambler.h"

#include "Failure.h"
#include "HexDigit.h"

namespace brimora {

QString scramble(const QString &password) {
    QString result;
    result.reserve(password.size() * 2);
    for (const QChar unit : password) {
        const uint sum = uint(unit.unicode()) + ScrambleOffset;
        // Two digits per code unit is all the reader can take apart again.
        if (sum > 0xFF)
            throw Failure(QStringLiteral("Das Passwort enthält Zeichen, die nicht gespeichert werden können."));
        result += QStringLiteral("%1").arg(sum, 2, 16, QLatin1Char('0')).toUpper();
    }
    return result;
}

QString unscramble(const QString &scrambled) {
    QString result;
    result.reserve(scrambled.size() / 2);
    for (qsizetype i = 0; i + 1 < scrambled.size(); i += 2) {
        const quint32 value = quint32(hexToInt(scrambled.mid(i, 2))) - quint32(ScrambleOffset);
        result += QChar(char16_t(value & 0xFFFF));
    }
    return result;
}

qint32 hexToInt(const QString &digits) {
    // Unsigned arithmetic wraps without undefined behaviour; the final conversion is modular.
    quint32 result = 0;
    for (const QChar unit : digits) {
        // A code unit that is no hex digit counts as 0.
        const int digit = hexDigitValue(unit);
        result = result * 16 + quint32(digit < 0 ? 0 : digit);
    }
    return qint32(result);
}

} // namespace brimora

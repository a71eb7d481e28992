// Password scrambling on arbitrary text: unscrambling never fails, and every password the save
// accepts comes back exactly.
#include "Failure.h"
#include "Scrambler.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Reaches every code unit, lone surrogates included; the Latin-1 form makes accepted passwords common.
QString textFrom(const uint8_t *data, size_t size) {
    if (size == 0)
        return QString();
    const auto *rest = reinterpret_cast<const char *>(data + 1);
    const qsizetype restSize = qsizetype(size - 1);
    if (data[0] & 1)
        return QString::fromLatin1(rest, restSize);
    QString text(restSize / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(char16_t(uint8_t(rest[2 * i]) | (uint8_t(rest[2 * i + 1]) << 8)));
    return text;
}

bool isUpperHex(QChar c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QString text = textFrom(data, size);

    brimora::hexToInt(text);
    // Unscrambling reads pairs, which never leave the range of one byte.
    for (qsizetype i = 0; i + 1 < text.size(); i += 2) {
        const qint32 pair = brimora::hexToInt(text.mid(i, 2));
        if (pair < 0 || pair > 0xFF)
            abort();
    }
    if (brimora::unscramble(text).size() != text.size() / 2)
        abort();

    QString scrambled;
    try {
        scrambled = brimora::scramble(text);
    } catch (const brimora::Failure &) {
        // Refused only when some code unit would need more than two digits.
        bool tooLarge = false;
        for (const QChar c : text)
            tooLarge = tooLarge || c.unicode() + brimora::ScrambleOffset > 0xFF;
        if (!tooLarge)
            abort();
        return 0;
    }
    if (scrambled.size() != 2 * text.size())
        abort();
    for (const QChar c : scrambled) {
        if (!isUpperHex(c))
            abort();
    }
    if (brimora::unscramble(scrambled) != text)
        abort();
    return 0;
}

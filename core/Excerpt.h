#pragma once

#include <QString>
#include <QStringView>

namespace brimora {

// How much of an outside value (a setting, an address) a message quotes: enough to recognise it, little
// enough that a box lays it out at once however long the value is.
constexpr qsizetype ExcerptLength = 100;

// The value as a message quotes it: whole when short, else its start and "…". Never splits a character
// made of two UTF-16 units.
inline QString excerpt(QStringView value, qsizetype length = ExcerptLength) {
    if (value.size() <= length)
        return value.toString();
    qsizetype cut = length - 1;
    if (value[cut - 1].isHighSurrogate())
        --cut;
    return value.first(cut).toString() + QChar(0x2026);
}

} // namespace brimora

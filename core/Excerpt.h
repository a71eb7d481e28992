#pragma once

#include <QChar>
#include <QString>
#include <QStringView>

#include <algorithm>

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

namespace detail {

// Characters that would end a line, cut off what follows (NUL over D-Bus), turn the text around them or
// hide: control, format (bidi and zero-width), line and paragraph separators, and halves of a pair.
inline bool shownAsCode(char32_t code) {
    switch (QChar::category(code)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Surrogate:
        return true;
    default:
        return false;
    }
}

inline QString codeOf(char32_t code) {
    switch (code) {
    case u'\t':
        return QStringLiteral("\\t");
    case u'\n':
        return QStringLiteral("\\n");
    case u'\r':
        return QStringLiteral("\\r");
    default:
        break;
    }
    if (code > 0xFFFF)
        return QStringLiteral("\\u{%1}").arg(uint(code), 0, 16);
    return QStringLiteral("\\u%1").arg(uint(code), 4, 16, QLatin1Char('0'));
}

} // namespace detail

// Outside text as one line of plain text in a tooltip or a notice: at most `length` UTF-16 units, ending
// in "…" when cut, with the characters of detail::shownAsCode() written as \t, \n, \r or \uXXXX, so that
// the text can neither begin a line of its own nor hide the lines after it. Never splits a pair or a code.
inline QString plainLine(QStringView value, qsizetype length = ExcerptLength) {
    QString line;
    line.reserve(std::min(value.size(), length));
    for (qsizetype at = 0; at < value.size();) {
        char32_t code = value[at].unicode();
        qsizetype units = 1;
        if (value[at].isHighSurrogate() && at + 1 < value.size() && value[at + 1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(value[at], value[at + 1]);
            units = 2;
        }
        const QString shown = detail::shownAsCode(code) ? detail::codeOf(code) : QString();
        const qsizetype size = shown.isNull() ? units : shown.size();
        // Room for "…" unless this is the last character.
        const bool last = at + units == value.size();
        if (line.size() + size + (last ? 0 : 1) > length) {
            line += QChar(0x2026);
            break;
        }
        if (shown.isNull())
            line += value.sliced(at, units);
        else
            line += shown;
        at += units;
    }
    return line;
}

} // namespace brimora

#pragma once

#include <QString>
#include <QStringList>

// Whether the text is the pattern, with each "*" in the pattern standing for any text (for messages
// that quote port numbers or times).
inline bool matchesWildcard(const QString &text, const QString &pattern) {
    const QStringList pieces = pattern.split(u'*');
    if (pieces.size() == 1)
        return text == pattern;
    if (!text.startsWith(pieces.first()) || !text.endsWith(pieces.last()))
        return false;
    qsizetype at = pieces.first().size();
    for (qsizetype i = 1; i + 1 < pieces.size(); ++i) {
        at = text.indexOf(pieces.at(i), at);
        if (at < 0)
            return false;
        at += pieces.at(i).size();
    }
    return at <= text.size() - pieces.last().size();
}

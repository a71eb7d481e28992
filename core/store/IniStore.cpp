#include "IniStore.h"

#include "Failure.h"
#include "HexDigit.h"
#include "OwnerOnlyFile.h"
#include "SettingsLocation.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QStringEncoder>

#include <utility>

namespace brimora {

namespace {

QStringView trimControls(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= 32)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 32)
        --end;
    return text.sliced(begin, end - begin);
}

// The file as a message names it: whole, so that the user finds it wherever the program was started from.
QString shown(const QString &path) {
    return QFileInfo(path).absoluteFilePath();
}

Failure readFailure(const QString &path, const QString &reason) {
    return Failure(QStringLiteral("Die Einstellungsdatei %1 kann nicht gelesen werden (%2) und wird nicht "
                                  "überschrieben. Bitte prüfen Sie, ob sie Ihnen gehört und lesbar ist, oder "
                                  "verschieben oder löschen Sie sie und richten Sie das Programm neu ein.")
                       .arg(shown(path), reason));
}

// `line` counts from 1; 0 when the encoding gives no lines to count by.
Failure textFailure(const QString &path, QStringConverter::Encoding encoding, qsizetype line) {
    const QString where = line > 0 ? QStringLiteral(" (Zeile %1)").arg(line) : QString();
    const QString encodingName =
        encoding == QStringConverter::Utf8 ? QStringLiteral("UTF-8") : QStringLiteral("UTF-16");
    return Failure(QStringLiteral("Die Einstellungsdatei %1 enthält Bytes, die kein gültiger %2-Text sind%3, und wird "
                                  "weder gelesen noch überschrieben. Bitte speichern Sie die Datei in einem Texteditor "
                                  "als UTF-8, oder verschieben oder löschen Sie sie und richten Sie das Programm neu "
                                  "ein.")
                       .arg(shown(path), encodingName, where));
}

// Where the first byte sequence that is no UTF-8 begins, or -1. Invalid are: a byte that cannot begin a
// sequence (a continuation byte, C0, C1, F5 to FF), a sequence cut short, an overlong form, a surrogate and
// anything past U+10FFFF.
qsizetype firstInvalidUtf8(QByteArrayView bytes) {
    const qsizetype size = bytes.size();
    for (qsizetype i = 0; i < size;) {
        const uchar lead = uchar(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        int length = 0;
        uchar low = 0x80; // the second byte's range, narrowed for the forms that would be invalid
        uchar high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                low = 0xA0; // overlong
            else if (lead == 0xED)
                high = 0x9F; // surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                low = 0x90; // overlong
            else if (lead == 0xF4)
                high = 0x8F; // past U+10FFFF
        } else {
            return i;
        }
        if (i + length > size)
            return i;
        for (int k = 1; k < length; ++k) {
            const uchar next = uchar(bytes[i + k]);
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF))
                return i;
        }
        i += length;
    }
    return -1;
}

QByteArray byteOrderMark(QStringConverter::Encoding encoding) {
    switch (encoding) {
    case QStringConverter::Utf16LE:
        return QByteArrayLiteral("\xFF\xFE");
    case QStringConverter::Utf16BE:
        return QByteArrayLiteral("\xFE\xFF");
    default:
        return QByteArrayLiteral("\xEF\xBB\xBF");
    }
}

int digitValue(QChar c, int base) {
    const int value = hexDigitValue(c);
    return value < base ? value : -1;
}

} // namespace

OversizedSettingsFile::OversizedSettingsFile(const QString &path)
    : Failure(QStringLiteral("Die Einstellungsdatei %1 ist größer als %2 KiB und wird weder gelesen noch "
                             "überschrieben. Eine Einstellungsdatei ist gewöhnlich kleiner als 1 KiB: Bitte prüfen "
                             "Sie die Datei und verkleinern, verschieben oder löschen Sie sie.")
                  .arg(shown(path))
                  .arg(MaxSettingsFileBytes / 1024)) {}

IniStore::IniStore(const QString &path) : m_path(path) {
    if (!settingsFileExists(path))
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw readFailure(path, file.errorString());
    // The size first, so that a huge or sparse file costs nothing; then no more than one byte past the
    // limit, for a file that grows while it is read.
    if (file.size() > MaxSettingsFileBytes)
        throw OversizedSettingsFile(path);
    QByteArray bytes = file.read(MaxSettingsFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        throw readFailure(path, file.errorString());
    if (bytes.size() > MaxSettingsFileBytes)
        throw OversizedSettingsFile(path);

    if (bytes.startsWith("\xEF\xBB\xBF")) {
        bytes.remove(0, 3);
    } else if (bytes.startsWith("\xFF\xFE")) {
        m_encoding = QStringConverter::Utf16LE;
        bytes.remove(0, 2);
    } else if (bytes.startsWith("\xFE\xFF")) {
        m_encoding = QStringConverter::Utf16BE;
        bytes.remove(0, 2);
    }
    // Any invalid sequence anywhere refuses the whole file: a value read around it could be the wrong one,
    // and a save would write the replacement characters back.
    if (m_encoding == QStringConverter::Utf8) {
        const qsizetype invalid = firstInvalidUtf8(bytes);
        if (invalid >= 0)
            throw textFailure(path, m_encoding, QByteArrayView(bytes).first(invalid).count('\n') + 1);
    }
    // The decoder would silently turn a dangling half code unit into a replacement character.
    if (m_encoding != QStringConverter::Utf8 && bytes.size() % 2 != 0)
        throw textFailure(path, m_encoding, 0);
    QStringDecoder decoder(m_encoding, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw textFailure(path, m_encoding, 0);
    parse(text);
}

void IniStore::parse(const QString &text) {
    qsizetype current = -1;
    qsizetype lineStart = 0;
    const qsizetype size = text.size();
    while (lineStart <= size) {
        qsizetype lineEnd = lineStart;
        while (lineEnd < size && text[lineEnd] != u'\r' && text[lineEnd] != u'\n')
            ++lineEnd;
        const QStringView line = trimControls(QStringView(text).sliced(lineStart, lineEnd - lineStart));
        lineStart = lineEnd + 1;
        if (lineEnd + 1 < size && text[lineEnd] == u'\r' && text[lineEnd + 1] == u'\n')
            ++lineStart;

        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (line.size() >= 2 && line.startsWith(u'[') && line.endsWith(u']')) {
            current = findOrAddSection(trimControls(line.sliced(1, line.size() - 2)));
            continue;
        }
        if (current < 0)
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            addEntry(current, Entry{line.toString(), QString(), false});
        else
            addEntry(current, Entry{trimControls(line.first(equals)).toString(),
                                    trimControls(line.sliced(equals + 1)).toString(), true});
    }
}

QString IniStore::lookupKey(QStringView name) {
    // QString::compare with Qt::CaseInsensitive folds each UTF-16 unit on its own: a low surrogate after a
    // high one stands for the folded code point of the pair, every other unit for its own folded value.
    // Two names are equal exactly when these values are, one by one. A value below U+D800 goes into the
    // key as one unit, any other as U+D800 and two units holding it, so different value sequences never
    // give the same key.
    QString key;
    key.reserve(name.size());
    char16_t last = 0;
    for (const QChar unit : name) {
        char32_t code = unit.unicode();
        if (QChar::isLowSurrogate(code) && QChar::isHighSurrogate(last))
            code = QChar::surrogateToUcs4(last, char16_t(code));
        last = unit.unicode();
        const char32_t folded = QChar::toCaseFolded(code);
        if (folded < 0xD800) {
            key += QChar(char16_t(folded));
        } else {
            key += QChar(char16_t(0xD800));
            key += QChar(char16_t(folded >> 16));
            key += QChar(char16_t(folded & 0xFFFF));
        }
    }
    return key;
}

qsizetype IniStore::sectionIndex(const QString &name) const {
    return m_sectionIndex.value(lookupKey(name), -1);
}

qsizetype IniStore::findOrAddSection(QStringView name) {
    // A repeated header continues the first section of that name.
    QString key = lookupKey(name);
    const auto found = m_sectionIndex.constFind(key);
    if (found != m_sectionIndex.cend())
        return *found;
    m_sections.append(Section{name.toString(), {}, {}, false});
    const qsizetype index = m_sections.size() - 1;
    m_sectionIndex.insert(std::move(key), index);
    return index;
}

qsizetype IniStore::entryIndex(qsizetype section, const QString &key) const {
    const Section &found = m_sections[section];
    // Indexed on the first lookup: a file with many sections pays only for the few that are read.
    if (!found.indexed) {
        // In file order, so that the last of several entries with the same key is the one that counts.
        for (qsizetype i = 0; i < found.entries.size(); ++i)
            found.lastEntry.insert(lookupKey(found.entries[i].key), i);
        found.indexed = true;
    }
    return found.lastEntry.value(lookupKey(key), -1);
}

void IniStore::addEntry(qsizetype section, Entry entry) {
    Section &target = m_sections[section];
    if (target.indexed)
        target.lastEntry.insert(lookupKey(entry.key), target.entries.size());
    target.entries.append(std::move(entry));
}

QString IniStore::readString(const QString &section, const QString &key, const QString &defaultValue) const {
    const qsizetype s = sectionIndex(section);
    if (s < 0)
        return defaultValue;
    const qsizetype e = entryIndex(s, key);
    if (e < 0 || !m_sections[s].entries[e].hasValue)
        return defaultValue;
    return m_sections[s].entries[e].value;
}

qint32 IniStore::readInteger(const QString &section, const QString &key, qint32 defaultValue) const {
    return parseInteger(readString(section, key, QString())).value_or(defaultValue);
}

void IniStore::writeString(const QString &section, const QString &key, const QString &value) {
    const qsizetype s = findOrAddSection(section);
    const qsizetype e = entryIndex(s, key);
    if (e < 0) {
        addEntry(s, Entry{key, value, true});
    } else {
        Entry &entry = m_sections[s].entries[e];
        entry.value = value;
        entry.hasValue = true;
    }
    m_dirty = true;
}

void IniStore::writeInteger(const QString &section, const QString &key, qint32 value) {
    writeString(section, key, QString::number(value));
}

QString IniStore::serialize() const {
    QString text;
    for (const Section &section : m_sections) {
        text += u'[' + section.name + QStringLiteral("]\n");
        for (const Entry &entry : section.entries) {
            text += entry.key;
            if (entry.hasValue)
                text += u'=' + entry.value;
            text += u'\n';
        }
        text += u'\n';
    }
    return text;
}

void IniStore::commit() {
    if (!m_dirty)
        return;
    QByteArray bytes = byteOrderMark(m_encoding);
    QStringEncoder encoder(m_encoding, QStringConverter::Flag::Stateless);
    bytes += encoder.encode(serialize());
    if (encoder.hasError())
        throw ownerOnlyFile::writeFailure(m_path, QStringLiteral("Der Text lässt sich nicht kodieren."));

    // Written beside the target and renamed over it, following a symbolic link to its target, so a failed
    // write leaves the old content in place.
    ownerOnlyFile::replace(m_path, bytes);
    m_dirty = false;
}

std::optional<qint32> IniStore::parseInteger(const QString &text) {
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size && text[i] == u' ')
        ++i;
    bool negative = false;
    if (i < size && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < size && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < size && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    if (i == size)
        return std::nullopt;

    // Hexadecimal digits give a 32-bit pattern (FFFFFFFF is -1); decimal must fit the signed range.
    const quint64 limit = base == 16 ? 0xFFFFFFFFu : (negative ? 0x80000000u : 0x7FFFFFFFu);
    quint64 magnitude = 0;
    for (; i < size; ++i) {
        const int digit = digitValue(text[i], base);
        if (digit < 0)
            return std::nullopt;
        magnitude = magnitude * base + digit;
        if (magnitude > limit)
            return std::nullopt;
    }
    const quint32 bits = negative ? 0u - quint32(magnitude) : quint32(magnitude);
    return qint32(bits);
}

} // namespace brimora

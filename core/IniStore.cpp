#include "IniStore.h"

#include "Failure.h"
#include "HexDigit.h"
#include "SettingsLocation.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

namespace brimora {

namespace {

QString trimControls(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text[begin].unicode() <= 32)
        ++begin;
    while (end > begin && text[end - 1].unicode() <= 32)
        --end;
    return text.sliced(begin, end - begin).toString();
}

Failure readFailure(const QString &path) {
    return Failure(QStringLiteral("Die Einstellungsdatei %1 kann nicht gelesen werden.").arg(path));
}

Failure textFailure(const QString &path) {
    return Failure(QStringLiteral("Die Einstellungsdatei %1 enthält keinen gültigen Text.").arg(path));
}

Failure writeFailure(const QString &path, const QString &reason) {
    return Failure(QStringLiteral("Die Einstellungsdatei %1 kann nicht geschrieben werden: %2").arg(path, reason));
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

IniStore::IniStore(const QString &path) : m_path(path) {
    if (!settingsFileExists(path))
        return;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw readFailure(path);
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw readFailure(path);

    if (bytes.startsWith("\xEF\xBB\xBF")) {
        bytes.remove(0, 3);
    } else if (bytes.startsWith("\xFF\xFE")) {
        m_encoding = QStringConverter::Utf16LE;
        bytes.remove(0, 2);
    } else if (bytes.startsWith("\xFE\xFF")) {
        m_encoding = QStringConverter::Utf16BE;
        bytes.remove(0, 2);
    }
    // The decoder would silently turn a dangling half code unit into a replacement character.
    if (m_encoding != QStringConverter::Utf8 && bytes.size() % 2 != 0)
        throw textFailure(path);
    QStringDecoder decoder(m_encoding, QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw textFailure(path);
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
        const QString line = trimControls(QStringView(text).sliced(lineStart, lineEnd - lineStart));
        lineStart = lineEnd + 1;
        if (lineEnd + 1 < size && text[lineEnd] == u'\r' && text[lineEnd + 1] == u'\n')
            ++lineStart;

        if (line.isEmpty() || line.startsWith(u';'))
            continue;
        if (line.size() >= 2 && line.startsWith(u'[') && line.endsWith(u']')) {
            const QString name = trimControls(QStringView(line).sliced(1, line.size() - 2));
            current = sectionIndex(name);
            if (current < 0) {
                m_sections.append(Section{name, {}});
                current = m_sections.size() - 1;
            }
            continue;
        }
        if (current < 0)
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            m_sections[current].entries.append(Entry{line, QString(), false});
        else
            m_sections[current].entries.append(Entry{trimControls(QStringView(line).first(equals)),
                                                     trimControls(QStringView(line).sliced(equals + 1)), true});
    }
}

qsizetype IniStore::sectionIndex(const QString &name) const {
    for (qsizetype i = 0; i < m_sections.size(); ++i) {
        if (m_sections[i].name.compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

qsizetype IniStore::entryIndex(const Section &section, const QString &key) {
    // The last of several entries with the same key is the one that counts.
    for (qsizetype i = section.entries.size() - 1; i >= 0; --i) {
        if (section.entries[i].key.compare(key, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString IniStore::readString(const QString &section, const QString &key, const QString &defaultValue) const {
    const qsizetype s = sectionIndex(section);
    if (s < 0)
        return defaultValue;
    const qsizetype e = entryIndex(m_sections[s], key);
    if (e < 0 || !m_sections[s].entries[e].hasValue)
        return defaultValue;
    return m_sections[s].entries[e].value;
}

qint32 IniStore::readInteger(const QString &section, const QString &key, qint32 defaultValue) const {
    return parseInteger(readString(section, key, QString())).value_or(defaultValue);
}

void IniStore::writeString(const QString &section, const QString &key, const QString &value) {
    qsizetype s = sectionIndex(section);
    if (s < 0) {
        m_sections.append(Section{section, {}});
        s = m_sections.size() - 1;
    }
    QList<Entry> &entries = m_sections[s].entries;
    const qsizetype e = entryIndex(m_sections[s], key);
    if (e < 0) {
        entries.append(Entry{key, value, true});
    } else {
        entries[e].value = value;
        entries[e].hasValue = true;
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
        throw writeFailure(m_path, QStringLiteral("Der Text lässt sich nicht kodieren."));

    // QSaveFile writes beside the target and renames over it, following a symbolic link to its target,
    // so a failed write leaves the old content in place.
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        throw writeFailure(m_path, file.errorString());
    // The file holds a credential: owner only, whatever the old file or the umask allowed. File systems
    // that refuse this know no permissions at all, so the save goes on there.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (file.write(bytes) != bytes.size())
        throw writeFailure(m_path, file.errorString());
    if (!file.commit())
        throw writeFailure(m_path, file.errorString());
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

#include "IniStore.h"

#include "Failure.h"
#include "HexDigit.h"
#include "SettingsLocation.h"

#include <QFile>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
#include <climits>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

Failure readFailure(const QString &path) {
    return Failure(QStringLiteral("Die Einstellungsdatei %1 kann nicht gelesen werden.").arg(path));
}

Failure textFailure(const QString &path) {
    return Failure(QStringLiteral("Die Einstellungsdatei %1 enthält keinen gültigen Text.").arg(path));
}

Failure writeFailure(const QString &path, const QString &reason) {
    return Failure(QStringLiteral("Die Einstellungsdatei %1 kann nicht geschrieben werden: %2").arg(path, reason));
}

// A save refused because its target is not the user's own regular file. `target` is where the path's
// symbolic links lead; the message names it when it is not the path itself.
Failure refusal(const QString &path, const QString &target, const QString &reason) {
    const QString what = target == path ? QStringLiteral("sie") : QStringLiteral("ihr Verknüpfungsziel %1").arg(target);
    return Failure(QStringLiteral("Die Einstellungsdatei %1 wird nicht überschrieben: %2 %3.").arg(path, what, reason));
}

// Closes its file descriptor when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return m_fd; }
    // Closes now and tells whether the close went through (a late write error can show up here).
    bool close() { return ::close(std::exchange(m_fd, -1)) == 0; }

private:
    int m_fd;
};

// The readers follow links the way the kernel does; so many hops end in ELOOP there.
constexpr int maxLinkHops = 40;

// Where a write through `path` lands: every symbolic link followed to what it names, up to the first
// name that is no link (or does not exist). A relative link target is joined to the link's folder as
// text, so that the kernel resolves the result exactly as it resolves the link. When the links do not
// end within maxLinkHops (a loop), the path itself is returned: a link, which the check refuses.
QByteArray finalTarget(const QByteArray &path) {
    QByteArray current = path;
    for (int hop = 0; hop < maxLinkHops; ++hop) {
        struct stat status {};
        if (::lstat(current.constData(), &status) != 0 || !S_ISLNK(status.st_mode))
            return current;
        char buffer[PATH_MAX];
        const ssize_t length = ::readlink(current.constData(), buffer, sizeof buffer);
        if (length <= 0 || size_t(length) >= sizeof buffer)
            return current;
        const QByteArray target(buffer, length);
        if (target.startsWith('/'))
            current = target;
        else
            current = current.left(current.lastIndexOf('/') + 1) + target;
    }
    return path;
}

// Throws unless `name` in the folder is missing or a regular file of the saving user. Looks at the name
// itself, not where it might lead, as rename() does.
void checkTarget(int folder, const QByteArray &name, const QString &path, const QString &target) {
    struct stat status {};
    if (::fstatat(folder, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return;
        throw writeFailure(path, qt_error_string(errno));
    }
    if (S_ISREG(status.st_mode) && status.st_uid == ::geteuid())
        return;
    QString reason;
    if (S_ISDIR(status.st_mode))
        reason = QStringLiteral("ist ein Ordner");
    else if (S_ISLNK(status.st_mode))
        reason = QStringLiteral("ist eine Verknüpfung, die nicht zu einer Datei führt");
    else if (!S_ISREG(status.st_mode))
        reason = QStringLiteral("ist keine gewöhnliche Datei");
    else
        reason = QStringLiteral("gehört einem anderen Benutzer");
    throw refusal(path, target, reason);
}

// Replaces the file at `path` (or, through symbolic links, their final target) with `bytes`, owner
// only. Checks the target before anything is created and once more right before the rename; the folder
// is held open in between, so the check and the rename see the same folder. A failure leaves the old
// file and no temporary file behind.
void saveOwnFile(const QString &path, const QByteArray &bytes) {
    const QByteArray target = finalTarget(QFile::encodeName(path));
    const QString targetText = QFile::decodeName(target);
    const qsizetype slash = target.lastIndexOf('/');
    const QByteArray folderPath = slash < 0    ? QByteArrayLiteral(".")
                                  : slash == 0 ? QByteArrayLiteral("/")
                                               : target.left(slash);
    QByteArray name = target.mid(slash + 1);
    if (name.isEmpty())
        name = QByteArrayLiteral(".");

    const Descriptor folder(::open(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        throw writeFailure(path, qt_error_string(errno));
    checkTarget(folder.get(), name, path, targetText);

    // Beside the target, so that the rename stays within one file system.
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = name + '.';
        for (int i = 0; i < 6; ++i)
            temporary += letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
        fd = ::openat(folder.get(), temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      S_IRUSR | S_IWUSR);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        throw writeFailure(path, qt_error_string(errno));
    Descriptor file(fd);
    bool renamed = false;
    const auto removeTemporary = qScopeGuard([&] {
        if (!renamed)
            ::unlinkat(folder.get(), temporary.constData(), 0);
    });

    // The file holds a credential: owner only, whatever the umask allowed. File systems that refuse
    // this know no permissions at all, so the save goes on there.
    ::fchmod(file.get(), S_IRUSR | S_IWUSR);
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(file.get(), data, size_t(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw writeFailure(path, qt_error_string(written < 0 ? errno : ENOSPC));
        data += written;
        left -= written;
    }
    // On the disk before it replaces the old file; file systems without sync say EINVAL.
    if (::fsync(file.get()) != 0 && errno != EINVAL && errno != ENOTSUP)
        throw writeFailure(path, qt_error_string(errno));
    if (!file.close())
        throw writeFailure(path, qt_error_string(errno));

    checkTarget(folder.get(), name, path, targetText);
    if (::renameat(folder.get(), temporary.constData(), folder.get(), name.constData()) != 0)
        throw writeFailure(path, qt_error_string(errno));
    renamed = true;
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
        throw writeFailure(m_path, QStringLiteral("Der Text lässt sich nicht kodieren."));

    // Written beside the target and renamed over it, following a symbolic link to its target, so a failed
    // write leaves the old content in place.
    saveOwnFile(m_path, bytes);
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

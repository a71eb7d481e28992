#include "UpdateHistory.h"

#include "Clock.h"
#include "Excerpt.h"
#include "FileDescriptor.h"
#include "HexDigit.h"
#include "NameWatch.h"
#include "UpdateCycle.h"
#include "UpdateStatus.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QStringDecoder>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <limits>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brimora {

namespace {

const QString AddressFound = QStringLiteral("Adresse erkannt");
const QString NoConnection = QStringLiteral("Keine Verbindung");
// How lines of earlier versions told a failed query, whatever its cause.
const QString NoConnectionBecause = QStringLiteral("Keine Verbindung: ");
// A failed query may have reached the service (an error status, a reply that is no address): its reason says.
const QString QueryFailedBecause = QStringLiteral("Adressabfrage fehlgeschlagen: ");
const QString EndMark = QStringLiteral(".");
// Where a line of the IPv6 line has no address to show its family, its result begins with this.
const QString Ipv6Mark = QStringLiteral("IPv6: ");
const QString Ipv6NameCheck = QStringLiteral("Namensauflösung (IPv6):");

using Kind = UpdateHistory::Kind;

// The key each kind is written as; a new kind is a row here.
struct KindKey {
    Kind kind;
    QLatin1StringView key;
};
constexpr KindKey KindKeys[] = {
    {Kind::Other, QLatin1StringView("other")},
    {Kind::AddressFound, QLatin1StringView("address")},
    {Kind::NoConnection, QLatin1StringView("no-connection")},
    {Kind::Update, QLatin1StringView("update")},
    {Kind::Failure, QLatin1StringView("failure")},
    {Kind::NameCheck, QLatin1StringView("name-check")},
};

int indexOf(AddressFamily family) {
    return family == AddressFamily::IPv6 ? 1 : 0;
}

// The result as the family's line writes it: an IPv6 line without an address says its family.
QString resultOf(AddressFamily family, const QString &address, const QString &result) {
    return family == AddressFamily::IPv6 && address.isEmpty() ? Ipv6Mark + result : result;
}

// The family a line of the file speaks of, by its address, else by its result's mark.
AddressFamily familyOf(const UpdateHistory::Entry &entry) {
    const bool v6 = entry.address.isEmpty()
                        ? entry.result.startsWith(Ipv6Mark) || entry.result.startsWith(Ipv6NameCheck)
                        : entry.address.contains(u':');
    return v6 ? AddressFamily::IPv6 : AddressFamily::IPv4;
}

QLatin1StringView keyOf(Kind kind) {
    for (const KindKey &each : KindKeys) {
        if (each.kind == kind)
            return each.key;
    }
    return KindKeys[0].key;
}

Kind kindOf(QStringView key) {
    for (const KindKey &each : KindKeys) {
        if (key == each.key)
            return each.kind;
    }
    return Kind::Other;
}

// A line written before lines had a kind: only the address query's lines matter, known by their texts.
Kind kindOfUnmarked(const QString &address, const QString &result) {
    if (!address.isEmpty() && result == AddressFound)
        return Kind::AddressFound;
    if (address.isEmpty() && (result == NoConnection || result.startsWith(NoConnectionBecause)))
        return Kind::NoConnection;
    return Kind::Other;
}

// Characters that could end a field or a line, or hide in one, are never written as they are.
bool escapedAsCode(QChar c) {
    switch (c.category()) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

QString escaped(QStringView field) {
    QString text;
    text.reserve(field.size());
    for (const QChar c : field) {
        if (c == u'\\')
            text += QStringLiteral("\\\\");
        else if (c == u'\t')
            text += QStringLiteral("\\t");
        else if (c == u'\n')
            text += QStringLiteral("\\n");
        else if (c == u'\r')
            text += QStringLiteral("\\r");
        else if (escapedAsCode(c))
            text += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            text += c;
    }
    return text;
}

std::optional<QString> unescaped(QStringView field) {
    QString text;
    text.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const QChar c = field[i];
        if (escapedAsCode(c))
            return std::nullopt; // written escaped, so the line is damaged
        if (c != u'\\') {
            text += c;
            continue;
        }
        if (++i == field.size())
            return std::nullopt;
        switch (field[i].unicode()) {
        case u'\\':
            text += u'\\';
            break;
        case u't':
            text += u'\t';
            break;
        case u'n':
            text += u'\n';
            break;
        case u'r':
            text += u'\r';
            break;
        case u'u': {
            char16_t code = 0;
            for (qsizetype k = 1; k <= 4; ++k) {
                const int digit = i + k < field.size() ? hexDigitValue(field[i + k]) : -1;
                if (digit < 0)
                    return std::nullopt;
                code = char16_t(code * 16 + digit);
            }
            text += QChar(code);
            i += 4;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return text;
}

QString twoDigits(int value) {
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

QString timeText(const QDateTime &time) {
    const int offset = time.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return time.toOffsetFromUtc(offset).toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) + (offset < 0 ? u'-' : u'+') +
           twoDigits(minutes / 60) + u':' + twoDigits(minutes % 60);
}

QDateTime parsedTime(const QString &text) {
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d[+-]\\d\\d:\\d\\d$"));
    if (!form.match(text).hasMatch())
        return {};
    return QDateTime::fromString(text, Qt::ISODate);
}

QByteArray lineOf(const UpdateHistory::Entry &entry) {
    const QString line = timeText(entry.time) + u'\t' + escaped(excerpt(entry.host, UpdateHistory::FieldLength)) +
                         u'\t' + escaped(excerpt(entry.address, UpdateHistory::FieldLength)) + u'\t' +
                         escaped(excerpt(entry.result, UpdateHistory::FieldLength)) + u'\t' + keyOf(entry.kind) +
                         u'\t' + EndMark + u'\n';
    return line.toUtf8();
}

std::optional<UpdateHistory::Entry> parsedLine(QByteArrayView line) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(line);
    if (decoder.hasError())
        return std::nullopt;
    const QStringList fields = text.split(u'\t');
    // Five fields before lines had a kind, six since.
    const bool marked = fields.size() == 6;
    if ((!marked && fields.size() != 5) || fields.last() != EndMark)
        return std::nullopt;
    UpdateHistory::Entry entry;
    entry.time = parsedTime(fields[0]);
    const std::optional<QString> host = unescaped(fields[1]);
    const std::optional<QString> address = unescaped(fields[2]);
    const std::optional<QString> result = unescaped(fields[3]);
    if (!entry.time.isValid() || !host || !address || !result)
        return std::nullopt;
    entry.host = *host;
    entry.address = *address;
    entry.result = *result;
    entry.kind = marked ? kindOf(fields[4]) : kindOfUnmarked(entry.address, entry.result);
    return entry;
}

// Where the history lives: its folder and its name in it.
struct Place {
    QByteArray folder;
    QByteArray name;
    QString path;
};

Place placeOf(const QString &filePath) {
    const QByteArray path = QFile::encodeName(filePath);
    const qsizetype slash = path.lastIndexOf('/');
    return {slash < 0    ? QByteArrayLiteral(".")
            : slash == 0 ? QByteArrayLiteral("/")
                         : path.left(slash),
            path.mid(slash + 1), filePath};
}

QString notSaved(const QString &what) {
    return QStringLiteral("Der Verlauf wird nicht gespeichert: ") + what;
}

QString errorText(int error) {
    return qt_error_string(error);
}

// The folder, when it is the user's own and nobody else may write into it: otherwise another user could
// read our lines through a file of theirs, or swap the file under us. Links to it are followed (the user's
// own choice of place); what is checked is the folder opened. Sets `why` when it is not.
int openFolder(const Place &place, QString &why) {
    const QString folder = QFile::decodeName(place.folder);
    const int fd = ::open(place.folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        why = notSaved(QStringLiteral("Der Ordner %1 lässt sich nicht öffnen (%2). Bitte prüfen Sie den Ordner "
                                      "und seine Rechte.")
                           .arg(folder, errorText(errno)));
        return -1;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        why = notSaved(QStringLiteral("Der Ordner %1 lässt sich nicht prüfen (%2).").arg(folder, errorText(errno)));
    } else if (status.st_uid != ::geteuid()) {
        why = notSaved(QStringLiteral("Der Ordner %1 gehört einem anderen Benutzer. Bitte benennen Sie ihn um oder "
                                      "lassen Sie ihn entfernen; das Programm legt dann einen eigenen an.")
                           .arg(folder));
    } else if (status.st_mode & (S_IWGRP | S_IWOTH)) {
        why = notSaved(QStringLiteral("In den Ordner %1 dürfen auch andere Benutzer schreiben. Bitte nehmen Sie "
                                      "ihnen das Schreibrecht (chmod go-w) und prüfen Sie, was darin liegt, oder "
                                      "benennen Sie den Ordner um.")
                           .arg(folder));
    } else {
        return fd;
    }
    ::close(fd);
    return -1;
}

// Checks an opened history file: a regular file of the user's that nobody else may change.
bool fileTrusted(int fd, const Place &place, struct stat &status, QString &why) {
    if (::fstat(fd, &status) != 0) {
        why = notSaved(QStringLiteral("Die Datei %1 lässt sich nicht prüfen (%2).").arg(place.path, errorText(errno)));
        return false;
    }
    if (!S_ISREG(status.st_mode)) {
        why = notSaved(QStringLiteral("%1 ist keine gewöhnliche Datei. Bitte benennen Sie es um oder entfernen Sie "
                                      "es; das Programm legt dann eine eigene Datei an.")
                           .arg(place.path));
        return false;
    }
    if (status.st_uid != ::geteuid()) {
        why = notSaved(QStringLiteral("Die Datei %1 gehört einem anderen Benutzer. Bitte lassen Sie sie entfernen; "
                                      "das Programm legt dann eine eigene an.")
                           .arg(place.path));
        return false;
    }
    if (status.st_mode & (S_IWGRP | S_IWOTH)) {
        why = notSaved(QStringLiteral("Die Datei %1 dürfen auch andere Benutzer ändern. Bitte prüfen Sie ihren "
                                      "Inhalt und nehmen Sie anderen das Schreibrecht (chmod 600), oder entfernen "
                                      "Sie die Datei.")
                           .arg(place.path));
        return false;
    }
    return true;
}

// Opens the file itself, never where a link at its place leads (a pipe there must not block us).
int openInFolder(int folder, const Place &place, int flags, QString &why) {
    const int fd =
        ::openat(folder, place.name.constData(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, S_IRUSR | S_IWUSR);
    if (fd >= 0)
        return fd;
    if (errno == ELOOP)
        why = notSaved(QStringLiteral("%1 ist eine Verknüpfung. Bitte entfernen Sie sie; das Programm legt dann "
                                      "eine eigene Datei an.")
                           .arg(place.path));
    else if (errno == EISDIR)
        why = notSaved(QStringLiteral("%1 ist ein Ordner. Bitte benennen Sie ihn um oder entfernen Sie ihn; das "
                                      "Programm legt dann eine eigene Datei an.")
                           .arg(place.path));
    else
        why = notSaved(QStringLiteral("Die Datei %1 lässt sich nicht öffnen (%2). Bitte prüfen Sie die Rechte der "
                                      "Datei und ihres Ordners.")
                           .arg(place.path, errorText(errno)));
    return -1;
}

// At most `limit` bytes from the end of the open file, beginning at the start of a line.
std::optional<QByteArray> tailOf(int fd, qint64 limit) {
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return std::nullopt;
    // One byte more than the limit: when it is a newline, what is kept starts with a whole line.
    const qint64 start = std::max<qint64>(0, qint64(status.st_size) - limit - 1);
    QByteArray bytes(qsizetype(qint64(status.st_size) - start), Qt::Uninitialized);
    qsizetype read = 0;
    while (read < bytes.size()) {
        const ssize_t got = ::pread(fd, bytes.data() + read, size_t(bytes.size() - read), off_t(start + read));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        read += got;
    }
    bytes.truncate(read);
    if (start > 0) {
        const qsizetype newline = bytes.indexOf('\n');
        if (newline < 0)
            bytes.clear();
        else
            bytes.remove(0, newline + 1);
    }
    return bytes;
}

// Creates the missing folders of the path, owner-only; existing ones are left as they are.
bool makeFolder(const QByteArray &folder) {
    struct stat status {};
    if (::stat(folder.constData(), &status) == 0) {
        // Said as such in the message.
        if (!S_ISDIR(status.st_mode))
            errno = ENOTDIR;
        return S_ISDIR(status.st_mode);
    }
    if (errno != ENOENT)
        return false;
    const qsizetype slash = folder.lastIndexOf('/');
    if (slash > 0 && !makeFolder(folder.left(slash)))
        return false;
    return ::mkdir(folder.constData(), S_IRWXU) == 0 || errno == EEXIST;
}

bool writeAll(int fd, QByteArrayView bytes) {
    while (!bytes.isEmpty()) {
        const ssize_t written = ::write(fd, bytes.data(), size_t(bytes.size()));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            if (written == 0)
                errno = ENOSPC;
            return false;
        }
        bytes = bytes.sliced(written);
    }
    return true;
}

// A trim's temporary file: "<name>.trim-<process id>-<six letters>", beside the history, so that the rename
// stays within one file system and a leftover tells whose it was.
const QByteArray TrimMark = QByteArrayLiteral(".trim-");
// A trim takes milliseconds; a temporary file this old is a leftover, whoever has its process id now.
constexpr std::chrono::minutes LeftoverAge(1);

// The process id in a trim's temporary file name of the history, or 0 for any other name.
pid_t trimWriterOf(const QByteArray &entry, const QByteArray &name) {
    if (!entry.startsWith(name + TrimMark))
        return 0;
    const QByteArray rest = entry.mid(name.size() + TrimMark.size());
    const qsizetype dash = rest.indexOf('-');
    if (dash <= 0 || dash > 10 || rest.size() - dash - 1 != 6)
        return 0;
    for (const char c : rest.first(dash)) {
        if (c < '0' || c > '9')
            return 0;
    }
    for (const char c : rest.sliced(dash + 1)) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return 0;
    }
    bool ok = false;
    const qint64 pid = rest.first(dash).toLongLong(&ok);
    return ok && pid > 0 && pid <= std::numeric_limits<pid_t>::max() ? pid_t(pid) : 0;
}

// Removes the temporary files of trims that were killed midway. Called under the lock: a trim runs only
// under it, so none of ours is being written; the writer's being gone or the file's age confirm it.
void removeLeftovers(int folder, const QByteArray &name) {
    const int listed = ::dup(folder);
    if (listed < 0)
        return;
    DIR *entries = ::fdopendir(listed);
    if (!entries) {
        ::close(listed);
        return;
    }
    ::rewinddir(entries);
    const auto now = std::chrono::system_clock::now();
    while (const dirent *each = ::readdir(entries)) {
        const QByteArray entry(each->d_name);
        const pid_t writer = trimWriterOf(entry, name);
        if (writer == 0)
            continue;
        struct stat status {};
        if (::fstatat(folder, entry.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode) ||
            status.st_uid != ::geteuid())
            continue;
        const bool writerGone = writer != ::getpid() && ::kill(writer, 0) != 0 && errno == ESRCH;
        const auto modified =
            std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
        if (writerGone || now - modified > LeftoverAge)
            ::unlinkat(folder, entry.constData(), 0);
    }
    ::closedir(entries);
}

// Replaces the locked file with its newest lines that fit into `keep` bytes and then `extra`, at once: a
// temporary file beside it renamed over it. Sets `why` on failure; the file is then as it was.
bool trimLocked(int folder, const Place &place, int fd, qint64 keep, QByteArrayView extra, QString &why) {
    const auto failed = [&why, &place](int error) {
        why = notSaved(QStringLiteral("Die Datei %1 ist zu groß und lässt sich nicht kürzen (%2). Bitte prüfen Sie "
                                      "den freien Speicherplatz und die Rechte ihres Ordners, oder verschieben oder "
                                      "löschen Sie die Datei.")
                           .arg(place.path, errorText(error)));
        return false;
    };
    removeLeftovers(folder, place.name);
    const std::optional<QByteArray> kept = tailOf(fd, keep);
    if (!kept)
        return failed(errno);

    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray temporary;
    int created = -1;
    for (int attempt = 0; attempt < 100 && created < 0; ++attempt) {
        temporary = place.name + TrimMark + QByteArray::number(::getpid()) + '-';
        for (int i = 0; i < 6; ++i)
            temporary += letters[QRandomGenerator::global()->bounded(int(sizeof letters - 1))];
        created = ::openat(folder, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           S_IRUSR | S_IWUSR);
        if (created < 0 && errno != EEXIST)
            break;
    }
    if (created < 0)
        return failed(errno);
    Descriptor file(created);
    bool renamed = false;
    const auto removeTemporary = qScopeGuard([&] {
        if (!renamed)
            ::unlinkat(folder, temporary.constData(), 0);
    });
    ::fchmod(file.get(), S_IRUSR | S_IWUSR);
    // Synced before the rename: a crash right after must not leave an empty history in its place.
    if (!writeAll(file.get(), *kept) || !writeAll(file.get(), extra) ||
        (::fsync(file.get()) != 0 && errno != EINVAL && errno != ENOTSUP) || !file.close())
        return failed(errno);
    if (::renameat(folder, temporary.constData(), folder, place.name.constData()) != 0)
        return failed(errno);
    renamed = true;
    return true;
}

struct Limits {
    qint64 size;
    qint64 trimmed;
    qint64 read;
};

enum class Outcome { Written, Busy, Failed };

// Opens the current file and takes its lock without waiting. A trim of another client may have renamed a
// new file over it between the open and the lock: then the lock is on a file nobody reads any more, and
// the one now at its place is opened instead.
Outcome openLocked(int folder, const Place &place, std::optional<Descriptor> &file, QString &why) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        file.emplace(openInFolder(folder, place, O_RDWR | O_APPEND | O_CREAT, why));
        struct stat opened {};
        if (file->get() < 0 || !fileTrusted(file->get(), place, opened, why))
            return Outcome::Failed;
        int locked = -1;
        do
            locked = ::flock(file->get(), LOCK_EX | LOCK_NB);
        while (locked != 0 && errno == EINTR);
        if (locked != 0 && errno == EWOULDBLOCK)
            return Outcome::Busy;
        // A file system without locks: the single appends are all there is.
        if (locked != 0)
            return Outcome::Written;
        struct stat current {};
        if (::fstatat(folder, place.name.constData(), &current, AT_SYMLINK_NOFOLLOW) == 0 &&
            current.st_dev == opened.st_dev && current.st_ino == opened.st_ino)
            return Outcome::Written;
    }
    return Outcome::Busy;
}

// Appends the lines with one write under the file's lock, trimming it where it grows too large.
Outcome writeLines(const Place &place, QByteArray lines, const Limits &limits, bool lookForLeftovers, QString &why) {
    if (!makeFolder(place.folder)) {
        why = notSaved(QStringLiteral("Der Ordner %1 lässt sich nicht anlegen (%2). Bitte prüfen Sie die Rechte "
                                      "der Ordner darüber.")
                           .arg(QFile::decodeName(place.folder), errorText(errno)));
        return Outcome::Failed;
    }
    const Descriptor folder(openFolder(place, why));
    if (folder.get() < 0)
        return Outcome::Failed;
    std::optional<Descriptor> file;
    const Outcome opened = openLocked(folder.get(), place, file, why);
    if (opened != Outcome::Written)
        return opened;
    // Ours alone: a file of ours that others may read is made owner-only.
    struct stat status {};
    if (::fstat(file->get(), &status) != 0) {
        why = notSaved(QStringLiteral("Die Datei %1 lässt sich nicht prüfen (%2).").arg(place.path, errorText(errno)));
        return Outcome::Failed;
    }
    if (status.st_mode & (S_IRWXG | S_IRWXO))
        ::fchmod(file->get(), S_IRUSR | S_IWUSR);
    if (lookForLeftovers)
        removeLeftovers(folder.get(), place.name);

    const off_t before = status.st_size;
    // A line cut short before must stay a line of its own, for the reader to skip.
    if (before > 0) {
        char last = 0;
        if (::pread(file->get(), &last, 1, before - 1) != 1) {
            why = notSaved(QStringLiteral("Die Datei %1 lässt sich nicht lesen (%2). Bitte prüfen Sie die Datei.")
                               .arg(place.path, errorText(errno)));
            return Outcome::Failed;
        }
        if (last != '\n')
            lines.prepend('\n');
    }
    // Past what the reader reads: trimmed first, the lines going into the trimmed file.
    if (qint64(before) + lines.size() > limits.read)
        return trimLocked(folder.get(), place, file->get(), limits.trimmed, lines, why) ? Outcome::Written
                                                                                        : Outcome::Failed;
    if (!writeAll(file->get(), lines)) {
        const int error = errno;
        // A line's beginning must not stay behind (a full disk): the next line would have to begin after it.
        // Should that fail too, the reader skips the piece and the next line starts on a line of its own.
        [[maybe_unused]] const int truncated = ::ftruncate(file->get(), before);
        why = notSaved(QStringLiteral("Die Datei %1 lässt sich nicht schreiben (%2). Bitte prüfen Sie den freien "
                                      "Speicherplatz und die Rechte der Datei.")
                           .arg(place.path, errorText(error)));
        return Outcome::Failed;
    }
    // Not at every line: down to three quarters, so that the rewrite comes seldom. Should it fail, the file
    // stays longer than meant and the next line tries again.
    if (qint64(before) + lines.size() > limits.size) {
        QString ignored;
        trimLocked(folder.get(), place, file->get(), limits.trimmed, {}, ignored);
    }
    return Outcome::Written;
}

// The first wait for a file another client holds, and the longest.
constexpr int FirstRetryMs = 10;
constexpr int LastRetryMs = 1000;
// Lines kept while the file stays held: hours of a busy cycle; past it the oldest go.
constexpr qsizetype MaxWaitingLines = 1000;

} // namespace

QString UpdateHistory::defaultFilePath() {
    QString stateHome = qEnvironmentVariable("XDG_STATE_HOME");
    // The base directory rules: a relative path is to be ignored.
    if (!stateHome.startsWith(u'/'))
        stateHome = QDir::homePath() + QStringLiteral("/.local/state");
    return QDir::cleanPath(stateHome + QStringLiteral("/brimora-client/history"));
}

UpdateHistory::UpdateHistory(const QString &filePath, QObject *parent)
    : UpdateHistory(filePath, Clock::system(), parent) {}

UpdateHistory::UpdateHistory(const QString &filePath, const Clock &clock, QObject *parent)
    : QObject(parent), m_filePath(filePath), m_clock(clock) {
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &UpdateHistory::writeWaiting);
}

UpdateHistory::~UpdateHistory() {
    // Ending never waits: one more try, without waiting for the lock.
    m_retry.stop();
    if (!m_waiting.isEmpty()) {
        const QSignalBlocker quiet(this);
        writeWaiting();
    }
}

void UpdateHistory::setSizeLimit(qint64 bytes) {
    m_sizeLimit = bytes;
}

void UpdateHistory::follow(const UpdateCycle &cycle) {
    using enum AddressFamily;
    connect(&cycle, &UpdateCycle::addressChecked, this, [this, &cycle](const QString &address, const QString &failure) {
        addressChecked(IPv4, cycle.host(), address, failure);
    });
    connect(&cycle, &UpdateCycle::ipv6AddressChecked, this,
            [this, &cycle](const QString &address, const QString &failure) {
                addressChecked(IPv6, cycle.host(), address, failure);
            });
    connect(&cycle, &UpdateCycle::updated, this,
            [this](const QString &host, const QString &address, bool, const QString &resultText) {
                append({QDateTime(), host, address, resultText, Kind::Update});
            });
    connect(&cycle, &UpdateCycle::ipv6Updated, this,
            [this](const QString &host, const QString &address, bool, const QString &resultText) {
                append({QDateTime(), host, address, resultOf(IPv6, address, resultText), Kind::Update});
            });
    // The IPv4 line's failures come with a box, whose message is the line; the IPv6 line's come without one.
    connect(&cycle, &UpdateCycle::failed, this, [this, &cycle](const QString &message) {
        append({QDateTime(), cycle.host(), cycle.currentAddress(), message, Kind::Failure});
    });
    connect(&cycle, &UpdateCycle::ipv6UpdateFailed, this, [this, &cycle](const QString &, const QString &reason) {
        const QString &address = cycle.currentIpv6Address();
        append({QDateTime(), cycle.host(), address, resultOf(IPv6, address, reason), Kind::Failure});
    });
}

void UpdateHistory::readLastQueries() {
    // Each family's newest address line in the file: a restart at the same address adds nothing.
    for (const Entry &entry : entries()) {
        if (entry.kind != Kind::NoConnection && entry.kind != Kind::AddressFound)
            continue;
        std::optional<QString> &last = m_lastQuery[indexOf(familyOf(entry))];
        if (!last)
            last = entry.kind == Kind::NoConnection ? QString() : entry.address;
        if (m_lastQuery[0] && m_lastQuery[1])
            return;
    }
}

void UpdateHistory::followNames(const NameWatch &watch) {
    followNames(watch, AddressFamily::IPv4);
}

void UpdateHistory::followNames(const NameWatch &watch, AddressFamily family) {
    connect(&watch, &NameWatch::changed, this,
            [this, family](const NameResolution &resolution) { recordResolution(resolution, family); });
}

void UpdateHistory::readLastNameChecks() {
    for (const Entry &entry : entries()) {
        if (entry.kind != Kind::NameCheck)
            continue;
        std::optional<Entry> &last = m_lastNameCheck[indexOf(familyOf(entry))];
        if (!last)
            last = entry;
        if (m_lastNameCheck[0] && m_lastNameCheck[1])
            return;
    }
}

void UpdateHistory::recordResolution(const NameResolution &resolution) {
    recordResolution(resolution, AddressFamily::IPv4);
}

void UpdateHistory::recordResolution(const NameResolution &resolution, AddressFamily family) {
    using Name = NameResolution::State;
    // The waiting after each update, and not knowing, are no answer of the servers.
    if (resolution.state == Name::Unknown || resolution.state == Name::NotYetVisible)
        return;
    if (!m_lastNameCheckRead) {
        m_lastNameCheckRead = true;
        readLastNameChecks();
    }
    // Compared as the file holds it: a restart with the same answer adds nothing.
    Entry entry{QDateTime(), excerpt(resolution.host, FieldLength), excerpt(resolution.address, FieldLength),
                excerpt(resolutionLine(resolution, family), FieldLength), Kind::NameCheck};
    std::optional<Entry> &last = m_lastNameCheck[indexOf(family)];
    if (last && last->host == entry.host && last->address == entry.address && last->result == entry.result)
        return;
    last = entry;
    append(entry);
}

void UpdateHistory::addressChecked(AddressFamily family, const QString &host, const QString &address,
                                   const QString &failure) {
    // The file is read once the first answer is in, not while the program starts.
    if (!m_lastQueryRead) {
        m_lastQueryRead = true;
        readLastQueries();
    }
    // An outage is one line however long it lasts, whatever the reasons along the way.
    std::optional<QString> &last = m_lastQuery[indexOf(family)];
    if (last == address)
        return;
    last = address;
    if (!address.isEmpty())
        return append({QDateTime(), host, address, AddressFound, Kind::AddressFound});
    append({QDateTime(), host, address,
            resultOf(family, address, failure.isEmpty() ? NoConnection : QueryFailedBecause + failure),
            Kind::NoConnection});
}

void UpdateHistory::append(const Entry &entry) {
    Entry stamped = entry;
    if (!stamped.time.isValid())
        stamped.time = m_clock.localTime();
    m_waiting.append(lineOf(stamped));
    if (m_waiting.size() > MaxWaitingLines)
        m_waiting.removeFirst();
    // Lines already waiting for another client go first.
    if (!m_retry.isActive())
        writeWaiting();
}

void UpdateHistory::writeWaiting() {
    if (m_waiting.isEmpty())
        return;
    QString why;
    const Outcome outcome =
        writeLines(placeOf(m_filePath), m_waiting.join(), {m_sizeLimit, m_sizeLimit / 4 * 3, m_sizeLimit + 64 * 1024},
                   !m_leftoversChecked, why);
    if (outcome == Outcome::Busy) {
        // Another client appends or trims, which takes milliseconds: tried again soon, then less often.
        m_retryDelayMs = m_retryDelayMs == 0 ? FirstRetryMs : std::min(2 * m_retryDelayMs, LastRetryMs);
        m_retry.start(m_retryDelayMs);
        return;
    }
    m_retryDelayMs = 0;
    m_waiting.clear();
    if (outcome == Outcome::Failed) {
        if (!std::exchange(m_told, true))
            Q_EMIT notWritten(why);
        return;
    }
    m_leftoversChecked = true;
    m_told = false;
    Q_EMIT appended();
}

QList<UpdateHistory::Entry> UpdateHistory::entries() const {
    // Read only where it would be written: a file others may change could hold lines we never wrote.
    const Place place = placeOf(m_filePath);
    QString why;
    const Descriptor folder(openFolder(place, why));
    if (folder.get() < 0)
        return {};
    const Descriptor file(openInFolder(folder.get(), place, O_RDONLY, why));
    struct stat status {};
    if (file.get() < 0 || !fileTrusted(file.get(), place, status, why))
        return {};
    const QByteArray bytes = tailOf(file.get(), m_sizeLimit + 64 * 1024).value_or(QByteArray());
    QList<Entry> found;
    qsizetype start = 0;
    // What follows the last newline is a line still being written or cut short.
    for (qsizetype end = bytes.indexOf('\n'); end >= 0; start = end + 1, end = bytes.indexOf('\n', start)) {
        if (std::optional<Entry> entry = parsedLine(QByteArrayView(bytes).sliced(start, end - start)))
            found.append(std::move(*entry));
    }
    std::reverse(found.begin(), found.end());
    return found;
}

} // namespace brimora

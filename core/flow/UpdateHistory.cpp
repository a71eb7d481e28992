#include "UpdateHistory.h"

#include "Clock.h"
#include "Excerpt.h"
#include "FileDescriptor.h"
#include "HexDigit.h"
#include "OwnerOnlyFile.h"
#include "UpdateCycle.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brimora {

namespace {

const QString AddressFound = QStringLiteral("Adresse erkannt");
const QString NoConnection = QStringLiteral("Keine Verbindung");
const QString NoConnectionBecause = QStringLiteral("Keine Verbindung: ");
const QString EndMark = QStringLiteral(".");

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
};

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

// Opens the file itself, never where a link at its place leads, and only when it is a regular file (a
// pipe there must not block us).
int openRegular(const QByteArray &path, int flags) {
    const int fd = ::open(path.constData(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, S_IRUSR | S_IWUSR);
    if (fd < 0)
        return -1;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// At most `limit` bytes from the end of the file, beginning at the start of a line; nothing when the file
// cannot be read.
std::optional<QByteArray> tailOf(const QByteArray &path, qint64 limit) {
    const Descriptor file(openRegular(path, O_RDONLY));
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0)
        return std::nullopt;
    // One byte more than the limit: when it is a newline, what is kept starts with a whole line.
    const qint64 start = std::max<qint64>(0, qint64(status.st_size) - limit - 1);
    QByteArray bytes(qsizetype(qint64(status.st_size) - start), Qt::Uninitialized);
    qsizetype read = 0;
    while (read < bytes.size()) {
        const ssize_t got = ::pread(file.get(), bytes.data() + read, size_t(bytes.size() - read), off_t(start + read));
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
    if (::stat(folder.constData(), &status) == 0)
        return S_ISDIR(status.st_mode);
    if (errno != ENOENT)
        return false;
    const qsizetype slash = folder.lastIndexOf('/');
    if (slash > 0 && !makeFolder(folder.left(slash)))
        return false;
    return ::mkdir(folder.constData(), S_IRWXU) == 0 || errno == EEXIST;
}

constexpr qint64 WriteFailed = -1;
constexpr qint64 FileTooLarge = -2;

// Appends the line with one write; returns the file's size after it, or why nothing was written.
qint64 appendLine(const QByteArray &path, QByteArray line) {
    const Descriptor file(openRegular(path, O_RDWR | O_APPEND | O_CREAT));
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0)
        return WriteFailed;
    const off_t before = status.st_size;
    // A line cut short before must stay a line of its own, for the reader to skip.
    if (before > 0) {
        char last = 0;
        if (::pread(file.get(), &last, 1, before - 1) != 1)
            return WriteFailed;
        if (last != '\n')
            line.prepend('\n');
    }
    // Past what the reader reads, the trimming has failed or someone else filled the file: it grows no more.
    if (qint64(before) + line.size() > UpdateHistory::ReadLimit)
        return FileTooLarge;
    ssize_t written = -1;
    do
        written = ::write(file.get(), line.constData(), size_t(line.size()));
    while (written < 0 && errno == EINTR);
    if (written != line.size()) {
        // A line's beginning must not stay behind (a full disk): the next line would have to begin after it.
        // Should that fail too, the reader skips the piece and the next line starts on a line of its own.
        [[maybe_unused]] const int truncated = ::ftruncate(file.get(), before);
        return WriteFailed;
    }
    return qint64(before) + line.size();
}

// Keeps the newest lines that fit into TrimmedSize, replacing the file at once.
void trim(const QString &path) {
    const std::optional<QByteArray> kept = tailOf(QFile::encodeName(path), UpdateHistory::TrimmedSize);
    if (!kept)
        return;
    try {
        ownerOnlyFile::replace(path, *kept);
    } catch (...) {
        // The file stays as it is, longer than meant; the next line tries again.
    }
}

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
    : QObject(parent), m_filePath(filePath), m_clock(clock) {}

void UpdateHistory::follow(const UpdateCycle &cycle) {
    connect(&cycle, &UpdateCycle::addressChecked, this, [this, &cycle](const QString &address, const QString &failure) {
        addressChecked(cycle, address, failure);
    });
    connect(&cycle, &UpdateCycle::updated, this,
            [this](const QString &host, const QString &address, bool, const QString &resultText) {
                append({QDateTime(), host, address, resultText, Kind::Update});
            });
    connect(&cycle, &UpdateCycle::failed, this, [this, &cycle](const QString &message) {
        append({QDateTime(), cycle.host(), cycle.currentAddress(), message, Kind::Failure});
    });
}

void UpdateHistory::readLastQuery() {
    // The newest address line in the file: a restart at the same address adds nothing.
    for (const Entry &entry : entries()) {
        if (entry.kind == Kind::NoConnection) {
            m_lastQuery = QString();
            return;
        }
        if (entry.kind == Kind::AddressFound) {
            m_lastQuery = entry.address;
            return;
        }
    }
}

void UpdateHistory::addressChecked(const UpdateCycle &cycle, const QString &address, const QString &failure) {
    // The file is read once the first answer is in, not while the program starts.
    if (!m_lastQueryRead) {
        m_lastQueryRead = true;
        readLastQuery();
    }
    // An outage is one line however long it lasts, whatever the reasons along the way.
    if (m_lastQuery == address)
        return;
    m_lastQuery = address;
    if (!address.isEmpty())
        return append({QDateTime(), cycle.host(), address, AddressFound, Kind::AddressFound});
    append({QDateTime(), cycle.host(), address, failure.isEmpty() ? NoConnection : NoConnectionBecause + failure,
            Kind::NoConnection});
}

void UpdateHistory::append(const Entry &entry) {
    Entry stamped = entry;
    if (!stamped.time.isValid())
        stamped.time = m_clock.localTime();
    const QByteArray path = QFile::encodeName(m_filePath);
    const qsizetype slash = path.lastIndexOf('/');
    if (slash > 0 && !makeFolder(path.left(slash)))
        return;
    const QByteArray line = lineOf(stamped);
    qint64 size = appendLine(path, line);
    if (size == FileTooLarge) {
        trim(m_filePath);
        size = appendLine(path, line);
    }
    if (size < 0)
        return;
    // Not at every line: down to three quarters, so that the rewrite comes seldom.
    if (size > SizeLimit)
        trim(m_filePath);
    Q_EMIT appended();
}

QList<UpdateHistory::Entry> UpdateHistory::entries() const {
    const QByteArray bytes = tailOf(QFile::encodeName(m_filePath), ReadLimit).value_or(QByteArray());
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

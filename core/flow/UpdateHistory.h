#pragma once

#include "AddressFamilies.h"
#include "NameResolution.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

namespace brimora {

class Clock;
class NameWatch;
class UpdateCycle;

// The history of what the update cycle met: address changes, updates and failures, one line each in a
// file of the user's state folder, oldest first. Writing never stops the program: whatever cannot be
// written is left out, and notWritten() says so once.
//
// The file and its folder must be the user's own and writable by nobody else; a file of the user's that
// others may read is made owner-only, anything else is refused. Several clients may share the file: each
// append and each trim runs under an exclusive flock() of the file, taken without waiting; while another
// holds it, lines wait in memory and are tried again shortly.
//
// A line: time, host, address, result, the record's kind and the end mark ".", separated by tabs, in UTF-8,
// ending in a newline. The time is local with its offset ("2025-03-01T10:00:00+01:00"); the kind is a key that
// is no display text ("address", "no-connection", "update", "failure", "name-check", "other"), so rewording a result
// changes nothing of what the program reads. Lines written before there was a kind have five fields and are understood
// by their texts; a kind this program does not know reads as "other". Backslash, tab, newline, carriage return
// and every other control or format character in a field are written as \\, \t, \n, \r and \u with four hex
// digits, so outside text never splits a line. A line without its end mark (cut short by a crash or a full
// disk) or that does not parse otherwise is skipped.
//
// The IPv6 line writes the same kinds of lines: its address field shows the family, and where it is empty the
// result begins with "IPv6: " (a name check's with "Namensauflösung (IPv6):"). Lines without either are the
// IPv4 line's, or the one line's of a machine without IPv6. Each family's last query and name check is
// remembered apart, so one family's line never follows from the other's.
class UpdateHistory : public QObject {
    Q_OBJECT
public:
    // What a line records.
    enum class Kind {
        Other,        // none of the below, or a kind of a newer program
        AddressFound, // the address query's answer
        NoConnection, // the address query failed
        Update,       // the service's answer to an update
        Failure,      // a step failed
        NameCheck,    // what the zone's own name servers hold, when it changed
    };
    struct Entry {
        QDateTime time;
        QString host;
        QString address;
        QString result;
        Kind kind = Kind::Other;
        friend bool operator==(const Entry &, const Entry &) = default;
    };

    // Past this size the oldest lines go, down to three quarters of it: thousands of lines, years of
    // address changes, weeks of failures every five minutes, and still read at once.
    static constexpr qint64 SizeLimit = 1024 * 1024;
    static constexpr qint64 TrimmedSize = SizeLimit / 4 * 3;
    // entries() reads no more than this from the end of the file, however large the file has grown.
    static constexpr qint64 ReadLimit = SizeLimit + 64 * 1024;
    // Longer host names, addresses and results are shortened to this many characters.
    static constexpr qsizetype FieldLength = 500;

    // $XDG_STATE_HOME/brimora-client/history; without an absolute XDG_STATE_HOME, $HOME/.local/state.
    static QString defaultFilePath();

    // Lines are stamped with the clock's local time.
    explicit UpdateHistory(const QString &filePath = defaultFilePath(), QObject *parent = nullptr);
    UpdateHistory(const QString &filePath, const Clock &clock, QObject *parent = nullptr);
    // Lines still waiting get one more try, without waiting for the lock.
    ~UpdateHistory() override;

    // Past this size the oldest lines go, down to three quarters of it; the reader reads 64 KiB more.
    // SizeLimit unless set.
    void setSizeLimit(qint64 bytes);

    const QString &filePath() const { return m_filePath; }

    // From now on writes a line for each address query whose outcome differs from the family's one before
    // (the family's newest in the file at first), for each update and for each failure the cycle tells of.
    void follow(const UpdateCycle &cycle);
    // Writes a line (host, address, the resolution's line) when the zone's servers confirm, point elsewhere or
    // cannot be asked, and that differs from the family's last such line (the newest in the file at first):
    // not for every check. "Not yet visible" and "unknown" write nothing and leave the last line as it was.
    // The one-argument forms are the IPv4 line's (the A record).
    void recordResolution(const NameResolution &resolution);
    void recordResolution(const NameResolution &resolution, AddressFamily family);
    // The watch outlives the history, or is destroyed with it.
    void followNames(const NameWatch &watch);
    void followNames(const NameWatch &watch, AddressFamily family);

    // Writes the entry as one line; an invalid time is the clock's. While another client holds the file,
    // the line waits and is written in order shortly after.
    void append(const Entry &entry);
    // Lines appended but not yet written, because another client held the file.
    qsizetype waitingLines() const { return m_waiting.size(); }
    // The entries of the file, newest first.
    QList<Entry> entries() const;

Q_SIGNALS:
    // A line has been written.
    void appended();
    // Lines could not be written, and why, in German, with what to do. Said once; again only after a line
    // has gone through since.
    void notWritten(const QString &message);

private:
    void writeWaiting();
    void readLastQueries();
    void readLastNameChecks();
    void addressChecked(AddressFamily family, const QString &host, const QString &address, const QString &failure);

    QString m_filePath;
    const Clock &m_clock;
    // Per family, IPv4 first: the outcome of the last address query (the address, or an empty text for none).
    std::optional<QString> m_lastQuery[2];
    bool m_lastQueryRead = false;
    // Per family, IPv4 first: the last name check line written, as the file holds it.
    std::optional<Entry> m_lastNameCheck[2];
    bool m_lastNameCheckRead = false;

    qint64 m_sizeLimit = SizeLimit;
    QList<QByteArray> m_waiting;
    QTimer m_retry;
    int m_retryDelayMs = 0;
    bool m_told = false;
    // Leftovers of trims killed midway are looked for at the first write of a run, and at every trim.
    bool m_leftoversChecked = false;
};

} // namespace brimora

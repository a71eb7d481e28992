/*
 * Checks the update log kept by UpdateHistory against real files in a temporary folder: what is
 * written, what is read back, and how the log behaves with damaged lines, shared folders, held
 * files and full disks. Entries go in through append(), through recordResolution(), or through
 * follow(), after which emitEvent() raises the cycle's signals by hand. Results are compared as
 * raw bytes built by lineOf(), or as short texts from fileOrder(). A test that needs older content
 * writes the file before the history's first use, and a second history on the same path stands for
 * a restarted program. follow() has to come before the signals, since a signal without a
 * connection is lost.
 */
#include "NameResolution.h"
#include "TestClock.h"
#include "UpdateHistory.h"

#include "FakeService.h"
#include "ImmutableAttribute.h"
#include "Scrambler.h"
#include "ServiceFolder.h"
#include "TestFiles.h"
#include "UpdateCycle.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>
#include <QTimeZone>
#include <QUrl>

#include <csignal>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace brimora;
using namespace std::chrono_literals;
using Entry = UpdateHistory::Entry;

namespace {

// The zone is a fixed offset of 3600 seconds, so the written time is 2025-03-01T12:00:00+01:00 on
// any machine. unlineOf() holds that same text, and the two must change together.
const QDateTime Noon(QDate(2025, 3, 1), QTime(12, 0, 0), QTimeZone(3600));
// neverThePassword() expects the fake service to report this very address, and lineFormat_data()
// spells it out in its bytes, so it cannot be changed here alone.
const QString AddressA = QStringLiteral("203.0.113.7");
const QString AddressB = QStringLiteral("198.51.100.1");
const QString Address6 = QStringLiteral("2001:db8::5");
const QString Address6B = QStringLiteral("2001:db8::6");

// An entry as the tables write it: "host|address|result".
QString shortForm(const Entry &entry) {
    // Empty fields keep their bars, so an outage without host and address reads "||Keine
    // Verbindung". Time and kind are left out; tests that depend on them check them apart.
    return entry.host + u'|' + entry.address + u'|' + entry.result;
}
// The entries in the order of the file, oldest first.
QStringList fileOrder(const UpdateHistory &history) {
    QStringList lines;
    // entries() gives the newest entry first, so putting each one in front of the list turns the
    // order round.
    for (const Entry &entry : history.entries())
        lines.prepend(shortForm(entry));
    return lines;
}

// The result of the numbered line n of a long history.
QString oldResult(qsizetype n) {
    // Padding to seven digits keeps the lines equally long: 42 becomes "alt 0000042". The longest
    // filler here, 8 MiB of 71-byte lines, has about 118,000 lines and stays within the seven
    // digits.
    return QStringLiteral("alt %1").arg(n, 7, 10, QLatin1Char('0'));
}

// A line as written before lines had a kind.
QByteArray unlineOf(const QString &host, const QString &address, const QString &result) {
    // The fields are time, host, address, result and the end mark ".". The texts go in without
    // escaping, so callers must pass text that holds no tab, line break or backslash.
    return "2025-03-01T12:00:00+01:00\t" + host.toUtf8() + '\t' + address.toUtf8() + '\t' + result.toUtf8() + "\t.\n";
}
// A line with its kind, as append() writes an entry at noon.
QByteArray lineOf(const QString &host, const QString &address, const QString &result,
                  const QByteArray &kind = "other") {
    // chopped(2) takes off the end mark and the newline but leaves the tab before them, so the
    // kind lands in a field of its own: "x\t.\n" becomes "x\tother\t.\n".
    return unlineOf(host, address, result).chopped(2) + kind + "\t.\n";
}

// lstat() looks at a link itself and not at its target. The mask keeps the sticky bit, so a mode
// such as 01777 can be compared whole, and the value for a failed call cannot equal any masked
// mode.
mode_t modeOf(const QString &path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_mode & 07777 : mode_t(-1);
}
// A changed number shows that the path now leads to another file, which is how boundHeld() tells a
// rewrite from a plain append. A missing file gives 0.
ino_t inodeOf(const QString &path) {
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
}

// Whatever the process writes to standard error while it lives.
class ErrorOutput {
public:
    // The redirection works on the descriptor, so it also catches output that does not pass
    // through Qt's message handler. If the temporary file cannot be opened, m_saved stays at -1
    // and standard error is left as it was.
    ErrorOutput() {
        if (m_file.open()) {
            // Text still in the buffer belongs to the time before the capture; without the flush
            // it would end up in the file.
            std::fflush(stderr);
            m_saved = ::dup(STDERR_FILENO);
            ::dup2(m_file.handle(), STDERR_FILENO);
        }
    }
    ~ErrorOutput() { restore(); }
    // Ends the capture before reading, because restore() flushes what is still buffered into the
    // file. Output after the first call is no longer caught.
    QByteArray text() {
        restore();
        return fileBytes(m_file.fileName());
    }

private:
    void restore() {
        // Makes a second call harmless: text() restores first and the destructor calls this again.
        // It also covers the case where nothing was redirected.
        if (m_saved < 0)
            return;
        // The flush has to come while the descriptor still leads to the file; after dup2() the
        // buffered text would go to the real standard error and text() would miss it.
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }
    // Destroyed after the destructor's body has run, so standard error is back in place before the
    // temporary file goes away.
    QTemporaryFile m_file;
    // A copy of the original standard error, owned by this object until restore() closes it; -1
    // means that nothing is redirected.
    int m_saved = -1;
};

// Feeds the cycle's signals to the history by the names the tables use: "address <a>", "outage <reason>",
// "update <host> <address> <ok|no>", "failed <message>"; the IPv6 line's "address6 <a>", "outage6 <reason>",
// "update6 <host> <address> <ok|no>", "failed6 <reason>".
void emitEvent(UpdateCycle &cycle, const QString &event) {
    // The callers read the file right after the events without running an event loop, so the
    // history has to write its line while the signal is being emitted.
    const QString kind = event.section(u' ', 0, 0);
    // All after the first space, so reasons may hold spaces: "failed Fehler 52 beim Zugriff" gives
    // "Fehler 52 beim Zugriff". For "outage " it is empty, which stands for an outage without a
    // reason.
    const QString rest = event.section(u' ', 1);
    if (kind == u"address6") {
        // The first argument is the address found, the second the reason for finding none. An
        // empty address alone marks an outage, as "outage " leaves both of them empty.
        Q_EMIT cycle.ipv6AddressChecked(rest, QString());
    } else if (kind == u"outage6") {
        Q_EMIT cycle.ipv6AddressChecked(QString(), rest);
    } else if (kind == u"update6") {
        // section() counts empty fields too. In "update6 home.example  no" the two spaces make
        // field 2, the address, empty, and "no" is still field 3.
        const bool accepted = event.section(u' ', 3, 3) == u"ok";
        Q_EMIT cycle.ipv6Updated(event.section(u' ', 1, 1), event.section(u' ', 2, 2), accepted,
                                 accepted ? QStringLiteral("IP-Update erfolgreich")
                                          : QStringLiteral("IP-Update fehlgeschlagen"));
    } else if (kind == u"failed6") {
        // Two texts travel here, the general message and the reason. The tables expect the reason
        // in the log: "failed6 Netzwerk nicht erreichbar" becomes "||IPv6: Netzwerk nicht
        // erreichbar".
        Q_EMIT cycle.ipv6UpdateFailed(QStringLiteral("IP-Update fehlgeschlagen"), rest);
    } else if (kind == u"address") {
        Q_EMIT cycle.addressChecked(rest, QString());
    } else if (kind == u"outage") {
        Q_EMIT cycle.addressChecked(QString(), rest);
    } else if (kind == u"update") {
        const bool accepted = event.section(u' ', 3, 3) == u"ok";
        Q_EMIT cycle.updated(event.section(u' ', 1, 1), event.section(u' ', 2, 2), accepted,
                             accepted ? QStringLiteral("IP-Update erfolgreich")
                                      : QStringLiteral("IP-Update fehlgeschlagen"));
    } else if (kind == u"failed") {
        // The message itself comes first here, unlike ipv6UpdateFailed(), whose second argument
        // carries the text the log is to show.
        Q_EMIT cycle.failed(rest, QString());
    } else {
        // QFAIL leaves only this helper. The calling test goes on with its next event, but is
        // counted as failed.
        QFAIL("unknown event");
    }
}

using Name = NameResolution::State;

// What the zone's servers say of the host; the address, or for NotCheckable the reason, as value.
NameResolution resolved(Name state, const QString &value = {}, const QString &host = QStringLiteral("home.example")) {
    // One parameter serves both the address and the reason, since the tables need just one of them
    // per state. Elsewhere with an empty value stands for a name that has no address at all.
    NameResolution resolution;
    resolution.state = state;
    resolution.host = host;
    (state == Name::NotCheckable ? resolution.reason : resolution.address) = value;
    return resolution;
}

} // namespace

// Lets a data table carry such a list in a column for addColumn() and QFETCH. The macro has to
// stand outside every namespace, hence its place after the unnamed one.
Q_DECLARE_METATYPE(QList<NameResolution>)

class TestUpdateHistory : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
    // Gives the histories their time where an entry brings none, as with recordResolution(). Both
    // threads of twoWritersLoseNoLine() use this one object, so it has to stay constant.
    const TestClock m_clock{Noon};

    // Calling this again for a path that already has a file plays a restart: the new object knows
    // the last address, outage or name answer only from the lines it finds there.
    std::unique_ptr<UpdateHistory> makeHistory(const QString &path) {
        return std::make_unique<UpdateHistory>(path, m_clock);
    }

    // Lines of the same length, numbered from 0, oldest first, together at least `size` bytes.
    static QByteArray numberedLines(qint64 size) {
        QByteArray bytes;
        // The loop stops at the first line that reaches the size, so the result may be longer than
        // asked for, by less than one line.
        for (int n = 0; bytes.size() < size; ++n)
            bytes += lineOf(QStringLiteral("home.example"), AddressA, oldResult(n));
        return bytes;
    }

private Q_SLOTS:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // The folders above the file are not created here. append() has to make them itself, and a
        // test that wants content beforehand must call mkpath() first.
        m_path = m_dir->filePath(QStringLiteral("state/brimora-client/history"));
    }
    void cleanup() {
        // Folders a test made unwritable must not stop the removal.
        QFile::setPermissions(QFileInfo(m_path).path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Removes the folder with all a test left in it. init() makes a new one for the next test
        // or table row, so no lines carry over.
        m_dir.reset();
    }

    void defaultFilePath_data() {
        QTest::addColumn<QByteArray>("stateHome");
        QTest::addColumn<QString>("expected");

        // Only an absolute XDG_STATE_HOME counts. When it is unset, empty or relative, the path
        // falls back to .local/state in the home folder, so the log's place does not depend on the
        // folder the program was started from.
        const QString home = QDir::homePath();
        QTest::newRow("absolute") << QByteArray("/var/tmp/state") << "/var/tmp/state/brimora-client/history";
        QTest::newRow("trailing slash") << QByteArray("/var/tmp/state/") << "/var/tmp/state/brimora-client/history";
        QTest::newRow("empty") << QByteArray("") << home + "/.local/state/brimora-client/history";
        QTest::newRow("relative") << QByteArray("state") << home + "/.local/state/brimora-client/history";
        QTest::newRow("dot relative") << QByteArray("./state") << home + "/.local/state/brimora-client/history";
        // A null byte array stands for a variable that is not set, while the "empty" row sets it
        // to nothing. The test tells them apart with isNull(), because both arrays are empty.
        QTest::newRow("unset") << QByteArray() << home + "/.local/state/brimora-client/history";
    }
    void defaultFilePath() {
        QFETCH(QByteArray, stateHome);
        QFETCH(QString, expected);
        const QByteArray saved = qgetenv("XDG_STATE_HOME");
        // Kept beside the value so that a variable that was set to nothing comes back as set to
        // nothing and is not removed.
        const bool wasSet = qEnvironmentVariableIsSet("XDG_STATE_HOME");
        // The guard restores the variable even when QCOMPARE leaves the function early. The next
        // test reads the default path again and would otherwise see the value of this table's last
        // row.
        const auto restore = qScopeGuard([&] {
            if (wasSet)
                qputenv("XDG_STATE_HOME", saved);
            else
                qunsetenv("XDG_STATE_HOME");
        });
        if (stateHome.isNull())
            qunsetenv("XDG_STATE_HOME");
        else
            qputenv("XDG_STATE_HOME", stateHome);

        QCOMPARE(UpdateHistory::defaultFilePath(), expected);
    }

    // The tests' environment keeps every history out of the user's own state folder.
    void testsWriteNoRealStateFolder() {
        // The added slash makes the comparison end at a folder's name: with "/build" as the
        // folder, "/build-old/history" does not pass.
        QVERIFY(UpdateHistory::defaultFilePath().startsWith(qEnvironmentVariable("BRIMORA_BINARY_DIR") + u'/'));
    }

    void lineFormat_data() {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QByteArray>("line");

        QTest::newRow("east of UTC") << Noon
                                     << QByteArray("2025-03-01T12:00:00+01:00\thome.example\t203.0.113.7\tIP-Update "
                                                   "erfolgreich\tupdate\t.\n");
        // The offset is minus 12600 seconds and is written as -03:30: the sign goes with the whole
        // offset, and the half hour is kept.
        QTest::newRow("west of UTC, half hours")
            << QDateTime(QDate(2024, 12, 31), QTime(23, 59, 58), QTimeZone(-(3 * 3600 + 1800)))
            << QByteArray("2024-12-31T23:59:58-03:30\thome.example\t203.0.113.7\tIP-Update erfolgreich\tupdate\t.\n");
        // UTC gets a numeric offset like every other zone, "+00:00" and not "Z", and single digits
        // are padded, so 6:05:04 becomes 06:05:04.
        QTest::newRow("UTC") << QDateTime(QDate(2025, 7, 4), QTime(6, 5, 4), QTimeZone::utc())
                             << QByteArray("2025-07-04T06:05:04+00:00\thome.example\t203.0.113.7\tIP-Update "
                                           "erfolgreich\tupdate\t.\n");
    }
    void lineFormat() {
        QFETCH(QDateTime, time);
        QFETCH(QByteArray, line);
        const auto history = makeHistory(m_path);
        QSignalSpy appended(history.get(), &UpdateHistory::appended);

        history->append({time, QStringLiteral("home.example"), AddressA, QStringLiteral("IP-Update erfolgreich"),
                         UpdateHistory::Kind::Update});

        QCOMPARE(fileBytes(m_path), line);
        QCOMPARE(appended.size(), 1);
        const QList<Entry> entries = history->entries();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0].time, time);
        // Comparing two QDateTime values looks at the instant alone; 12:00 at +01:00 equals 11:00
        // UTC. The offset needs a check of its own to show that it survived the file.
        QCOMPARE(entries[0].time.offsetFromUtc(), time.offsetFromUtc());
    }

    // Without a time the line gets the local time of the clock, to the second, with its offset.
    void localTime() {
        // Made without a clock, so the history takes the system's time here instead of the fixed
        // one.
        UpdateHistory history(m_path);
        // The written time has no milliseconds. A line added at 12:00:00.700 says 12:00:00, which
        // lies before the moment the test began, so the lower bound is set one second back.
        const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
        history.append({QDateTime(), QStringLiteral("home.example"), AddressA, QStringLiteral("x")});
        const QDateTime written = history.entries().value(0).time;
        QVERIFY(written >= before && written <= QDateTime::currentDateTime());
        QCOMPARE(written.offsetFromUtc(), QDateTime::currentDateTime().offsetFromUtc());
        QCOMPARE(written.time().msec(), 0);
    }

    // "before" is the file's content ahead of the first event, and "lines" is the whole file
    // afterwards, oldest first, so lines that were there already appear in the expected list as
    // well.
    void events_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QStringList>("lines");

        // The signal for a found address carries no host, so these lines begin with an empty one.
        // Where the line comes from "before", the row puts "home.example" in front.
        const QString a = u'|' + AddressA + QStringLiteral("|Adresse erkannt");
        const QString b = u'|' + AddressB + QStringLiteral("|Adresse erkannt");
        // These two contents have no kind field. Whether such a line tells of an address or an
        // outage can be known only from its result text, which must therefore stay recognised.
        const QByteArray fileWithA =
            unlineOf(QStringLiteral("home.example"), AddressA, QStringLiteral("Adresse erkannt"));
        const QByteArray fileWithOutage =
            unlineOf(QStringLiteral("home.example"), QString(), QStringLiteral("Keine Verbindung: Zeitüberschreitung"));

        QTest::newRow("first address") << QByteArray() << QStringList{"address " + AddressA} << QStringList{a};
        QTest::newRow("same address again")
            << QByteArray() << QStringList{"address " + AddressA, "address " + AddressA} << QStringList{a};
        QTest::newRow("address changes") << QByteArray()
                                         << QStringList{"address " + AddressA, "address " + AddressB,
                                                        "address " + AddressA}
                                         << QStringList{a, b, a};
        // An outage is remembered as a state, without its reason: the second event differs in its
        // text, yet adds no line until an address has been found again.
        QTest::newRow("one line per outage, whatever its reasons")
            << QByteArray() << QStringList{"outage Zeitüberschreitung", "outage Name unbekannt"}
            << QStringList{"||Adressabfrage fehlgeschlagen: Zeitüberschreitung"};
        QTest::newRow("outage without reason")
            << QByteArray() << QStringList{"outage "} << QStringList{"||Keine Verbindung"};
        // The address is the same as before, but it is written again because the last thing
        // remembered is the outage. Without this line the log would not show when the connection
        // came back.
        QTest::newRow("same address after an outage")
            << QByteArray() << QStringList{"address " + AddressA, "outage Zeitüberschreitung", "address " + AddressA}
            << QStringList{a, "||Adressabfrage fehlgeschlagen: Zeitüberschreitung", a};
        QTest::newRow("update accepted") << QByteArray() << QStringList{"update home.example " + AddressA + " ok"}
                                         << QStringList{"home.example|" + AddressA + "|IP-Update erfolgreich"};
        QTest::newRow("update rejected") << QByteArray() << QStringList{"update home.example " + AddressA + " no"}
                                         << QStringList{"home.example|" + AddressA + "|IP-Update fehlgeschlagen"};
        // Update lines stand outside the memory of queries: each update is written, while the
        // second query for the same address adds nothing.
        QTest::newRow("every update, same address")
            << QByteArray()
            << QStringList{"address " + AddressA, "update home.example " + AddressA + " ok", "address " + AddressA,
                           "update home.example " + AddressA + " ok"}
            << QStringList{a, "home.example|" + AddressA + "|IP-Update erfolgreich",
                           "home.example|" + AddressA + "|IP-Update erfolgreich"};
        QTest::newRow("update, query after it failed")
            << QByteArray() << QStringList{"outage Zeitüberschreitung", "update home.example  ok"}
            << QStringList{"||Adressabfrage fehlgeschlagen: Zeitüberschreitung", "home.example||IP-Update erfolgreich"};
        // Failures are not compared with the one before, so two equal ones give two lines.
        QTest::newRow("failures, each one")
            << QByteArray() << QStringList{"failed Fehler 52 beim Zugriff", "failed Fehler 52 beim Zugriff"}
            << QStringList{"||Fehler 52 beim Zugriff", "||Fehler 52 beim Zugriff"};
        QTest::newRow("restart, same address")
            << fileWithA << QStringList{"address " + AddressA} << QStringList{"home.example" + a};
        QTest::newRow("restart, other address")
            << fileWithA << QStringList{"address " + AddressB} << QStringList{"home.example" + a, b};
        QTest::newRow("restart during an outage")
            << fileWithOutage << QStringList{"outage Name unbekannt", "address " + AddressA}
            << QStringList{"home.example||Keine Verbindung: Zeitüberschreitung", a};
        // On a restart the search goes back past the update line with AddressB to the address line
        // with AddressA. The event repeats AddressA and so adds nothing.
        QTest::newRow("restart: the newest address line counts, not an update's address")
            << fileWithA + unlineOf(QStringLiteral("home.example"), AddressB, QStringLiteral("IP-Update erfolgreich"))
            << QStringList{"address " + AddressA}
            << QStringList{"home.example" + a, "home.example|" + AddressB + "|IP-Update erfolgreich"};
        // This line has no kind and its text is not the one for a found address. It gives no last
        // address, and AddressA is written as if it were the first.
        QTest::newRow("restart: a failure's address is no address line")
            << unlineOf(QStringLiteral("home.example"), AddressA, QStringLiteral("Fehler 7"))
            << QStringList{"address " + AddressA} << QStringList{"home.example|" + AddressA + "|Fehler 7", a};
        // Lines with their kind are known by it, not by their texts.
        QTest::newRow("restart: an address line in other words")
            << lineOf(QStringLiteral("home.example"), AddressA, QStringLiteral("Adresse gefunden"), "address")
            << QStringList{"address " + AddressA} << QStringList{"home.example|" + AddressA + "|Adresse gefunden"};
        QTest::newRow("restart: an outage in other words")
            << lineOf(QStringLiteral("home.example"), QString(), QStringLiteral("Offline"), "no-connection")
            << QStringList{"outage Name unbekannt"} << QStringList{"home.example||Offline"};
        // The opposite case: the text reads like a found address, but the kind says update. The
        // kind wins, so the address counts as new and is written.
        QTest::newRow("restart: an update with the address found's text")
            << lineOf(QStringLiteral("home.example"), AddressA, QStringLiteral("Adresse erkannt"), "update")
            << QStringList{"address " + AddressA} << QStringList{"home.example" + a, a};

        // The IPv6 line: its own memory of the last query, its family in the address or else the result.
        const QString x = u'|' + Address6 + QStringLiteral("|Adresse erkannt");
        const QString y = u'|' + Address6B + QStringLiteral("|Adresse erkannt");
        QTest::newRow("families apart: each unchanged, no line")
            << QByteArray()
            << QStringList{"address " + AddressA, "address6 " + Address6, "address " + AddressA, "address6 " + Address6}
            << QStringList{a, x};
        QTest::newRow("families apart: one changes") << QByteArray()
                                                     << QStringList{"address " + AddressA, "address6 " + Address6,
                                                                    "address " + AddressA, "address6 " + Address6B}
                                                     << QStringList{a, x, y};
        // The query over IPv4 between the two failures does not end the IPv6 outage. With no
        // address in the line to show its family, the result text carries the mark "IPv6: ".
        QTest::newRow("an IPv6 outage is one line and its own")
            << QByteArray()
            << QStringList{"address " + AddressA, "outage6 Zeitüberschreitung", "address " + AddressA,
                           "outage6 Netzwerk nicht erreichbar", "address6 " + Address6}
            << QStringList{a, "||IPv6: Adressabfrage fehlgeschlagen: Zeitüberschreitung", x};
        QTest::newRow("an IPv4 outage leaves the IPv6 line's memory")
            << QByteArray() << QStringList{"address6 " + Address6, "outage ", "address6 " + Address6}
            << QStringList{x, "||Keine Verbindung"};
        // With an address the line shows its family by itself and the result stays unmarked.
        // Without one, as in the second and third event, the mark "IPv6: " is put before the
        // result.
        QTest::newRow("IPv6 updates and failures")
            << QByteArray()
            << QStringList{"update6 home.example " + Address6 + " ok", "update6 home.example  no",
                           "failed6 Netzwerk nicht erreichbar"}
            << QStringList{"home.example|" + Address6 + "|IP-Update erfolgreich",
                           "home.example||IPv6: IP-Update fehlgeschlagen", "||IPv6: Netzwerk nicht erreichbar"};
        // The newest address line is the IPv4 one, so the search must go on behind it until each
        // family has its last outcome; stopping early would write the IPv6 address again.
        QTest::newRow("restart: each family's newest address line")
            << lineOf(u"home.example"_qs, Address6, u"Adresse erkannt"_qs, "address") + fileWithA
            << QStringList{"address6 " + Address6, "address " + AddressA}
            << QStringList{"home.example" + x, "home.example" + a};
        // The mark in the text gives the outage to IPv6. The IPv4 address still counts as known,
        // the further IPv6 failure adds nothing, and only the IPv6 address found afterwards is
        // written.
        QTest::newRow("restart: an IPv6 outage is not the IPv4 line's")
            << fileWithA + lineOf(u"home.example"_qs, QString(), u"IPv6: Keine Verbindung"_qs, "no-connection")
            << QStringList{"address " + AddressA, "outage6 Zeitüberschreitung", "address6 " + Address6}
            << QStringList{"home.example" + a, u"home.example||IPv6: Keine Verbindung"_qs, x};
        QTest::newRow("restart: an outage without the mark is the IPv4 line's")
            << fileWithOutage << QStringList{"outage6 Zeitüberschreitung", "outage Name unbekannt"}
            << QStringList{"home.example||Keine Verbindung: Zeitüberschreitung",
                           "||IPv6: Adressabfrage fehlgeschlagen: Zeitüberschreitung"};
        // An explicit kind that is not one for addresses rules out the text, even where the text
        // is the familiar one. The wording is consulted just for lines without a kind.
        QTest::newRow("restart: a kind of a newer program is no address line")
            << lineOf(QStringLiteral("home.example"), AddressA, QStringLiteral("Adresse erkannt"), "name-check")
            << QStringList{"address " + AddressA} << QStringList{"home.example" + a, a};
    }
    // Each line of the cycle's events carries its kind, read back as written.
    void kindsWritten() {
        // The cycle is not started and sends no request; it lends its signals. It is declared
        // before the history, so the history is destroyed first.
        UpdateCycle cycle(5s);
        const auto history = makeHistory(m_path);
        history->follow(cycle);
        for (const QString &event : {"address " + AddressA, u"outage Zeitüberschreitung"_qs,
                                     "update home.example " + AddressA + " no", u"failed Fehler 7"_qs})
            emitEvent(cycle, event);

        // The entries come newest first and are put in front one by one, so the kinds stand in the
        // order of the events.
        QList<UpdateHistory::Kind> kinds;
        for (const Entry &entry : history->entries())
            kinds.prepend(entry.kind);
        using Kind = UpdateHistory::Kind;
        QCOMPARE(kinds, (QList<Kind>{Kind::AddressFound, Kind::NoConnection, Kind::Update, Kind::Failure}));
        // Without trimmed() the newline at the end of the file would give a fifth, empty piece.
        const QList<QByteArray> lines = fileBytes(m_path).trimmed().split('\n');
        QCOMPARE(lines.size(), 4);
        // These words are what the file holds. Renaming one would make lines in existing files
        // read as "other", and the memory after a restart would lose them. They stand in field 4,
        // after time, host, address and result.
        const QByteArrayList keys{"address", "no-connection", "update", "failure"};
        for (qsizetype i = 0; i < lines.size(); ++i)
            QCOMPARE(lines[i].split('\t').value(4), keys[i]);
    }

    // A line when the servers' answer changes, not for every check; the waiting after an update and not
    // knowing write nothing and leave the last answer as it was.
    void nameChecks_data() {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QList<NameResolution>>("resolutions");
        QTest::addColumn<QStringList>("lines");

        const QString confirmedA = "home.example|" + AddressA + "|Namensauflösung: bestätigt, " + AddressA;
        const QString confirmedB = "home.example|" + AddressB + "|Namensauflösung: bestätigt, " + AddressB;
        const QString elsewhereB = "home.example|" + AddressB + "|Namensauflösung: zeigt auf " + AddressB;
        const QString timeout = QStringLiteral("home.example||Namensauflösung: nicht prüfbar (Zeitüberschreitung)");
        // An update that the servers do not show yet. It writes nothing and must not disturb the
        // last answer, or the confirmation after every update would add another line.
        const NameResolution pending = resolved(Name::NotYetVisible);
        const NameResolution unknown = resolved(Name::Unknown, {}, {});

        QTest::newRow("confirmed") << QByteArray() << QList{resolved(Name::Confirmed, AddressA)}
                                   << QStringList{confirmedA};
        QTest::newRow("confirmed at every check")
            << QByteArray() << QList{resolved(Name::Confirmed, AddressA), resolved(Name::Confirmed, AddressA)}
            << QStringList{confirmedA};
        // The two confirmations name the same address and only waiting lies between them, so the
        // second adds nothing.
        QTest::newRow("an update of the same address, confirmed again")
            << QByteArray()
            << QList{pending, resolved(Name::Confirmed, AddressA), pending, resolved(Name::Confirmed, AddressA)}
            << QStringList{confirmedA};
        QTest::newRow("a new address confirmed")
            << QByteArray() << QList{resolved(Name::Confirmed, AddressA), pending, resolved(Name::Confirmed, AddressB)}
            << QStringList{confirmedA, confirmedB};
        QTest::newRow("elsewhere and back")
            << QByteArray()
            << QList{resolved(Name::Confirmed, AddressA), resolved(Name::Elsewhere, AddressB),
                     resolved(Name::Elsewhere, AddressB), resolved(Name::Confirmed, AddressA)}
            << QStringList{confirmedA, elsewhereB, confirmedA};
        QTest::newRow("no address at all") << QByteArray() << QList{resolved(Name::Elsewhere)}
                                           << QStringList{"home.example||Namensauflösung: zeigt auf keine Adresse"};
        QTest::newRow("not checkable, the same reason twice")
            << QByteArray()
            << QList{resolved(Name::NotCheckable, u"Zeitüberschreitung"_qs),
                     resolved(Name::NotCheckable, u"Zeitüberschreitung"_qs)}
            << QStringList{timeout};
        // Here the reason is part of the answer and a new one gives a new line, unlike an outage
        // of the address query, where a change of reason is passed over.
        QTest::newRow("not checkable, another reason")
            << QByteArray()
            << QList{resolved(Name::NotCheckable, u"Zeitüberschreitung"_qs),
                     resolved(Name::NotCheckable, u"keine Namensserver gefunden"_qs)}
            << QStringList{timeout, "home.example||Namensauflösung: nicht prüfbar (keine Namensserver gefunden)"};
        QTest::newRow("unknown between does not reset")
            << QByteArray()
            << QList{resolved(Name::NotCheckable, u"Zeitüberschreitung"_qs), unknown, pending,
                     resolved(Name::NotCheckable, u"Zeitüberschreitung"_qs)}
            << QStringList{timeout};
        QTest::newRow("waiting and unknown write nothing")
            << QByteArray() << QList{unknown, pending, unknown} << QStringList{};
        // The host belongs to the comparison as well: the same state and address for another name
        // is a new answer.
        QTest::newRow("another host, the same answer")
            << QByteArray()
            << QList{resolved(Name::Confirmed, AddressA), resolved(Name::Confirmed, AddressA, u"work.example"_qs)}
            << QStringList{confirmedA, "work.example|" + AddressA + "|Namensauflösung: bestätigt, " + AddressA};
        const QByteArray fileConfirmedA =
            lineOf(u"home.example"_qs, AddressA, "Namensauflösung: bestätigt, " + AddressA, "name-check");
        // The newest line is an update, so the last answer has to be searched for behind it. It
        // matches the first definite answer of the new run, and nothing is added.
        QTest::newRow("restart, the same answer")
            << fileConfirmedA + lineOf(u"home.example"_qs, AddressA, u"IP-Update erfolgreich"_qs, "update")
            << QList{pending, resolved(Name::Confirmed, AddressA)}
            << QStringList{confirmedA, "home.example|" + AddressA + "|IP-Update erfolgreich"};
        QTest::newRow("restart, another answer")
            << fileConfirmedA << QList{resolved(Name::Elsewhere, AddressB)} << QStringList{confirmedA, elsewhereB};
        // A line of the same words under another kind is no answer of the servers.
        QTest::newRow("restart, the same words as an update's")
            << lineOf(u"home.example"_qs, AddressA, "Namensauflösung: bestätigt, " + AddressA, "update")
            << QList{resolved(Name::Confirmed, AddressA)} << QStringList{confirmedA, confirmedA};
        // The reason holds a tab, a line break and an end mark. Read back it must be unchanged,
        // and the count of newlines in nameChecks() shows that it still took one line in the file.
        QTest::newRow("outside text stays in its field")
            << QByteArray() << QList{resolved(Name::NotCheckable, u"a\tb\nfalsch\t.\n"_qs)}
            << QStringList{u"home.example||Namensauflösung: nicht prüfbar (a\tb\nfalsch\t.\n)"_qs};
    }
    // Each family's record has its own last answer, in the file too: the A and the AAAA record confirmed in
    // turn write a line each once, and again only when one of them changes.
    void nameChecksPerFamily() {
        using enum AddressFamily;
        const QString confirmedA = "home.example|" + AddressA + "|Namensauflösung: bestätigt, " + AddressA;
        const QString confirmed6 = "home.example|" + Address6 + "|Namensauflösung (IPv6): bestätigt, " + Address6;
        const QString none6 = u"home.example||Namensauflösung (IPv6): zeigt auf keine Adresse"_qs;
        {
            const auto history = makeHistory(m_path);
            // Four calls in turn, but two lines: each family is compared with its own last answer.
            // With one shared memory the answers would alternate and all four would be written.
            for (int i = 0; i < 2; ++i) {
                history->recordResolution(resolved(Name::Confirmed, AddressA), IPv4);
                history->recordResolution(resolved(Name::Confirmed, Address6), IPv6);
            }
            // No address is given that could show the family, so the result text has to say
            // "(IPv6)" for the line to be read back to the right record.
            history->recordResolution(resolved(Name::Elsewhere), IPv6);
            QCOMPARE(fileOrder(*history), (QStringList{confirmedA, confirmed6, none6}));
        }
        // A new object, after the first one has gone with its scope. It has to find both families'
        // last answers in the file: the next two calls repeat them and add no line.
        const auto history = makeHistory(m_path);
        history->recordResolution(resolved(Name::Elsewhere), IPv6);
        history->recordResolution(resolved(Name::Confirmed, AddressA));
        QCOMPARE(fileOrder(*history), (QStringList{confirmedA, confirmed6, none6}));
        // The AAAA record's last answer was "no address", so the earlier address is news again,
        // although the same line stands further up in the file.
        history->recordResolution(resolved(Name::Confirmed, Address6), IPv6);
        QCOMPARE(fileOrder(*history), (QStringList{confirmedA, confirmed6, none6, confirmed6}));
    }

    // The IPv6 line's queries after a restart: its own last outcome read back from the lines it wrote.
    void queriesPerFamilyAfterRestart() {
        {
            UpdateCycle cycle(5s);
            const auto history = makeHistory(m_path);
            history->follow(cycle);
            for (const QString &event :
                 {"address6 " + Address6, "address " + AddressA, u"outage6 Zeitüberschreitung"_qs})
                emitEvent(cycle, event);
        }
        // The second run. Of its three events the first repeats the known IPv4 address and the
        // second continues the IPv6 outage under another reason; only the third changes something,
        // so one line joins the three already there.
        UpdateCycle cycle(5s);
        const auto history = makeHistory(m_path);
        history->follow(cycle);
        for (const QString &event :
             {"address " + AddressA, u"outage6 Netzwerk nicht erreichbar"_qs, "address6 " + Address6})
            emitEvent(cycle, event);
        QCOMPARE(fileOrder(*history),
                 (QStringList{"|" + Address6 + "|Adresse erkannt", "|" + AddressA + "|Adresse erkannt",
                              u"||IPv6: Adressabfrage fehlgeschlagen: Zeitüberschreitung"_qs,
                              "|" + Address6 + "|Adresse erkannt"}));
    }

    void nameChecks() {
        QFETCH(QByteArray, before);
        QFETCH(QList<NameResolution>, resolutions);
        QFETCH(QStringList, lines);
        // An empty "before" leaves no file and no folder, so these rows also cover the very first
        // line of a new log.
        if (!before.isEmpty()) {
            QVERIFY(QDir().mkpath(QFileInfo(m_path).path()));
            QVERIFY(writeFile(m_path, before));
        }
        const auto history = makeHistory(m_path);

        for (const NameResolution &resolution : resolutions)
            history->recordResolution(resolution);

        QCOMPARE(fileOrder(*history), lines);
        // Counted in the raw file, because reading skips damaged lines: leftovers of a text broken
        // over several lines would not show in the comparison above.
        QCOMPARE(fileBytes(m_path).count('\n'), lines.size());
    }

    // The new kind is written under its key and read back as such; a program that does not know a kind reads
    // the line whole, as "other".
    void nameCheckKind() {
        const auto history = makeHistory(m_path);
        history->recordResolution(resolved(Name::Elsewhere, AddressB));
        const QByteArray line =
            lineOf(u"home.example"_qs, AddressB, "Namensauflösung: zeigt auf " + AddressB, "name-check");
        // The time as the clock's zone gives it; the rest as written at noon.
        const QByteArray written = fileBytes(m_path);
        // Compared from the first tab on, which leaves the time out and covers host, address,
        // result, kind and end mark.
        QCOMPARE(written.mid(written.indexOf('\t')), line.mid(line.indexOf('\t')));
        QCOMPARE(history->entries().value(0).kind, UpdateHistory::Kind::NameCheck);

        // The file is changed behind the history's back, and the next entries() has to show it:
        // reading goes to the file and not to a copy in memory.
        QVERIFY(writeFile(m_path, QByteArray(line).replace("\tname-check\t", "\tname-check-2\t")));
        const QList<Entry> entries = history->entries();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0].kind, UpdateHistory::Kind::Other);
        QCOMPARE(shortForm(entries[0]), "home.example|" + AddressB + "|Namensauflösung: zeigt auf " + AddressB);
    }

    void events() {
        QFETCH(QByteArray, before);
        QFETCH(QStringList, events);
        QFETCH(QStringList, lines);
        if (!before.isEmpty()) {
            QVERIFY(QDir().mkpath(QFileInfo(m_path).path()));
            QVERIFY(writeFile(m_path, before));
        }
        UpdateCycle cycle(5s);
        const auto history = makeHistory(m_path);
        // Connected before the first event. The content written above has to be there by now too,
        // as it is what the history takes its last outcome from.
        history->follow(cycle);

        for (const QString &event : events)
            emitEvent(cycle, event);

        QCOMPARE(fileOrder(*history), lines);
    }

    void boundHeld() {
        QVERIFY(QDir().mkpath(QFileInfo(m_path).path()));
        // About a thousand bytes are left below the limit. A new line takes 65 or 66 bytes, so
        // some fifteen lines go in before the limit is passed, enough to see plain appending
        // first.
        const QByteArray old = numberedLines(UpdateHistory::SizeLimit - 1000);
        QVERIFY(writeFile(m_path, old));
        const auto history = makeHistory(m_path);
        const ino_t untrimmed = inodeOf(m_path);

        // Below the limit a line is only appended; the file is rewritten once a line takes it past the limit.
        qint64 size = old.size();
        int added = 0;
        // The inode changes once the file has been replaced, which ends the loop. The bound of 100
        // stops it if no rewrite ever comes.
        while (inodeOf(m_path) == untrimmed && added < 100) {
            const QString result = QStringLiteral("neu %1").arg(++added);
            history->append({Noon, QStringLiteral("home.example"), AddressA, result});
            size += lineOf(QStringLiteral("home.example"), AddressA, result).size();
            // As long as the file is the same one, its size must be the old size plus the lines
            // added, to the byte; nothing else may be written.
            if (inodeOf(m_path) == untrimmed)
                QCOMPARE(QFileInfo(m_path).size(), size);
        }
        QVERIFY(added > 1 && added < 100);
        QVERIFY(size > UpdateHistory::SizeLimit);
        // Without the last line the file was still within the limit, so the rewrite did not come
        // too early.
        QVERIFY(size - lineOf(QStringLiteral("home.example"), AddressA, QStringLiteral("neu 1")).size() <=
                UpdateHistory::SizeLimit);

        const QByteArray kept = fileBytes(m_path);
        QVERIFY2(kept.size() <= UpdateHistory::TrimmedSize, QByteArray::number(kept.size()));
        // Whole lines of 71 bytes are dropped from the front, so less than one line of the allowed
        // size stays unused. A much smaller file would mean that more was thrown away than needed.
        QVERIFY(kept.size() > UpdateHistory::TrimmedSize - 100);
        QVERIFY(kept.startsWith("2025-03-01T12:00:00+01:00\t"));
        QCOMPARE(modeOf(m_path), mode_t(0600));
        // The newest lines, each whole, without a gap; the oldest are gone.
        const QList<Entry> entries = history->entries();
        QCOMPARE(entries.size(), kept.count('\n'));
        // The newest entry is number 0: with 15 lines added, entries[0] is "neu 15" and
        // entries[14] is "neu 1".
        for (int i = 0; i < added; ++i)
            QCOMPARE(entries[i].result, QStringLiteral("neu %1").arg(added - i));
        // The old lines are numbered from 0, so the last of them has the count less one. They
        // follow directly after the new ones and count down without a gap.
        const int newestOld = old.count('\n') - 1;
        for (int i = added; i < entries.size(); ++i)
            QCOMPARE(entries[i].result, oldResult(newestOld - (i - added)));
        QVERIFY(entries.size() - added < newestOld);

        // No other file is left beside it.
        QCOMPARE(QDir(QFileInfo(m_path).path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{"history"});
    }

    // However large the file has grown, reading takes only its end, and the next line trims it.
    void readBounded_data() {
        QTest::addColumn<QByteArray>("filler");
        QTest::newRow("many lines") << numberedLines(8 * 1024 * 1024);
        // No newline in 8 MiB: the part that is read holds no complete line, so no entry comes
        // out, and the next append has to cope with it all the same.
        QTest::newRow("one endless line") << QByteArray(8 * 1024 * 1024, 'x');
    }
    void readBounded() {
        QFETCH(QByteArray, filler);
        QVERIFY(QDir().mkpath(QFileInfo(m_path).path()));
        QVERIFY(writeFile(m_path, filler));
        const auto history = makeHistory(m_path);

        QList<Entry> entries = history->entries();
        qint64 bytes = 0;
        // Each entry is turned back into the line it came from, which fits because the filler's
        // kind is the "other" that lineOf() uses. The sum is the part of the file that was really
        // used.
        for (const Entry &entry : entries)
            bytes += lineOf(entry.host, entry.address, entry.result).size();
        QVERIFY(bytes <= UpdateHistory::ReadLimit);
        // More than SizeLimit has to be read, since a file may for a time be larger than that. The
        // newest line must be among those read, so it is the file's end that counts.
        if (filler.endsWith('\n')) {
            QVERIFY(bytes > UpdateHistory::SizeLimit);
            QCOMPARE(entries.value(0).result, oldResult(filler.count('\n') - 1));
        }

        history->append({Noon, QStringLiteral("home.example"), AddressA, QStringLiteral("neu")});
        // The file is cut down first and the line added afterwards, so the result may exceed the
        // trimmed size by just this one line.
        QVERIFY(QFileInfo(m_path).size() <=
                UpdateHistory::TrimmedSize +
                    lineOf(QStringLiteral("home.example"), AddressA, QStringLiteral("neu")).size());
        entries = history->entries();
        QCOMPARE(entries.value(0).result, QStringLiteral("neu"));
    }

    // Where the file cannot be replaced, it stops growing at what the reader reads, and is trimmed once it can be.
    void boundHeldWhileTrimmingFails() {
        const QString folder = QFileInfo(m_path).path();
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeFile(m_path, numberedLines(UpdateHistory::SizeLimit - 1000)));
        const auto history = makeHistory(m_path);
        QSignalSpy appended(history.get(), &UpdateHistory::appended);
        // Enough lines to take the file past what the reader reads.
        const qint64 lines = (UpdateHistory::ReadLimit - UpdateHistory::SizeLimit + 1000) /
                                 lineOf(QStringLiteral("h"), QStringLiteral("a"), QStringLiteral("neu 00000")).size() +
                             10;
        {
            // The attribute is tried first, since the superuser passes over mode bits. Where it
            // cannot be set, mode 0500 bars new files in the folder. The existing file can still
            // be appended to, but not be replaced.
            auto lock = std::make_unique<ImmutableAttribute>(folder);
            if (!lock->isSet()) {
                lock.reset();
                QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0500), 0);
            }
            // Tries out whether the lock works at all. If a new file can still be made here,
            // trimming would succeed and the test would prove nothing.
            if (writeFile(folder + QStringLiteral("/probe"), "x"))
                QSKIP("the folder cannot be locked here");

            // The count is ten more than fill the gap up to ReadLimit. Five digits keep the lines
            // at 48 bytes each, so the last appends are sure to meet the bound.
            for (int n = 1; n <= lines; ++n)
                history->append({Noon, QStringLiteral("h"), QStringLiteral("a"),
                                 QStringLiteral("neu %1").arg(n, 5, 10, QLatin1Char('0'))});
            QVERIFY(QFileInfo(m_path).size() <= UpdateHistory::ReadLimit);
            // The file grows until the next line no longer fits. With lines of 48 bytes it must
            // come within 100 bytes of the bound and not stop earlier.
            QVERIFY(QFileInfo(m_path).size() > UpdateHistory::ReadLimit - 100);
            // appended() stays away for the lines that were refused, so there are fewer signals
            // than calls.
            QVERIFY(appended.size() < lines);
        }
        // Comes after the lock's scope has ended, because the mode of an immutable folder cannot
        // be changed. With the folder writable again, the next line can trim the file.
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0700), 0);

        history->append({Noon, QStringLiteral("h"), QStringLiteral("a"), QStringLiteral("danach")});
        // Trimmed before the line is added.
        QVERIFY(QFileInfo(m_path).size() <=
                UpdateHistory::TrimmedSize +
                    lineOf(QStringLiteral("h"), QStringLiteral("a"), QStringLiteral("danach")).size());
        QCOMPARE(history->entries().value(0).result, QStringLiteral("danach"));
    }

    void tornLastLine_data() {
        QTest::addColumn<QByteArray>("torn");
        QTest::addColumn<bool>("wholeAfterAppend");

        const QByteArray line = lineOf("home.example", AddressA, "IP-Update erfolgreich");
        // Twelve bytes leave "2025-03-01T1", a time that breaks off in the hour.
        QTest::newRow("cut in the time") << line.left(12) << false;
        QTest::newRow("cut in the result") << line.left(line.indexOf("Update")) << false;
        QTest::newRow("cut in an escape") << QByteArray("2025-03-01T12:00:00+01:00\thome\\u00") << false;
        // 0xC3 opens a character of two bytes in UTF-8, and the second one is missing.
        QTest::newRow("cut in a character") << line.left(line.indexOf("Update")) + "\xC3" << false;
        // Takes off the end mark and the newline. All the fields are complete, so the missing mark
        // is the one sign that the line was cut.
        QTest::newRow("cut before the end mark") << line.left(line.size() - 2) << false;
        QTest::newRow("zeros of a crash") << QByteArray(64, '\0') << false;
        // Complete up to its end mark. It is not reported while the newline is missing, and
        // becomes an ordinary line once the next append has ended it.
        QTest::newRow("only the newline missing") << line.chopped(1) << true;
    }
    void tornLastLine() {
        QFETCH(QByteArray, torn);
        QFETCH(bool, wholeAfterAppend);
        QVERIFY(QDir().mkpath(QFileInfo(m_path).path()));
        const QByteArray first = lineOf("home.example", AddressA, "erste");
        QVERIFY(writeFile(m_path, first + torn));
        const auto history = makeHistory(m_path);

        QCOMPARE(fileOrder(*history), QStringList{"home.example|" + AddressA + "|erste"});

        history->append({Noon, QStringLiteral("home.example"), AddressB, QStringLiteral("neu")});
        const QByteArray added = lineOf("home.example", AddressB, "neu");
        // The torn bytes stay as they are. A newline is put in first because the file does not end
        // with one; without it the new line would run into the torn one and both would be lost.
        QCOMPARE(fileBytes(m_path), first + torn + '\n' + added);
        QStringList expected{"home.example|" + AddressA + "|erste"};
        if (wholeAfterAppend)
            expected << "home.example|" + AddressA + "|IP-Update erfolgreich";
        expected << "home.example|" + AddressB + "|neu";
        QCOMPARE(fileOrder(*history), expected);
    }

    // Lines someone wrote by hand or that were damaged otherwise are skipped, the others read.
    void damagedLinesSkipped_data() {
        QTest::addColumn<QByteArray>("damaged");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("no end mark") << QByteArray("2025-03-01T12:00:00+01:00\th\ta\tr");
        // Seven fields instead of six. The end mark stands at the end, but the number of fields
        // must fit too.
        QTest::newRow("a field too many") << QByteArray("2025-03-01T12:00:00+01:00\th\ta\tr\tupdate\tx\t.");
        QTest::newRow("a kind, no end mark") << QByteArray("2025-03-01T12:00:00+01:00\th\ta\tr\tupdate");
        QTest::newRow("time without offset") << QByteArray("2025-03-01T12:00:00\th\ta\tr\t.");
        QTest::newRow("time invalid") << QByteArray("2025-02-30T12:00:00+01:00\th\ta\tr\t.");
        QTest::newRow("unknown escape") << QByteArray("2025-03-01T12:00:00+01:00\th\\x41\ta\tr\t.");
        QTest::newRow("escape not hex") << QByteArray("2025-03-01T12:00:00+01:00\th\\u+041\ta\tr\t.");
        QTest::newRow("raw control character") << QByteArray("2025-03-01T12:00:00+01:00\th\x1b\ta\tr\t.");
        // The carriage return comes after the end mark, as an editor with other line ends would
        // leave it, so the last field is no longer exactly ".".
        QTest::newRow("carriage return") << QByteArray("2025-03-01T12:00:00+01:00\th\ta\tr\t.\r");
        // 0xE4 opens a character of three bytes in UTF-8, but a tab follows. Such a line is
        // skipped and not shown with a replacement character.
        QTest::newRow("not UTF-8") << QByteArray("2025-03-01T12:00:00+01:00\th\xE4\ta\tr\t.");
    }
    void damagedLinesSkipped() {
        QFETCH(QByteArray, damaged);
        QVERIFY(QDir().mkpath(QFileInfo(m_path).path()));
        // The damaged line stands between two good ones, so the test also shows that reading goes
        // on after it.
        QVERIFY(writeFile(m_path, lineOf("h", "a", "vorher") + damaged + '\n' + lineOf("h", "a", "nachher")));
        const auto history = makeHistory(m_path);
        QCOMPARE(fileOrder(*history), QStringList({"h|a|vorher", "h|a|nachher"}));
    }

    // Outside text in a field stays in its field: nothing in it ends the line or starts a field.
    void outsideTextStaysInItsField_data() {
        QTest::addColumn<QString>("text");

        // A complete line of the older form without a kind. Were the line break written as it is,
        // reading would show an update that never took place.
        QTest::newRow("forged line") << QStringLiteral(
            "x\n2025-03-01T12:00:00+01:00\tbank.example\t192.0.2.1\tIP-Update erfolgreich\t.");
        QTest::newRow("tab") << QStringLiteral("a\tb");
        QTest::newRow("carriage return") << QStringLiteral("a\rb");
        QTest::newRow("NUL and escape") << QStringLiteral("a") + QChar(0) + QChar(0x1b) + QStringLiteral("[31mb");
        QTest::newRow("DEL and NEL") << QStringLiteral("a") + QChar(0x7f) + QChar(0x85) + QStringLiteral("b");
        QTest::newRow("line and paragraph separators") << QStringLiteral("a") + QChar(0x2028) + QChar(0x2029) + u'b';
        QTest::newRow("right-to-left override") << QStringLiteral("a") + QChar(0x202e) + QStringLiteral("gpj.exe");
        // Text that already looks like escapes, with a backslash at its very end. It comes back
        // unchanged only if the backslash is itself escaped on writing.
        QTest::newRow("escapes as text") << QStringLiteral("a\\n\\t\\u000a\\\\b\\");
        QTest::newRow("letters beyond ASCII") << QStringLiteral("Grüße, 東京, ") + QString::fromUcs4(U"\U0001F600");
        QTest::newRow("markup") << QStringLiteral("<b>fett</b> &amp;");
    }
    void outsideTextStaysInItsField() {
        QFETCH(QString, text);
        const auto history = makeHistory(m_path);

        history->append({Noon, text, text, text});

        const QByteArray bytes = fileBytes(m_path);
        QCOMPARE(bytes.count('\n'), 1);
        // Five tabs part the six fields: time, host, address, result, kind and end mark. One more
        // would mean that a tab from the text got through.
        QCOMPARE(bytes.count('\t'), 5);
        // Only the newline at the end is left out of the check. The cast is needed because char
        // may be signed, and the bytes of letters beyond ASCII would then count as less than 0x20.
        for (const char c : bytes.chopped(1))
            QVERIFY2(c == '\t' || (uchar(c) >= 0x20 && c != 0x7f), bytes.constData());
        QCOMPARE(history->entries(), QList<Entry>({{Noon, text, text, text}}));
    }

    void longFieldsShortened() {
        const auto history = makeHistory(m_path);
        // Made of line breaks, so each character that is kept needs two bytes in the file: the
        // limit applies to the text, not to its escaped form.
        const QString longText(100000, u'\n');
        history->append({Noon, longText, longText, longText});
        const Entry entry = history->entries().value(0);
        QCOMPARE(entry.host.size(), UpdateHistory::FieldLength);
        // The ellipsis shows that something was cut off. It belongs to the permitted length and
        // does not come on top of it.
        QVERIFY(entry.result.endsWith(QChar(0x2026)));
        // Three fields of FieldLength characters at two bytes each make six times that length; the
        // bound of eight times leaves room for the ellipsis, and 100 bytes for the rest of the
        // line.
        QVERIFY(QFileInfo(m_path).size() < 4 * 2 * UpdateHistory::FieldLength + 100);
    }

    void newFileAndFoldersOwnerOnly() {
        // Whatever the umask lets through, the history is the user's alone.
        const mode_t savedMask = ::umask(0);
        // The mask belongs to the whole process, so it must be put back even when a check fails,
        // or later tests would create their files with other modes.
        const auto restoreMask = qScopeGuard([savedMask] { ::umask(savedMask); });
        const auto history = makeHistory(m_path);

        history->append({Noon, QStringLiteral("home.example"), AddressA, QStringLiteral("x")});

        QCOMPARE(modeOf(m_path), mode_t(0600));
        QCOMPARE(modeOf(m_dir->filePath("state/brimora-client")), mode_t(0700));
        // The upper folder was created by the same append() and has to be owner-only too, not just
        // the innermost one.
        QCOMPARE(modeOf(m_dir->filePath("state")), mode_t(0700));
    }

    // The file is ours alone: one of ours that others may read is made owner-only; the folder, which others
    // cannot write into, keeps its mode.
    void ownFileMadeOwnerOnly_data() {
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<int>("fileMode");
        QTest::newRow("0755 folder, 0644 file") << 0755 << 0644;
        QTest::newRow("0750 folder, 0640 file") << 0750 << 0640;
        QTest::newRow("0700 folder, 0600 file") << 0700 << 0600;
    }
    void ownFileMadeOwnerOnly() {
        QFETCH(int, folderMode);
        QFETCH(int, fileMode);
        const QString folder = QFileInfo(m_path).path();
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeFile(m_path, lineOf("h", "a", "alt")));
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(folderMode)), 0);
        QCOMPARE(::chmod(QFile::encodeName(m_path).constData(), mode_t(fileMode)), 0);
        const auto history = makeHistory(m_path);
        QSignalSpy notWritten(history.get(), &UpdateHistory::notWritten);

        history->append({Noon, QStringLiteral("h"), QStringLiteral("a"), QStringLiteral("neu")});

        QCOMPARE(history->entries().size(), 2);
        // The line is accepted and the file's mode narrowed at the same time, for example from
        // 0644 to 0600, while a folder with 0755 stays at 0755.
        QCOMPARE(modeOf(m_path), mode_t(0600));
        QCOMPARE(modeOf(folder), mode_t(folderMode));
        QCOMPARE(notWritten.size(), 0);
    }

    // A folder or file that another user owns or may write to is never written to nor changed, and read as
    // empty: it could hand our lines to them or show lines we never wrote. Told once.
    void sharedPlaceRefused_data() {
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<bool>("foreignFolder");
        QTest::addColumn<bool>("foreignFile");
        QTest::addColumn<QString>("named"); // "folder" or "file": what the message names

        // Folder and file are both open to others here, and the message has to name the folder.
        QTest::newRow("0777 folder, 0666 file") << 0777 << 0666 << false << false << "folder";
        QTest::newRow("0777 folder, 0600 file") << 0777 << 0600 << false << false << "folder";
        // The sticky bit keeps others from removing files that are not theirs, but they can still
        // create new ones, so the folder is refused like one without the bit.
        QTest::newRow("sticky 01777 folder") << 01777 << 0600 << false << false << "folder";
        QTest::newRow("group-writable folder") << 0770 << 0600 << false << false << "folder";
        QTest::newRow("file writable by all") << 0700 << 0666 << false << false << "file";
        // The group may write but not read. It is the right to write that counts, unlike the 0640
        // file in ownFileMadeOwnerOnly_data(), which is accepted.
        QTest::newRow("file writable by the group") << 0700 << 0620 << false << false << "file";
        QTest::newRow("folder of another user") << 0755 << 0600 << true << false << "folder";
        QTest::newRow("file of another user") << 0700 << 0644 << false << true << "file";
    }
    void sharedPlaceRefused() {
        QFETCH(int, folderMode);
        QFETCH(int, fileMode);
        QFETCH(bool, foreignFolder);
        QFETCH(bool, foreignFile);
        QFETCH(QString, named);
        // Only the superuser can give a file away; as root it could write there, which is what is tested.
        if ((foreignFolder || foreignFile) && ::geteuid() != 0)
            QSKIP("only the superuser can hand a file to another user");
        // The rows that use this run as the superuser, so an id other than 0 is enough to make the
        // folder or file someone else's.
        constexpr uid_t Other = 65534;
        const QString folder = QFileInfo(m_path).path();
        const QByteArray folderName = QFile::encodeName(folder);
        const QByteArray fileName = QFile::encodeName(m_path);
        QVERIFY(QDir().mkpath(folder));
        const QByteArray old = lineOf("h", "a", "fremd");
        QVERIFY(writeFile(m_path, old));
        QCOMPARE(::chmod(folderName.constData(), mode_t(folderMode)), 0);
        QCOMPARE(::chmod(fileName.constData(), mode_t(fileMode)), 0);
        if (foreignFolder)
            QCOMPARE(::chown(folderName.constData(), Other, Other), 0);
        if (foreignFile)
            QCOMPARE(::chown(fileName.constData(), Other, Other), 0);
        // Turns any Qt warning during this row into a failure, so a refusal cannot go unnoticed
        // into the program's messages.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        const auto history = makeHistory(m_path);
        QSignalSpy notWritten(history.get(), &UpdateHistory::notWritten);
        QSignalSpy appended(history.get(), &UpdateHistory::appended);
        ErrorOutput errors;

        history->append({Noon, QStringLiteral("home.example"), AddressA, QStringLiteral("neu")});
        // The second line is refused as well, but must not bring a second message: one signal is
        // expected for the two calls.
        history->append({Noon, QStringLiteral("home.example"), AddressB, QStringLiteral("neu")});

        // text() ends the capture, so it is read before the other checks and standard error is
        // back to normal for them.
        QCOMPARE(errors.text(), QByteArray());
        QCOMPARE(fileBytes(m_path), old);
        QCOMPARE(modeOf(m_path), mode_t(fileMode));
        QCOMPARE(modeOf(folder), mode_t(folderMode));
        QCOMPARE(appended.size(), 0);
        // The file does hold a readable line, yet nothing is shown, since others could have
        // written it.
        QCOMPARE(history->entries(), QList<Entry>());
        QCOMPARE(notWritten.size(), 1);
        const QString message = notWritten.first().first().toString();
        QVERIFY2(message.startsWith(QStringLiteral("Der Verlauf wird nicht gespeichert: ")), qPrintable(message));
        QVERIFY2(message.contains(named == u"folder" ? folder : m_path), qPrintable(message));
        QVERIFY2(message.contains(QStringLiteral("Bitte")), qPrintable(message));
    }

    // Where the history cannot or may not be written, nothing is, the program goes on and notWritten() says
    // so once, in German, with what to do; nothing goes to standard error.
    void refusedAndToldOnce_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link to a file") << "link";
        QTest::newRow("dangling link") << "dangling";
        QTest::newRow("folder") << "folder";
        QTest::newRow("pipe") << "pipe";
        QTest::newRow("folder not writable") << "read-only folder";
        QTest::newRow("file not writable") << "read-only file";
        QTest::newRow("a file where the folder belongs") << "file as folder";
    }
    void refusedAndToldOnce() {
        QFETCH(QString, kind);
        // For the superuser the mode bits do not stop a write, so these two rows would see the
        // line accepted.
        if (kind.startsWith(u"read-only") && ::geteuid() == 0)
            QSKIP("the superuser writes everywhere");
        const QString folder = QFileInfo(m_path).path();
        // Lies outside the history's folder, so a write through the link would show up in a file
        // that has nothing to do with the log.
        const QString target = m_dir->filePath(QStringLiteral("target"));
        QVERIFY(writeFile(target, "fremd\n"));
        const QByteArray path = QFile::encodeName(m_path);
        // Here "brimora-client" itself is a plain file, so the folder for the history can be
        // neither created nor entered.
        if (kind == u"file as folder") {
            QVERIFY(QDir().mkpath(m_dir->filePath("state")));
            QVERIFY(writeFile(folder, "keine Ordner\n"));
        } else {
            QVERIFY(QDir().mkpath(folder));
        }
        // Sets up the one obstacle of this row. The dangling link matters because creating a file
        // through it would make the target, and the pipe because opening one without a reader can
        // block, while append() has to come back.
        if (kind == u"link")
            QCOMPARE(::symlink(QFile::encodeName(target).constData(), path.constData()), 0);
        else if (kind == u"dangling")
            QCOMPARE(::symlink(QFile::encodeName(target + ".neu").constData(), path.constData()), 0);
        else if (kind == u"folder")
            QVERIFY(QDir().mkdir(m_path));
        else if (kind == u"pipe")
            QCOMPARE(::mkfifo(path.constData(), 0600), 0);
        else if (kind == u"read-only folder")
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0500), 0);
        else if (kind == u"read-only file")
            QVERIFY(writeFile(m_path, lineOf("h", "a", "alt")) && ::chmod(path.constData(), 0400) == 0);
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        const auto history = makeHistory(m_path);
        QSignalSpy appended(history.get(), &UpdateHistory::appended);
        QSignalSpy notWritten(history.get(), &UpdateHistory::notWritten);
        ErrorOutput errors;

        history->append({Noon, QStringLiteral("home.example"), AddressA, QStringLiteral("neu")});
        history->append({Noon, QStringLiteral("home.example"), AddressB, QStringLiteral("neu")});
        const QList<Entry> entries = history->entries();

        QCOMPARE(errors.text(), QByteArray());
        QCOMPARE(appended.size(), 0);
        QCOMPARE(notWritten.size(), 1);
        const QString message = notWritten.first().first().toString();
        QVERIFY2(message.startsWith(QStringLiteral("Der Verlauf wird nicht gespeichert: ")) &&
                     message.contains(QStringLiteral("Bitte")),
                 qPrintable(message));
        QCOMPARE(fileBytes(target), QByteArray("fremd\n"));
        // No file may have appeared at the place the dangling link points to.
        QVERIFY(!QFileInfo::exists(target + ".neu"));
        // A file with mode 0400 cannot be written but can still be read, so its old line is shown.
        // The other rows offer no file that may be read.
        QCOMPARE(entries.size(), kind == u"read-only file" ? 1 : 0);
        // The link must be neither followed nor replaced by a file of the history's own.
        if (kind == u"link")
            QVERIFY(QFileInfo(m_path).isSymLink());
    }

    // While another client holds the file, a line waits in memory, append() returns at once, and the lines
    // go in, in order, soon after the file is free; a line written meanwhile by the holder stays.
    void heldFileWaits() {
        QVERIFY(QDir().mkpath(QFileInfo(m_path).path()));
        const QByteArray first = lineOf("h", "a", "erste");
        QVERIFY(writeFile(m_path, first));
        const auto history = makeHistory(m_path);
        QSignalSpy appended(history.get(), &UpdateHistory::appended);
        // flock() belongs to the opened file and not to the process, so a lock on this descriptor
        // keeps the history out even within one program. O_APPEND puts the later write at the end
        // of the file.
        const int holder = ::open(QFile::encodeName(m_path).constData(), O_RDWR | O_APPEND | O_CLOEXEC);
        QVERIFY(holder >= 0);
        const auto closeHolder = qScopeGuard([holder] { ::close(holder); });
        QCOMPARE(::flock(holder, LOCK_EX), 0);

        QElapsedTimer took;
        took.start();
        history->append({Noon, QStringLiteral("h"), QStringLiteral("a"), QStringLiteral("zweite")});
        history->append({Noon, QStringLiteral("h"), QStringLiteral("a"), QStringLiteral("dritte")});
        QVERIFY(took.elapsed() < 1000);
        QCOMPARE(history->waitingLines(), 2);
        // Lets the event loop run, so that attempts to write the waiting lines can take place
        // while the lock is still held; the file must not have changed afterwards.
        QTest::qWait(50);
        QCOMPARE(fileBytes(m_path), first);
        const QByteArray theirs = lineOf("h", "a", "fremde");
        // Written while the lock is held, so it has to come before the waiting lines, and they
        // must not overwrite it.
        QCOMPARE(::write(holder, theirs.constData(), size_t(theirs.size())), ssize_t(theirs.size()));
        QCOMPARE(::flock(holder, LOCK_UN), 0);

        QTRY_COMPARE_WITH_TIMEOUT(history->waitingLines(), 0, 5000);
        QCOMPARE(fileBytes(m_path), first + theirs + lineOf("h", "a", "zweite") + lineOf("h", "a", "dritte"));
        // Both waiting lines go in together and are announced by one signal, not by one for each
        // line.
        QCOMPARE(appended.size(), 1);
    }

    // Two clients append to one file while each trims it: no line is lost and no empty one appears. Each
    // writer checks after every line that its own lines in the file run without a gap.
    void twoWritersLoseNoLine() {
        // A line here takes at most 60 bytes, so about 68 of them fill the file. With 3000 lines
        // from two writers it is trimmed many times over, which is when lines could get lost.
        constexpr qint64 Limit = 4096;
        constexpr int Lines = 1500;
        QVERIFY(QDir().mkpath(QFileInfo(m_path).path()));
        // Runs in a thread of its own and creates its history there, so the object's events are
        // handled in that thread. Each writer has its own list of faults, which the test reads
        // after the thread has ended.
        const auto write = [this](int writer, QStringList *faults) {
            UpdateHistory history(m_path, m_clock);
            history.setSizeLimit(Limit);
            const QString host = QStringLiteral("writer-%1").arg(writer);
            const auto check = [&](int last) {
                // Newest first: this writer's numbers must count down by one each, from `last`.
                int expected = last;
                // Lines of the other writer are passed over. Older lines lost to trimming do no
                // harm, because the count simply ends sooner; a number missing in between is a
                // fault.
                for (const Entry &entry : history.entries()) {
                    if (entry.host != host)
                        continue;
                    // Ends the check at the first wrong number, since all those after it would be
                    // wrong as well. A result that is no number gives 0 and is reported too.
                    if (entry.result.toInt() != expected)
                        return faults->append(QStringLiteral("%1: %2 found where %3 belongs")
                                                  .arg(host, entry.result, QString::number(expected)));
                    --expected;
                }
            };
            for (int n = 1; n <= Lines && faults->size() < 5; ++n) {
                history.append({Noon, host, AddressA, QString::number(n)});
                // A line that met a lock is written later from the event loop. This thread runs
                // none of its own, so the waiting lines need this call to get on.
                QCoreApplication::processEvents();
                // While lines are waiting, line n is not in the file yet and the count could not
                // begin at n, so the check is left for a later round.
                if (history.waitingLines() == 0)
                    check(n);
            }
            // After the last append nothing new pushes the waiting lines on. They get up to ten
            // seconds, and what is left then is noted as a fault.
            QDeadlineTimer deadline(10000);
            while (history.waitingLines() > 0 && !deadline.hasExpired()) {
                QThread::msleep(5);
                QCoreApplication::processEvents();
            }
            if (history.waitingLines() > 0)
                faults->append(host + QStringLiteral(": lines still waiting"));
            check(Lines);
        };
        QStringList faultsOne;
        QStringList faultsTwo;
        std::unique_ptr<QThread> one(QThread::create(write, 1, &faultsOne));
        std::unique_ptr<QThread> two(QThread::create(write, 2, &faultsTwo));
        one->start();
        two->start();
        QVERIFY(one->wait(60000) && two->wait(60000));

        QCOMPARE(faultsOne, QStringList());
        QCOMPARE(faultsTwo, QStringList());
        const QByteArray bytes = fileBytes(m_path);
        // The small limit holds at the end whichever writer came last, because both were given the
        // same one.
        QVERIFY(bytes.size() <= Limit);
        QVERIFY(!bytes.startsWith('\n') && !bytes.contains("\n\n") && bytes.endsWith('\n'));
        const auto history = makeHistory(m_path);
        history->setSizeLimit(Limit);
        const QList<Entry> entries = history->entries();
        // Each newline must belong to a readable entry. A line mixed from both writers would be
        // skipped on reading and the numbers would differ.
        QCOMPARE(entries.size(), bytes.count('\n'));
        // The last line written is there, whichever writer ended last.
        QCOMPARE(entries.value(0).result, QString::number(Lines));
        QCOMPARE(QDir(QFileInfo(m_path).path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{"history"});
    }

    // The temporary files of trims killed midway are removed at the first line of a run; files that are not
    // ours, or whose writer may still be at work, stay.
    void trimLeftoversRemoved_data() {
        QTest::addColumn<QString>("name"); // %1: a process that has ended, %2: this one
        QTest::addColumn<int>("ageSeconds");
        QTest::addColumn<bool>("foreign");
        QTest::addColumn<bool>("removed");

        // With the process gone, no one can still be working on the file, so it goes at once
        // whatever its age.
        QTest::newRow("writer gone") << "history.trim-%1-Ab3dE9" << 0 << false << true;
        // The process exists, but no trim takes two minutes. Numbers of processes are used again,
        // so a living one does not prove that it is the writer.
        QTest::newRow("writer alive, old") << "history.trim-%2-Ab3dE9" << 120 << false << true;
        QTest::newRow("writer alive, fresh") << "history.trim-%2-Ab3dE9" << 0 << false << false;
        QTest::newRow("another user's") << "history.trim-%1-Ab3dE9" << 120 << true << false;
        QTest::newRow("another file's") << "notes.trim-%1-Ab3dE9" << 120 << false << false;
        // The names from here on resemble a temporary file but do not have its exact form of
        // process number and random ending, so they may be someone's own files and stay.
        QTest::newRow("no process id") << "history.trim-backup" << 120 << false << false;
        QTest::newRow("longer name") << "history.trim-%1-Ab3dE9.txt" << 120 << false << false;
        QTest::newRow("a copy") << "history.bak" << 120 << false << false;
    }
    void trimLeftoversRemoved() {
        QFETCH(QString, name);
        QFETCH(int, ageSeconds);
        QFETCH(bool, foreign);
        QFETCH(bool, removed);
        if (foreign && ::geteuid() != 0)
            QSKIP("only the superuser can hand a file to another user");
        // Gives the number of a process that has surely existed and ended. _exit() leaves the
        // child without running the exit handlers or flushing the buffers it shares with the test.
        const pid_t ended = ::fork();
        if (ended == 0)
            ::_exit(0);
        QVERIFY(ended > 0);
        // Until it has been waited for, an ended process still holds its number and would look
        // alive to the history.
        QCOMPARE(::waitpid(ended, nullptr, 0), ended);
        const QString folder = QFileInfo(m_path).path();
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(writeFile(m_path, lineOf("h", "a", "alt")));
        // Replaced by hand because arg() fills the lowest marker first: a name with just "%2"
        // would get the ended process's number.
        const QString leftover = folder + u'/' +
                                 QString(name)
                                     .replace(QStringLiteral("%1"), QString::number(ended))
                                     .replace(QStringLiteral("%2"), QString::number(::getpid()));
        QVERIFY(writeFile(leftover, numberedLines(1000)));
        const QByteArray leftoverName = QFile::encodeName(leftover);
        if (foreign)
            QCOMPARE(::chown(leftoverName.constData(), 65534, 65534), 0);
        QFile aged(leftover);
        QVERIFY(aged.open(QIODevice::ReadWrite));
        // Set after the content was written, as writing would make the file new again. The
        // leftover's age is judged by this time.
        QVERIFY(aged.setFileTime(QDateTime::currentDateTime().addSecs(-ageSeconds), QFileDevice::FileModificationTime));
        aged.close();
        const auto history = makeHistory(m_path);

        // The leftovers are cleared along with the first line of this object; creating the history
        // alone is not what the test relies on.
        history->append({Noon, QStringLiteral("h"), QStringLiteral("a"), QStringLiteral("neu")});

        QCOMPARE(QFileInfo::exists(leftover), !removed);
        QCOMPARE(history->entries().size(), 2);
    }

    // A full disk: what got written of the line is taken back, and the next line is whole.
    void shortWriteTakenBack() {
        QVERIFY(QDir().mkpath(QFileInfo(m_path).path()));
        const QByteArray first = lineOf("h", "a", "erste");
        QVERIFY(writeFile(m_path, first));
        const auto history = makeHistory(m_path);
        QSignalSpy appended(history.get(), &UpdateHistory::appended);

        // Writes past the size limit stop short, as on a full disk; without the signal, which would end us.
        const auto savedAction = std::signal(SIGXFSZ, SIG_IGN);
        rlimit saved{};
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        rlimit small = saved;
        // Ten bytes of the new line still fit, so the write stops midway instead of failing
        // outright. Only the soft limit is lowered, so it can be raised again below without
        // special rights.
        small.rlim_cur = rlim_t(first.size() + 10);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        history->append({Noon, QStringLiteral("h"), QStringLiteral("a"), QStringLiteral("zu lang für den Platz")});
        // Put back before the checks: a failing QCOMPARE leaves the function, and later tests
        // would keep the small limit.
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &saved), 0);
        std::signal(SIGXFSZ, savedAction);

        QCOMPARE(fileBytes(m_path), first);
        QCOMPARE(appended.size(), 0);
        history->append({Noon, QStringLiteral("h"), QStringLiteral("a"), QStringLiteral("danach")});
        // No newline stands between the two lines, which it would if a remnant had been left at
        // the end of the file.
        QCOMPARE(fileBytes(m_path), first + lineOf("h", "a", "danach"));
        QCOMPARE(appended.size(), 1);
    }

    // A cycle against the service with a known password: neither the password nor any form of it that
    // travels reaches the file, on success, refusal or failure.
    void neverThePassword() {
        ServiceFolder folder;
        QVERIFY(folder.ready());
        // Holds characters that change in a URL, so its percent-encoded form differs from the
        // plain one and the two can be looked for separately.
        const QString password = QStringLiteral("Kw9#Zp&Geheim");
        QByteArray lines = ServiceFolder::savedSetup();
        // The saved setup comes with a scrambled password of its own. It is swapped for the one
        // chosen here, so the test knows exactly which forms to search for.
        lines.replace(ServiceFolder::PasswordScrambled, scramble(password).toLatin1());
        QVERIFY(folder.writeSettings(lines));
        UpdateCycle cycle(5s);
        const auto history = makeHistory(m_path);
        history->follow(cycle);
        const auto settle = [&cycle] {
            return QTest::qWaitFor([&cycle] { return !cycle.isBusy(); });
        };

        // The first step gives two lines, the address found and the update accepted. The two
        // forced updates find the same address, so each adds just one line.
        cycle.start();
        QVERIFY(settle());
        folder.service.setReply(QStringLiteral("/update.php"), "NOK");
        cycle.forceUpdate();
        QVERIFY(settle());
        // The reply breaks off, so there is neither acceptance nor refusal. This takes the path of
        // a failed request, whose text begins with "Fehler".
        folder.service.setBehaviour(QStringLiteral("/update.php"), FakeService::Behaviour::CloseMidReply);
        cycle.forceUpdate();
        QVERIFY(settle());
        // Now the address query fails in place of the update. No address is known, so the fifth
        // line has an empty address field and no update is sent after it.
        folder.service.setReply(QStringLiteral("/ip.php"), "", 500);
        cycle.earlyTick();
        QVERIFY(settle());

        const QStringList written = fileOrder(*history);
        // A fixed number of lines shows that each of the steps did reach the log; otherwise the
        // search for the password could pass on a log that lacks them.
        QCOMPARE(written.size(), 5);
        QCOMPARE(written[0], "home.example|" + AddressA + "|Adresse erkannt");
        QCOMPARE(written[1], "home.example|" + AddressA + "|IP-Update erfolgreich");
        QCOMPARE(written[2], "home.example|" + AddressA + "|IP-Update fehlgeschlagen");
        QVERIFY2(written[3].startsWith("home.example|" + AddressA + "|Fehler "), qPrintable(written[3]));
        // The service answered with an error status: a failed query, not a missing connection.
        QVERIFY2(written[4].startsWith("home.example||Adressabfrage fehlgeschlagen: Der Dienst meldet HTTP-Status 500"),
                 qPrintable(written[4]));
        const QByteArray bytes = fileBytes(m_path);
        // Not printed: it holds the password.
        QVERIFY(!bytes.contains(password.toUtf8()));
        QVERIFY(!bytes.contains(QUrl::toPercentEncoding(password)));
        QVERIFY(!bytes.contains(scramble(password).toLatin1()));
        // The first characters alone. They look the same in plain and in percent-encoded form, so
        // this also finds a password that was cut short or partly encoded.
        QVERIFY(!bytes.contains("Kw9"));
    }
};

// Supplies the application object without a display. The waiting lines and the cycle's requests
// need its event loop.
QTEST_GUILESS_MAIN(TestUpdateHistory)
#include "tst_updatehistory.moc"

/*
 * Exercises the settings file from both ends: tests put bytes, links or folders at one path, run
 * the two window readers or a save against it, and compare the values, the refusal text and the
 * bytes left on disk. Readers return optionals, so a file that was not taken over differs from one
 * that merely lacks a key. A save reports trouble by throwing, which is turned into a text for
 * comparison. The folder is emptied before every test row, so rows do not depend on each other.
 * The later tests cover where the file is looked for and how a long-lived reader notices changes.
 */
#include "Failure.h"
#include "IniStore.h"
#include "SampleSetup.h"
#include "Settings.h"
#include "SettingsLocation.h"
#include "TestFiles.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace brimora;
using namespace Qt::StringLiterals;

// The private slots are the tests; a slot with the suffix _data supplies the rows for its
// namesake, and init runs before each row.
class TestSettings : public QObject {
    Q_OBJECT

private:
    // One folder serves the whole run; init empties it and the destructor removes it at the end.
    QTemporaryDir m_dir;
    // The settings file's path in m_dir, set by init. Nothing exists there until a test creates
    // it.
    QString m_path;

    // Runs the save and returns its failure message, or a null text when it succeeded.
    static QString saveFailure(const QString &path, const SetupToSave &setup) {
        // No password place is passed, so the default applies, which writes the scrambled password
        // as SampleSetupBytes shows.
        return failureOf([&] { writeSetup(path, setup); });
    }
    // Checks that the optionals have no value at all. A file that was read but lacks the keys
    // gives optionals holding an empty text, which would fail here. A failed check leaves only
    // this helper; the calling test goes on, already marked as failed.
    static void verifyNothingRead(const QString &path) {
        const MainWindowSettings main = readMainWindowSettings(path);
        QVERIFY(!main.user && !main.password && !main.host && !main.timerPeriodMs && !main.settingsFlag);
        const SetupWindowSettings setup = readSetupWindowSettings(path);
        QVERIFY(!setup.user && !setup.password && !setup.host && !setup.interval && !setup.settingsFlag);
    }

private Q_SLOTS:
    // The folder is removed and made again under the same name, because a row may leave a
    // directory, a link or a file at m_path that would change the next row's outcome.
    void init() {
        QVERIFY(m_dir.isValid());
        QDir(m_dir.path()).removeRecursively();
        QVERIFY(QDir().mkpath(m_dir.path()));
        m_path = m_dir.filePath(u"Settings.cfg"_s);
    }

    // Each row gives raw file bytes and what both windows make of them. The password, user, host
    // and flag are shared; the interval appears twice, as milliseconds for the main window's timer
    // and as text for the setup window.
    void readers_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("host");
        QTest::addColumn<quint32>("periodMs");
        QTest::addColumn<QString>("intervalText");
        QTest::addColumn<QString>("flag");

        // 15 minutes are 15 * 60000 = 900000 ms. The name holds an umlaut, so the row also covers
        // decoding.
        QTest::newRow("saved setup") << SampleSetupBytes << u"Jürgen"_s << u"geheim"_s << u"haus.example.org"_s
                                     << quint32(900000) << u"15"_s << u"Ja"_s;
        // The file was read, so the values are present but empty, and the missing interval counts
        // as 1 minute.
        QTest::newRow("no Brimora section") << QByteArray("[Other]\nBenutzername=x\n") << QString() << QString()
                                            << QString() << quint32(60000) << u"1"_s << QString();
        // Only a service address, as a pre-configured deployment has: no saved setup for either window.
        QTest::newRow("section without flag")
            << QByteArray("[Brimora]\nDienstadresse=https://example.org\n") << QString() << QString() << QString()
            << quint32(60000) << u"1"_s << QString();
        // Section and key names match in any case, blanks around key and value go, and only the
        // first equals sign divides them, so a=b stays whole.
        QTest::newRow("keys in other case, blanks, equals in values")
            << QByteArray("[brimora]\r\n BENUTZERNAME = a=b \r\nhostname=h=1\r\neinstellungen=Nein\r\n") << u"a=b"_s
            << QString() << u"h=1"_s << quint32(60000) << u"1"_s << u"Nein"_s;
        QTest::newRow("empty password") << QByteArray("[Brimora]\nPasswort=\n") << QString() << QString() << QString()
                                        << quint32(60000) << u"1"_s << QString();
        // 6A and 68 give g and e; the fifth digit has no partner and is dropped.
        QTest::newRow("odd-length password loses last")
            << QByteArray("[Brimora]\nPasswort=6A686\n") << QString() << u"ge"_s << QString() << quint32(60000)
            << u"1"_s << QString();
        // 1 - 3 wraps around in 16 bits to 0xFFFE; a damaged password is read as it comes and does
        // not refuse the file.
        QTest::newRow("pair below offset")
            << QByteArray("[Brimora]\nPasswort=01\n") << QString() << QString(QChar(0xFFFE)) << QString()
            << quint32(60000) << u"1"_s << QString();
        // An interval that is no number falls back to 1 minute when reading, whereas a save
        // refuses such a text, see refusedSaveWritesNothing.
        QTest::newRow("interval letters") << QByteArray("[Brimora]\nUpdateIntervall=zehn\n") << QString() << QString()
                                          << QString() << quint32(60000) << u"1"_s << QString();
        QTest::newRow("interval empty") << QByteArray("[Brimora]\nUpdateIntervall=\n") << QString() << QString()
                                        << QString() << quint32(60000) << u"1"_s << QString();
        // Hex 1E is 30, so the timer gets 30 * 60000 = 1800000 ms and the setup window shows the
        // number in decimal, not the text as it was stored.
        QTest::newRow("interval 0x1E") << QByteArray("[Brimora]\nUpdateIntervall=0x1E\n") << QString() << QString()
                                       << QString() << quint32(1800000) << u"30"_s << QString();
        // The dollar sign is a second prefix for hex and must give the same result as 0x.
        QTest::newRow("interval $1E") << QByteArray("[Brimora]\nUpdateIntervall=$1E\n") << QString() << QString()
                                      << QString() << quint32(1800000) << u"30"_s << QString();
        // Zero is kept as a period of 0 ms and is not raised to one minute, unlike the negative
        // number in the next row.
        QTest::newRow("interval zero") << QByteArray("[Brimora]\nUpdateIntervall=0\n") << QString() << QString()
                                       << QString() << quint32(0) << u"0"_s << QString();
        // The timer is held to 1 to 60 minutes; the setup window's field shows the number as it is stored.
        QTest::newRow("interval negative") << QByteArray("[Brimora]\nUpdateIntervall=-1\n") << QString() << QString()
                                           << QString() << quint32(60000) << u"-1"_s << QString();
        // Only the timer is cut to 60 minutes; a setup window opened on this file still shows 61.
        QTest::newRow("interval 61") << QByteArray("[Brimora]\nUpdateIntervall=61\n") << QString() << QString()
                                     << QString() << quint32(3600000) << u"61"_s << QString();
        // 71583 * 60000 is 4294980000, which is 12704 more than 32 bits hold. A product taken
        // before the limit would wrap to a period of about 13 seconds; the limit has to come out
        // instead.
        QTest::newRow("product beyond 32 bits")
            << QByteArray("[Brimora]\nUpdateIntervall=71583\n") << QString() << QString() << QString()
            << quint32(3600000) << u"71583"_s << QString();
        // The lowest 32-bit number still parses, so the setup window shows it in full while the
        // timer is raised to one minute.
        QTest::newRow("smallest interval") << QByteArray("[Brimora]\nUpdateIntervall=-2147483648\n") << QString()
                                           << QString() << QString() << quint32(60000) << u"-2147483648"_s << QString();
    }
    // Both readers run on the same file, so a rule changed for one window only shows up as a
    // difference here.
    void readers() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, host);
        QFETCH(quint32, periodMs);
        QFETCH(QString, intervalText);
        QFETCH(QString, flag);
        QVERIFY(writeFile(m_path, bytes));

        const MainWindowSettings main = readMainWindowSettings(m_path);
        // Wrapping the expected value in an optional makes a missing value fail, even where the
        // expected text is empty.
        QCOMPARE(main.user, std::optional(user));
        // A fixed message is used so that a failure does not print the password.
        QVERIFY2(main.password == std::optional(password), "main window password differs");
        QCOMPARE(main.host, std::optional(host));
        QCOMPARE(main.timerPeriodMs, std::optional(periodMs));
        QCOMPARE(main.settingsFlag, std::optional(flag));

        const SetupWindowSettings setup = readSetupWindowSettings(m_path);
        QCOMPARE(setup.user, std::optional(user));
        QVERIFY2(setup.password == std::optional(password), "setup window password differs");
        QCOMPARE(setup.host, std::optional(host));
        // The setup window's interval is a text made from the parsed number, so it is compared
        // with intervalText and not with the period.
        QCOMPARE(setup.interval, std::optional(intervalText));
        QCOMPARE(setup.settingsFlag, std::optional(flag));

        // Reading never rewrites the file.
        QCOMPARE(fileBytes(m_path), bytes);
    }

    // Rows where no setup can be taken from the path, for four different reasons; the readers must
    // answer all of them with missing values and without throwing.
    void readersFindNothing_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("no file") << u"none"_s;
        QTest::newRow("directory named Settings.cfg") << u"directory"_s;
        QTest::newRow("dangling link") << u"dangling"_s;
        QTest::newRow("file that is no text") << u"binary"_s;
    }
    void readersFindNothing() {
        QFETCH(QString, kind);
        // The kind "none" matches no branch and leaves m_path free. The dangling link points to a
        // name that is not created, and the binary file holds C0 AF, which is no valid UTF-8
        // although the section and key around it are well formed.
        if (kind == u"directory")
            QVERIFY(QDir().mkdir(m_path));
        else if (kind == u"dangling")
            QVERIFY(QFile::link(m_dir.filePath(u"missing.cfg"_s), m_path));
        else if (kind == u"binary")
            QVERIFY(writeFile(m_path, QByteArray("[Brimora]\nBenutzername=\xC0\xAF\n")));
        verifyNothingRead(m_path);
    }

    // A file past the size limit is neither read nor written over, however large it is; the update cycle's
    // reader says why, the setup window's stays silent, and a save is refused with the same words.
    void oversizedFile_data() {
        // The column is qint64, and a cell has to have exactly its column's type; that is why the
        // larger sizes are cast before they are multiplied or shifted.
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("refused");
        // The limit itself still belongs to the readable sizes; the refusal starts one byte later,
        // as the next row checks.
        QTest::newRow("at the limit") << MaxSettingsFileBytes << false;
        QTest::newRow("one byte more") << MaxSettingsFileBytes + 1 << true;
        QTest::newRow("100 MB") << qint64(100) * 1000 * 1000 << true;
        QTest::newRow("1 GB, sparse") << (qint64(1) << 30) << true;
    }
    void oversizedFile() {
        QFETCH(qint64, size);
        QFETCH(bool, refused);
        // The setup first, then empty lines: the limit counts bytes, whatever they hold. Past the setup the
        // file is a hole that reads as zero bytes, which no reader gets to.
        QVERIFY(writeFile(m_path, SampleSetupBytes + QByteArray(4096, '\n')));
        QFile file(m_path);
        // Growing the file this way writes no data, so even the 1 GB row takes little time and
        // disk space on a file system with sparse files.
        QVERIFY(file.resize(size));
        // Taken after the resize, which changes the time itself; from here on nothing in the test
        // may touch the file.
        const qint64 before = QFileInfo(m_path).lastModified().toMSecsSinceEpoch();

        const MainWindowSettings main = readMainWindowSettings(m_path);
        const QString message = u"Die Einstellungsdatei %1 ist größer als 64 KiB und wird weder gelesen noch "
                                "überschrieben. Eine Einstellungsdatei ist gewöhnlich kleiner als 1 KiB: Bitte prüfen "
                                "Sie die Datei und verkleinern, verschieben oder löschen Sie sie."_s.arg(m_path);
        // At the limit the setup at the start of the file must be read normally. The remaining
        // checks are about a refusal, so the row ends here.
        if (!refused) {
            QCOMPARE(main.refusal, std::nullopt);
            QCOMPARE(main.host, std::optional(u"haus.example.org"_s));
            return;
        }
        QCOMPARE(main.refusal, std::optional(message));
        // The file begins with a complete, valid setup, so a reader that took just the first part
        // of it would be caught here.
        verifyNothingRead(m_path);
        // The save must look at the size of the existing file before it replaces it, and must give
        // the text the update cycle shows.
        QCOMPARE(saveFailure(m_path, SampleSetup), message);
        // Size and time are compared instead of the content, which would mean loading up to 1 GB.
        QCOMPARE(QFileInfo(m_path).size(), size);
        QCOMPARE(QFileInfo(m_path).lastModified().toMSecsSinceEpoch(), before);
    }

    // Any byte sequence that is no UTF-8, anywhere in the file, refuses it whole: the update cycle's reader
    // says so, naming the file and the line, takes nothing over and names no service, not the default either;
    // a save is refused with the same words and the file stays as it is.
    void undecodableFileRefused_data() {
        QTest::addColumn<QByteArray>("bytes");
        // Lines are counted from 1, and the number is that of the line holding the first invalid
        // byte.
        QTest::addColumn<int>("line");
        const QByteArray head = "\xEF\xBB\xBF[Brimora]\nDienstadresse=https://dienst.example\nHostname=haus.example\n";

        QTest::newRow("byte FF") << head + "Benutzername=J\xFFrgen\n" << 4;
        // FC is ü in Latin-1, as an editor with an old encoding would save it; in UTF-8 that byte
        // cannot occur.
        QTest::newRow("Latin-1 umlaut, no mark")
            << QByteArray("[Brimora]\nBenutzername=J\xFCrgen\nEinstellungen=Ja\n") << 2;
        QTest::newRow("in the service address")
            << QByteArray("\xEF\xBB\xBF[Brimora]\nDienstadresse=https://d\x80.example\n") << 2;
        // The literal is split after DF because the following e is a hex digit and would be read
        // as part of the escape. mid(3) drops the mark from head, as the new first line already
        // has it.
        QTest::newRow("in a comment") << "\xEF\xBB\xBF; Gr\xFC\xDF"
                                         "e\n" +
                                             head.mid(3)
                                      << 1;
        QTest::newRow("in another section") << head + "[Andere]\nx=\xC3\n" << 5;
        // C0 AF spells the slash, U+002F, in two bytes where one is enough; UTF-8 forbids such
        // longer forms, and the next row does the same with three.
        QTest::newRow("overlong slash") << head + "x=\xC0\xAF\n" << 4;
        QTest::newRow("overlong, three bytes") << head + "x=\xE0\x80\xAF\n" << 4;
        // ED A0 80 would be U+D800, half of a surrogate pair, which UTF-8 may not encode.
        QTest::newRow("surrogate") << head + "x=\xED\xA0\x80\n" << 4;
        // F4 90 80 80 would be U+110000, one past the last code point.
        QTest::newRow("past U+10FFFF") << head + "x=\xF4\x90\x80\x80\n" << 4;
        // The file ends after two of three bytes and has no final line end, so the check must also
        // look at a sequence still open at the end.
        QTest::newRow("cut short at the end") << head + "x=\xE2\x82" << 4;
        // E2 wants two further bytes; the bracket is plain ASCII and cannot be one of them.
        QTest::newRow("lead byte, then ASCII") << head + "x=\xE2(\n" << 4;
    }
    void undecodableFileRefused() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, line);
        QVERIFY(writeFile(m_path, bytes));

        const MainWindowSettings main = readMainWindowSettings(m_path);
        // Must come before the comparison, which dereferences the optional.
        QVERIFY(main.refusal);
        QCOMPARE(
            *main.refusal,
            u"Die Einstellungsdatei %1 enthält Bytes, die kein gültiger UTF-8-Text sind (Zeile %2), und wird weder "
            "gelesen noch überschrieben. Bitte speichern Sie die Datei in einem Texteditor als UTF-8, oder "
            "verschieben oder löschen Sie sie und richten Sie das Programm neu ein."_s.arg(m_path)
                .arg(line));
        // The service line in most rows is valid and comes before the bad byte; an empty address
        // shows that nothing from the part before it leaks out.
        QCOMPARE(main.serviceAddress, QString());
        verifyNothingRead(m_path);
        // Here the setup window's reader gives the reason too, unlike for a file that is too
        // large, where it stays silent.
        QCOMPARE(readSetupWindowSettings(m_path).refusal, main.refusal);
        QCOMPARE(saveFailure(m_path, SampleSetup), *main.refusal);
        // Compared after both readers and the save have run, so none of them may have repaired or
        // replaced the file.
        QCOMPARE(fileBytes(m_path), bytes);
    }

    // Files that decode are read as before, whatever they hold beyond ASCII.
    void decodableFileRead_data() {
        QTest::addColumn<QByteArray>("bytes");
        // The name holds characters of two, three and four bytes, then EF BF BF, which is U+FFFF:
        // no assigned character, but validly encoded, so it must not cause a refusal.
        const QByteArray body = "[Brimora]\nDienstadresse=https://dienst.example\nBenutzername=J\xC3\xBCrgen "
                                "\xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBF\nEinstellungen=Ja\n";
        QTest::newRow("UTF-8 with its mark") << "\xEF\xBB\xBF" + body;
        QTest::newRow("UTF-8 without a mark") << body;
        // FF FE marks UTF-16 with the low byte first. These two bytes alone are invalid as UTF-8,
        // so the mark has to be recognised before the text is checked.
        QByteArray utf16("\xFF\xFE");
        const QString text = QString::fromUtf8(body);
        // utf16() gives the code units in the machine's byte order, which agrees with the mark on
        // a little-endian machine. size() counts code units, so twice that is the number of bytes,
        // also for the character that takes two units.
        utf16.append(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
        QTest::newRow("UTF-16 with its mark") << utf16;
    }
    void decodableFileRead() {
        QFETCH(QByteArray, bytes);
        QVERIFY(writeFile(m_path, bytes));
        const MainWindowSettings main = readMainWindowSettings(m_path);
        // Checked first, since a refusal would explain all the differences that follow.
        QCOMPARE(main.refusal, std::nullopt);
        QCOMPARE(main.serviceAddress, u"https://dienst.example"_s);
        QCOMPARE(main.user,
                 std::optional(QString::fromUtf8("J\xC3\xBCrgen \xE2\x82\xAC \xF0\x9F\x98\x80 \xEF\xBF\xBF")));
        QCOMPARE(main.settingsFlag, std::optional(u"Ja"_s));
        QCOMPARE(readSetupWindowSettings(m_path).refusal, std::nullopt);
        QCOMPARE(fileBytes(m_path), bytes);
    }

    // A running setup whose file turns unreadable goes on asking the service the file named when it was
    // last read, never the default; a reader that never read it whole names none.
    void refusedFileKeepsTheNamedService() {
        const QByteArray good = "\xEF\xBB\xBF[Brimora]\nDienstadresse=https://dienst.example\nEinstellungen=Ja\n";
        QVERIFY(writeFile(m_path, good));
        // One reader object is used throughout, because the address it remembers lives in it. The
        // zero wait lets it keep a read at once, so the writes below must also get past the kept
        // read.
        MainWindowSettingsReader reader(std::chrono::milliseconds(0));
        QCOMPARE(reader.read(m_path).serviceAddress, u"https://dienst.example"_s);

        QVERIFY(writeFile(m_path, good + "x=\xFF\n"));
        // The same object reports the refusal and still gives the address from its earlier read;
        // both have to hold together.
        const MainWindowSettings refused = reader.read(m_path);
        QVERIFY(refused.refusal);
        QCOMPARE(refused.serviceAddress, u"https://dienst.example"_s);
        // A new reader has no earlier read to fall back on and must leave the address empty,
        // although the file has a valid service line.
        QCOMPARE(MainWindowSettingsReader().read(m_path).serviceAddress, QString());

        QVERIFY(writeFile(m_path, good));
        // A refusal is not kept: as soon as the file decodes again, the same reader takes it.
        QCOMPARE(reader.read(m_path).refusal, std::nullopt);
    }

    // Compares every byte, which fixes the mark, the order of the keys and the line ends of a new
    // file. Other tests rely on SampleSetupBytes as the result of a save.
    void saveFromScratchIsByteExact() {
        QCOMPARE(saveFailure(m_path, SampleSetup), QString());
        QCOMPARE(fileBytes(m_path), SampleSetupBytes);
    }

    // The password's place decides the Passwort line alone; a scrambled password already there goes.
    void savePasswordPlace_data() {
        QTest::addColumn<QByteArray>("before"); // null: no file
        QTest::addColumn<int>("place");
        QTest::addColumn<QByteArray>("passwordLine");

        const int file = int(PasswordPlace::File);
        const int keyring = int(PasswordPlace::Keyring);
        // The null array means that no file exists beforehand; an empty but non-null one would
        // create an empty file.
        QTest::newRow("new file, scrambled") << QByteArray() << file << QByteArray("Passwort=6A686B686C70\n");
        QTest::newRow("new file, keyring") << QByteArray() << keyring << QByteArray("Passwort=\n");
        // The old scrambled password must not survive a move to the keyring, so the line is
        // emptied and not merely left alone.
        QTest::newRow("scrambled before, keyring") << SampleSetupBytes << keyring << QByteArray("Passwort=\n");
        // replace changes the array it is called on, so it works on a copy of the sample.
        QTest::newRow("keyring before, scrambled")
            << QByteArray(SampleSetupBytes).replace("Passwort=6A686B686C70", "Passwort=") << file
            << QByteArray("Passwort=6A686B686C70\n");
    }
    void savePasswordPlace() {
        QFETCH(QByteArray, before);
        QFETCH(int, place);
        QFETCH(QByteArray, passwordLine);
        if (!before.isNull())
            QVERIFY(writeFile(m_path, before));

        // Called directly, as saveFailure has no parameter for the place; the int from the row is
        // turned back into the enum here.
        QCOMPARE(failureOf([&] { writeSetup(m_path, SampleSetup, PasswordPlace(place)); }), QString());

        // The expected file is the sample with just this one line exchanged, so a change anywhere
        // else fails too. For the place File the exchange leaves the sample as it is.
        QCOMPARE(fileBytes(m_path), QByteArray(SampleSetupBytes).replace("Passwort=6A686B686C70\n", passwordLine));
        // An empty Passwort reads as an empty password: the keyring's is looked up by the cycle.
        QCOMPARE(readMainWindowSettings(m_path).password,
                 std::optional(place == int(PasswordPlace::File) ? SampleSetup.password : QString()));
        QCOMPARE(readSetupWindowSettings(m_path).user, std::optional(SampleSetup.user));
    }

    // The keyring's item is named with the user as the next start reads it from the file.
    void userAsSavedReadsBack_data() {
        QTest::addColumn<QString>("typed");
        QTest::newRow("plain") << u"anna"_s;
        QTest::newRow("blanks around") << u"  anna maria \t"_s;
        // Split after 01 because the a of the name is a hex digit and would otherwise belong to
        // the escape.
        QTest::newRow("control characters") << u"\x01"
                                               "anna\x1F"_s;
        QTest::newRow("non-breaking space kept") << u"\u00A0anna\u00A0"_s;
        QTest::newRow("only blanks") << u"   "_s;
    }
    // The expected value comes from userAsSaved itself: the test demands that it agrees with a
    // real save and read, not that it gives a certain text. If the two drifted apart, the password
    // would be looked up under another name than it was stored under.
    void userAsSavedReadsBack() {
        QFETCH(QString, typed);
        SetupToSave setup = SampleSetup;
        setup.user = typed;
        QCOMPARE(saveFailure(m_path, setup), QString());
        QCOMPARE(readMainWindowSettings(m_path).user, std::optional(userAsSaved(typed)));
    }

    // Sends awkward values through a save and both readers: a leading blank, an equals sign in the
    // name, umlauts in the password and an interval in hex.
    void saveThenReadBack() {
        const SetupToSave setup{u" name with = sign"_s, u"Pass wörd ÄÖÜß~"_s, u"h.example"_s, u"0x3C"_s};
        QCOMPARE(saveFailure(m_path, setup), QString());

        const MainWindowSettings main = readMainWindowSettings(m_path);
        QCOMPARE(main.user, std::optional(u"name with = sign"_s)); // leading blank lost on reading
        QVERIFY2(main.password == std::optional(setup.password), "password did not read back");
        QCOMPARE(main.host, std::optional(setup.host));
        // Hex 3C is 60, so the period is 60 * 60000 = 3600000 ms, just the upper limit; the setup
        // window shows 60 in decimal.
        QCOMPARE(main.timerPeriodMs, std::optional(quint32(3600000)));
        QCOMPARE(main.settingsFlag, std::optional(u"Ja"_s));
        const SetupWindowSettings setupRead = readSetupWindowSettings(m_path);
        QCOMPARE(setupRead.interval, std::optional(u"60"_s));
        QCOMPARE(setupRead.settingsFlag, std::optional(u"Ja"_s));
        // The password reads back, but its clear text must not appear in the file.
        QVERIFY(!fileBytes(m_path).contains(setup.password.toUtf8()));
    }

    // A save into a file with foreign content changes the setup's own keys and carries over the
    // other sections and the service address.
    void saveKeepsTheRestOfTheFile() {
        // The input mixes what a hand-edited file may hold: a comment, Windows line ends, names in
        // other case, blanks around an equals sign and the key Passwort twice.
        QVERIFY(writeFile(m_path, "; deployed\r\n"
                                  "[Vorher]\r\n"
                                  "Eins=1\r\n"
                                  "\r\n"
                                  "[BRIMORA]\r\n"
                                  "Dienstadresse = https://dienst.example \r\n"
                                  "HOSTNAME=alt\r\n"
                                  "Passwort=00\r\n"
                                  "passwort=11\r\n"
                                  "[Nachher]\r\n"
                                  "Zwei=2\r\n"));
        QCOMPARE(saveFailure(m_path, SampleSetup), QString());
        // Existing keys keep their place and spelling, and missing ones are added at the end of
        // their section. Of the two password lines the last is set and the first stays at 00. The
        // comment goes, blanks around the equals sign go, line ends become plain, the mark is put
        // in front and each section ends with an empty line.
        QCOMPARE(fileBytes(m_path), QByteArray("\xEF\xBB\xBF"
                                               "[Vorher]\n"
                                               "Eins=1\n"
                                               "\n"
                                               "[BRIMORA]\n"
                                               "Dienstadresse=https://dienst.example\n"
                                               "HOSTNAME=haus.example.org\n"
                                               "Passwort=00\n"
                                               "passwort=6A686B686C70\n"
                                               "Benutzername=J\xC3\xBCrgen\n"
                                               "Einstellungen=Ja\n"
                                               "UpdateIntervall=15\n"
                                               "\n"
                                               "[Nachher]\n"
                                               "Zwei=2\n"
                                               "\n"));
    }

    // Rows with one unusable value each, either the password or the interval, and the exact
    // message for it.
    void refusedSaveWritesNothing_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("interval");
        QTest::addColumn<QString>("message");

        const QString refused = u"Das Passwort enthält Zeichen, die nicht gespeichert werden können."_s;
        // The euro sign is U+20AC, far above what two hex digits hold, and the message must not
        // repeat the password.
        QTest::newRow("password beyond two digits") << u"geheim€"_s << u"15"_s << refused;
        QTest::newRow("interval letters") << u"geheim"_s << u"abc"_s << u"„abc“ ist keine gültige ganze Zahl."_s;
        QTest::newRow("interval empty") << u"geheim"_s << QString() << u"„“ ist keine gültige ganze Zahl."_s;
        // One more than the largest 32-bit number, 2147483647; it must be refused and not wrap to
        // a negative interval.
        QTest::newRow("interval out of range")
            << u"geheim"_s << u"2147483648"_s << u"„2147483648“ ist keine gültige ganze Zahl."_s;
        QTest::newRow("interval with trailing junk")
            << u"geheim"_s << u"5 min"_s << u"„5 min“ ist keine gültige ganze Zahl."_s;
    }
    // Runs the same save twice, first with no file and then over an existing one. The order
    // matters, as the first half checks that no file has appeared.
    void refusedSaveWritesNothing() {
        QFETCH(QString, password);
        QFETCH(QString, interval);
        QFETCH(QString, message);
        const SetupToSave setup{u"neu"_s, password, u"neu.example"_s, interval};

        QString failure = saveFailure(m_path, setup);
        QCOMPARE(failure, message);
        QVERIFY(!failure.contains(password));
        QVERIFY(!QFileInfo::exists(m_path));

        QVERIFY(writeFile(m_path, SampleSetupBytes));
        failure = saveFailure(m_path, setup);
        QCOMPARE(failure, message);
        // User and host in the refused setup differ from the sample, so even a partly written save
        // would show here.
        QCOMPARE(fileBytes(m_path), SampleSetupBytes);
    }

    // A directory in the file's place must be named in the message and must still be there
    // afterwards.
    void saveOntoDirectoryFails() {
        QVERIFY(QDir().mkdir(m_path));
        const QString failure = saveFailure(m_path, SampleSetup);
        QVERIFY2(failure.contains(m_path), qPrintable(failure));
        QVERIFY(!failure.contains(SampleSetup.password));
        QVERIFY(QFileInfo(m_path).isDir());
    }

    // The parent in the path is a regular file, so nothing can be created below it. The message
    // must name the full path, and the file in the way keeps its content.
    void saveBelowRegularFileFails() {
        QVERIFY(writeFile(m_dir.filePath(u"plain"_s), "x"));
        const QString path = m_dir.filePath(u"plain/Settings.cfg"_s);
        const QString failure = saveFailure(path, SampleSetup);
        QVERIFY2(failure.startsWith(u"Die Einstellungsdatei %1 kann nicht geschrieben werden"_s.arg(path)),
                 qPrintable(failure));
        QVERIFY(!failure.contains(SampleSetup.password));
        QCOMPARE(fileBytes(m_dir.filePath(u"plain"_s)), QByteArray("x"));
    }

    // The folder loses its write permission while the file itself stays writable. The save must
    // fail all the same and leave the old content, which holds only if it does not fall back to
    // overwriting the file in place.
    void saveInUnwritableFolderKeepsOldFile() {
        if (geteuid() == 0)
            QSKIP("Running as root, where a folder's permission bits do not stop writing.");
        QVERIFY(writeFile(m_path, SampleSetupBytes));
        QVERIFY(QFile::setPermissions(m_dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        const QString failure = saveFailure(m_path, SetupToSave{u"x"_s, u"y"_s, u"z"_s, u"1"_s});
        // The permission is given back before the results are checked: a failing check leaves the
        // function at once, and the next init could not empty a locked folder.
        QVERIFY(QFile::setPermissions(m_dir.path(),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        QVERIFY2(failure.contains(m_path), qPrintable(failure));
        QCOMPARE(fileBytes(m_path), SampleSetupBytes);
    }

    // The permissions before the save, widest last; whatever they were, the result has to be read
    // and write for the owner alone.
    void saveLeavesOwnerOnlyPermissions_data() {
        QTest::addColumn<int>("before"); // -1: no file yet
        QTest::newRow("new file") << -1;
        QTest::newRow("world readable") << int(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ReadGroup | QFileDevice::ReadOther);
        QTest::newRow("world writable") << int(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                               QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                               QFileDevice::ReadOther | QFileDevice::WriteOther);
    }
    void saveLeavesOwnerOnlyPermissions() {
        QFETCH(int, before);
        // A negative value leaves the path free, so the save creates the file itself.
        if (before >= 0) {
            QVERIFY(writeFile(m_path, "[Brimora]\n"));
            QVERIFY(QFile::setPermissions(m_path, QFileDevice::Permissions(before)));
        }
        QCOMPARE(saveFailure(m_path, SampleSetup), QString());
        const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        // Qt reports the current user's own rights in separate bits beside the owner's; those two
        // are masked out so that only owner, group and others are compared.
        QCOMPARE(QFileInfo(m_path).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser), ownerOnly);
    }

    // Saving through a link must change the file behind it and leave the link in place, so that a
    // file kept elsewhere is not cut off from its link.
    void linkedFileStaysALink() {
        QVERIFY(QDir().mkdir(m_dir.filePath(u"real"_s)));
        const QString target = m_dir.filePath(u"real/brimora.cfg"_s);
        QVERIFY(writeFile(target, "[Brimora]\nBenutzername=alt\n"));
        // The relative link text is resolved from the folder of the link, not from the working
        // directory of the test.
        QVERIFY(QFile::link(u"real/brimora.cfg"_s, m_path));

        QCOMPARE(saveFailure(m_path, SampleSetup), QString());

        QVERIFY(QFileInfo(m_path).isSymLink());
        QCOMPARE(fileBytes(target), SampleSetupBytes);
        QCOMPARE(readMainWindowSettings(m_path).host, std::optional(SampleSetup.host));
        // The filter leaves out the folder real, so the link is the one name expected; another
        // file left beside it would show up in the list.
        QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::System),
                 QStringList{u"Settings.cfg"_s});
    }

    // With a slash in the start path, everything up to the last slash is kept as written and the
    // file name is put behind it. Without one, the folder of the executable is used.
    void location_data() {
        QTest::addColumn<QString>("startPath");
        QTest::addColumn<QString>("expected");
        const QString besideExecutable = QCoreApplication::applicationDirPath() + u"/Settings.cfg"_s;

        QTest::newRow("absolute") << u"/opt/brimora/Brimora"_s << u"/opt/brimora/Settings.cfg"_s;
        QTest::newRow("relative") << u"bin/Brimora"_s << u"bin/Settings.cfg"_s;
        // The leading dot stays: the path is not cleaned up or made absolute.
        QTest::newRow("dot slash") << u"./Brimora"_s << u"./Settings.cfg"_s;
        QTest::newRow("in the root") << u"/Brimora"_s << u"/Settings.cfg"_s;
        // Nothing follows the last slash, so the whole text is taken as the folder.
        QTest::newRow("trailing slash") << u"/opt/brimora/"_s << u"/opt/brimora/Settings.cfg"_s;
        // A bare name says nothing about the folder, as the shell found the program through PATH.
        QTest::newRow("through PATH") << u"Brimora"_s << besideExecutable;
        QTest::newRow("empty") << QString() << besideExecutable;
    }
    void location() {
        QFETCH(QString, startPath);
        QFETCH(QString, expected);
        // A different path is set first, so that the row's result cannot come from an answer
        // remembered from an earlier call.
        setStartPath(u"/elsewhere/Brimora"_s);
        QCOMPARE(settingsFilePath(), u"/elsewhere/Settings.cfg"_s);
        setStartPath(startPath);
        // The local variable hides the function, hence the namespace.
        QCOMPARE(brimora::startPath(), startPath);
        QCOMPARE(settingsFilePath(), expected);
    }

    // The cycle's reader keeps a settled file's read: every way a user or another program changes the file
    // must still show at the next read, even when the size and the modification time stay as they were.
    void readerSeesChanges_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("same size, time put back") << u"rewrite"_s;
        QTest::newRow("replaced by another file") << u"replace"_s;
        QTest::newRow("link turned to another file") << u"relink"_s;
        QTest::newRow("removed") << u"remove"_s;
    }
    void readerSeesChanges() {
        QFETCH(QString, change);
        const QString first = m_dir.filePath(u"first.cfg"_s);
        const QString second = m_dir.filePath(u"second.cfg"_s);
        // Both texts have the same length and differ only in one letter of the host and in the
        // interval, 5 against 7, so the size cannot give a change away.
        const QByteArray before = "[Brimora]\nHostname=a.example\nEinstellungen=Ja\nUpdateIntervall=5\n";
        const QByteArray after = "[Brimora]\nHostname=b.example\nEinstellungen=Ja\nUpdateIntervall=7\n";
        const QDateTime old = QDateTime::currentDateTime().addSecs(-3600);
        // Writes the bytes and then sets the modification time back to the same moment for every
        // file, which takes away the second hint at a change. The file has to be open for its time
        // to be set, and ReadWrite does not empty it.
        const auto writeOld = [&](const QString &path, const QByteArray &bytes) {
            QFile file(path);
            return writeFile(path, bytes) && file.open(QIODevice::ReadWrite) &&
                   file.setFileTime(old, QFileDevice::FileModificationTime);
        };
        QVERIFY(writeOld(first, before));
        // For the relink row m_path is a link from the start; in the others it is the file itself,
        // renamed into place with its old time.
        if (change == u"relink")
            QVERIFY(QFile::link(first, m_path));
        else
            QVERIFY(QFile::rename(first, m_path));
        // Settled at once: the read is kept from the first read on.
        MainWindowSettingsReader reader(std::chrono::milliseconds(0));
        QCOMPARE(reader.read(m_path).host, u"a.example"_s);
        // The second call is where a kept read may be used, so it must give the full values as
        // well.
        QCOMPARE(reader.read(m_path).timerPeriodMs, quint32(5 * 60000));

        if (change == u"rewrite") {
            QVERIFY(writeOld(m_path, after));
        } else if (change == u"replace") {
            QVERIFY(writeOld(second, after));
            // rename does not overwrite an existing file, so the old one has to go first.
            QVERIFY(QFile::remove(m_path));
            QVERIFY(QFile::rename(second, m_path));
        } else if (change == u"relink") {
            QVERIFY(writeOld(second, after));
            // This removes the link and not the file it leads to; link does not replace an
            // existing name either.
            QVERIFY(QFile::remove(m_path));
            QVERIFY(QFile::link(second, m_path));
        } else {
            QVERIFY(QFile::remove(m_path));
        }
        const MainWindowSettings read = reader.read(m_path);
        if (change == u"remove") {
            // Once the file is gone the kept values must go too, and not be handed out again.
            QVERIFY(!read.host && !read.settingsFlag);
            return;
        }
        // Host and interval are both checked, so a mixture of the old and the new read would fail.
        QCOMPARE(read.host, u"b.example"_s);
        QCOMPARE(read.timerPeriodMs, quint32(7 * 60000));
    }

    // Whether a settings file counts as present: links are followed, and the end of the chain has
    // to be a regular file, even an empty one.
    void fileExists_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("exists");
        QTest::newRow("regular file") << u"file"_s << true;
        QTest::newRow("empty file") << u"empty"_s << true;
        QTest::newRow("missing") << u"none"_s << false;
        QTest::newRow("directory") << u"directory"_s << false;
        QTest::newRow("link to file") << u"link-file"_s << true;
        QTest::newRow("link to directory") << u"link-directory"_s << false;
        QTest::newRow("dangling link") << u"dangling"_s << false;
    }
    void fileExists() {
        QFETCH(QString, kind);
        QFETCH(bool, exists);
        // Both link targets are created in every row, under other names than m_path, so only the
        // row's kind decides what stands there.
        const QString file = m_dir.filePath(u"file.cfg"_s);
        const QString directory = m_dir.filePath(u"folder"_s);
        QVERIFY(writeFile(file, "[Brimora]\n"));
        QVERIFY(QDir().mkdir(directory));

        // The kind "none" again matches no branch, and the dangling link leads to a name that is
        // never created.
        if (kind == u"file")
            QVERIFY(writeFile(m_path, "[Brimora]\n"));
        else if (kind == u"empty")
            QVERIFY(writeFile(m_path, QByteArray()));
        else if (kind == u"directory")
            QVERIFY(QDir().mkdir(m_path));
        else if (kind == u"link-file")
            QVERIFY(QFile::link(file, m_path));
        else if (kind == u"link-directory")
            QVERIFY(QFile::link(directory, m_path));
        else if (kind == u"dangling")
            QVERIFY(QFile::link(m_dir.filePath(u"gone"_s), m_path));
        QCOMPARE(settingsFileExists(m_path), exists);
    }
};

// Sets up a QCoreApplication without a display, which applicationDirPath in location_data depends
// on. The moc file is included below because the class with Q_OBJECT is declared in this source
// and not in a header.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"

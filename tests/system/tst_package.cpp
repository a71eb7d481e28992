/*
 * Checks a built Debian package from the outside, in two ways. Some tests read what it holds: its
 * file list, control fields, icon sizes and what the validators say. The others run its launcher
 * and compare exit code, output and the files left behind. initTestCase() unpacks the package once
 * into a root that the tests share and records its state; init() gives each test or data row a
 * fresh HOME, and cleanup() compares the shared root with that record. A test that needs to change
 * packaged files therefore copies them below its HOME first.
 */
#include "DemoServiceProcess.h"
#include "FakeNotificationServer.h"
#include "InstallCheck.h"
#include "Scrambler.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <memory>
#include <utility>

using namespace brimora;
using namespace installcheck;

namespace {

// These paths have no leading slash: rooted() joins them to the temporary root, and contents()
// compares them as they stand with what filesBelow() lists.
const QString Launcher = u"usr/bin/brimora-client"_qs;
const QString Program = u"usr/lib/brimora-client/Brimora"_qs;
const QString MenuEntry = u"usr/share/applications/brimora-client.desktop"_qs;
// contents() expects one icon file for each size here, so a size added to the package must be
// added here too.
const QList<int> IconSizes{16, 32, 48, 64, 128, 256};

// arg() fills both places of %1, so 48 gives the folder 48x48.
QString iconPath(int size) {
    return u"usr/share/icons/hicolor/%1x%1/apps/brimora-client.png"_qs.arg(size);
}

// Below HOME, where the launcher keeps each user's link and Settings.cfg.
const QString UserFolder = u".local/share/brimora-client"_qs;

// Every entry below the folder, links not followed, with what a write would change.
QStringList stateBelow(const QString &folder) {
    QStringList state;
    // QDir::System is needed for links whose target does not exist, which Qt leaves out otherwise;
    // Hidden brings in names such as .local and .config. Folders are listed too, so an empty
    // folder that a program leaves behind shows up.
    QDirIterator it(folder, QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        // A file rewritten with the same bytes still differs by its modification time, and a
        // changed mode by its permissions. QFileInfo takes size, time and permissions of a link
        // from its target, so only the last field tells that a link now points elsewhere.
        state << u"%1 %2 %3 %4 %5"_qs.arg(QDir(folder).relativeFilePath(info.filePath()))
                     .arg(info.size())
                     .arg(info.lastModified().toMSecsSinceEpoch())
                     .arg(int(info.permissions()), 0, 16)
                     .arg(info.symLinkTarget());
    }
    // The iterator promises no order; without sorting, two equal trees could give different lists.
    state.sort();
    return state;
}

// The size a PNG file's header gives.
QSize pngSize(const QByteArray &png) {
    // Eight signature bytes, a four-byte chunk length and the four-byte name IHDR come first, so
    // the width starts at byte 16 and the height at byte 20, each four bytes, big-endian. That
    // takes 24 bytes at least. Shorter or other data gives an invalid QSize, which equals no
    // icon's size.
    if (png.size() < 24 || !png.startsWith("\x89PNG\r\n\x1a\n"))
        return {};
    return {int(qFromBigEndian<quint32>(png.constData() + 16)), int(qFromBigEndian<quint32>(png.constData() + 20))};
}

// Argument 0 of a running process, as its program sees it.
QString argumentZeroOf(qint64 pid) {
    // The kernel separates the arguments in cmdline with NUL bytes, so the first piece is argument
    // 0. If there is nothing to read, the result is an empty string, which lets a caller poll
    // until the expected path appears.
    return QString::fromLocal8Bit(contentOf(u"/proc/%1/cmdline"_qs.arg(pid)).split('\0').value(0));
}

} // namespace

// The Debian package, unpacked into a temporary root as dpkg would install it below /, and its launcher run
// there with a temporary HOME.
class TestPackage : public QObject {
    Q_OBJECT

private slots:
    // Qt Test calls this once before the first test, and init() and cleanup() around each test
    // function, for a data-driven one around each row. A slot whose name ends in _data supplies
    // the rows for the slot of the same name without it.
    void initTestCase();
    void init();
    void cleanup();
    void contents();
    void controlFields();
    void lintianFindsNoError();
    void metadataValidates();
    void firstStartMakesTheLink();
    void startWithSavedSetup_data();
    void startWithSavedSetup();
    void perUserProgramIsStartedAsItIs();
    void autostartOnAndOff();
    void autostartNamesAnOddPath();
    void autostartRefusesControlCharacters_data();
    void autostartRefusesControlCharacters();
    void somethingInTheWay_data();
    void somethingInTheWay();
    void homeUnset();
    void unknownOptions_data();
    void unknownOptions();

private:
    QString rooted(const QString &path) const { return m_root.filePath(path); }
    // Needs m_home, which init() sets, so neither this nor environment() may be used in
    // initTestCase().
    QString userFile(const QString &name) const { return m_home->filePath(UserFolder + u'/' + name); }
    QProcessEnvironment environment() const;
    // Covers the unpacked launcher with the usual environment only. Tests with a copied launcher
    // or a changed environment call run() themselves.
    Run runLauncher(const QStringList &arguments) const { return run(rooted(Launcher), arguments, environment()); }

    // Shared by the tests and removed with the test object. m_rootState is its listing right after
    // unpacking, so a test that wrote here would fail in cleanup().
    QTemporaryDir m_root;
    QStringList m_rootState;
    std::unique_ptr<QTemporaryDir> m_home;
};

// A failed check here makes Qt Test run none of the test functions, so they may rely on an
// unpacked package.
void TestPackage::initTestCase() {
    QVERIFY2(QFileInfo::exists(QStringLiteral(BRIMORA_DEB_FILE)), "the package is not built: target brimora-deb");
    QVERIFY(m_root.isValid());
    // With -x, dpkg-deb only extracts the files: it runs no maintainer scripts, leaves dpkg's
    // database alone and needs no root rights for a folder of one's own.
    const Run unpack = run(u"dpkg-deb"_qs, {u"-x"_qs, QStringLiteral(BRIMORA_DEB_FILE), m_root.path()},
                           QProcessEnvironment::systemEnvironment());
    QVERIFY2(unpack.exitCode == 0, qPrintable(unpack.output));
    m_rootState = stateBelow(m_root.path());
}

void TestPackage::init() {
    // Assigning the new folder destroys the previous QTemporaryDir, which deletes its folder with
    // whatever the last test left in it. No link, setup or autostart entry carries over to the
    // next row.
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
}

// Whatever a test ran, nothing was written below the unpacked /usr.
void TestPackage::cleanup() {
    // A difference here counts as a failure of the test that has just run, so it points to the one
    // that wrote.
    QCOMPARE(stateBelow(m_root.path()), m_rootState);
}

QProcessEnvironment TestPackage::environment() const {
    // Starting from the caller's environment keeps PATH and the session bus address.
    // startWithSavedSetup() needs the latter, since its fake notification server is on that bus.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_qs, m_home->path());
    environment.insert(u"QT_QPA_PLATFORM"_qs, u"offscreen"_qs);
    // If the caller has these set, they would take precedence over HOME and lead away from the
    // temporary folder. autostartOnAndOff() sets XDG_CONFIG_HOME again on purpose.
    for (const QString &name : {u"XDG_CONFIG_HOME"_qs, u"XDG_DATA_HOME"_qs})
        environment.remove(name);
    return environment;
}

void TestPackage::contents() {
    // The list is exact: an additional file in the package fails the test just as a missing one
    // does.
    QStringList expected{
        Launcher,
        Program,
        u"usr/lib/brimora-client/Brimora.rcc"_qs,
        MenuEntry,
        u"usr/share/metainfo/example.brimora.client.metainfo.xml"_qs,
        u"usr/share/man/man1/brimora-client.1.gz"_qs,
        u"usr/share/doc/brimora-client/copyright"_qs,
        u"usr/share/doc/brimora-client/changelog.gz"_qs,
    };
    for (int size : IconSizes)
        expected << iconPath(size);
    // Lists are compared element by element, so the order has to match that of filesBelow().
    expected.sort();
    // Nothing in /etc: in particular no autostart entry for every user.
    QCOMPARE(filesBelow(m_root.path()), expected);

    QVERIFY(QFileInfo(rooted(Launcher)).isExecutable());
    QVERIFY(QFileInfo(rooted(Program)).isExecutable());
    QCOMPARE(contentOf(rooted(MenuEntry)), contentOf(sourceFile(u"packaging/brimora-client.desktop"_qs)));
    for (int size : IconSizes)
        QCOMPARE(pngSize(contentOf(rooted(iconPath(size)))), QSize(size, size));
    // The largest icon must be the source image byte for byte; for the smaller ones only the size
    // in the header is checked.
    QCOMPARE(contentOf(rooted(iconPath(256))), contentOf(sourceFile(u"resources/images/app-icon.png"_qs)));
}

void TestPackage::controlFields() {
    // Asked for several fields, dpkg-deb puts each field's name before its value, which the
    // comparisons below rely on.
    const Run fields = run(u"dpkg-deb"_qs,
                           {u"--field"_qs, QStringLiteral(BRIMORA_DEB_FILE), u"Package"_qs, u"Version"_qs,
                            u"Depends"_qs, u"Recommends"_qs},
                           QProcessEnvironment::systemEnvironment());
    QVERIFY2(fields.exitCode == 0, qPrintable(fields.output));
    // The newline after the version is part of the comparison, so a longer version that merely
    // begins with BRIMORA_VERSION does not pass.
    QVERIFY2(fields.output.startsWith(u"Package: brimora-client\nVersion: " BRIMORA_VERSION "\n"_qs),
             qPrintable(fields.output));
    // Found by dpkg-shlibdeps, and what the program loads although it does not link it.
    for (const QString &dependency : {u"libqt6widgets6"_qs, u"libqt6dbus6"_qs, u"libcurl4"_qs, u"qt6-qpa-plugins"_qs,
                                      u"qt6-translations-l10n"_qs, u"ca-certificates"_qs, u"libsecret-1-0"_qs})
        QVERIFY2(fields.output.contains(dependency), qPrintable(dependency + u" in "_qs + fields.output));
    // Wayland desktops run it natively with Qt's Wayland plugin.
    QVERIFY2(fields.output.contains(u"\nRecommends: qt6-wayland"_qs), qPrintable(fields.output));
}

void TestPackage::lintianFindsNoError() {
    const QString lintian = QStandardPaths::findExecutable(u"lintian"_qs);
    if (lintian.isEmpty())
        QSKIP("lintian is not installed (package lintian)");
    // With this option lintian ends with a failure for errors but not for mere warnings, so
    // warnings do not fail the test.
    const Run check = run(lintian, {u"--fail-on"_qs, u"error"_qs, QStringLiteral(BRIMORA_DEB_FILE)},
                          QProcessEnvironment::systemEnvironment());
    QVERIFY2(check.exitCode == 0, qPrintable(check.output));
    // Looks for the error mark at the start of a line only: after a newline, or at the very start
    // of the output, where no newline precedes it.
    QVERIFY2(!check.output.contains(u"\nE: "_qs) && !check.output.startsWith(u"E: "_qs), qPrintable(check.output));
}

void TestPackage::metadataValidates() {
    const QString appstreamcli = QStandardPaths::findExecutable(u"appstreamcli"_qs);
    const QString desktopValidator = QStandardPaths::findExecutable(u"desktop-file-validate"_qs);
    // Both tools are needed: if either is missing, the whole test is skipped, including the check
    // the other one could do.
    if (appstreamcli.isEmpty() || desktopValidator.isEmpty())
        QSKIP("appstreamcli or desktop-file-validate is missing (packages appstream, desktop-file-utils)");

    // Without network access the result depends on the file alone, not on whether the addresses
    // named in it can be reached.
    const Run metainfo =
        run(appstreamcli,
            {u"validate"_qs, u"--no-net"_qs, rooted(u"usr/share/metainfo/example.brimora.client.metainfo.xml"_qs)},
            QProcessEnvironment::systemEnvironment());
    QVERIFY2(metainfo.exitCode == 0, qPrintable(metainfo.output));
    const Run entry = run(desktopValidator, {rooted(MenuEntry)}, QProcessEnvironment::systemEnvironment());
    // The validator can print warnings and hints and still end with 0, so its output has to be
    // empty as well.
    QVERIFY2(entry.exitCode == 0 && entry.output.isEmpty(), qPrintable(entry.output));
}

// The first start of a user: the launcher makes the folder and the link, and starts the program through the
// link, so the program looks for Settings.cfg in that folder. Without a saved setup it shows the setup
// window, and writes nothing until the setup is saved.
void TestPackage::firstStartMakesTheLink() {
    // If a check below fails and returns early, QProcess's destructor kills the client, so none is
    // left running.
    QProcess client;
    client.setProcessEnvironment(environment());
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(rooted(Launcher), {});
    QVERIFY2(client.waitForStarted(10000), qPrintable(client.errorString()));
    // The process ID is that of the launcher, so this also requires the launcher to replace itself
    // with the program instead of starting a child. Until it has done so, argument 0 is still
    // another one, hence the polling.
    QTRY_COMPARE_WITH_TIMEOUT(argumentZeroOf(client.processId()), userFile(u"Brimora"_qs), 10000);
    // Argument 0 is only what the starter passed on; the exe link names the file that really runs.
    // It must be the packaged program, although it was started through the user's link.
    QCOMPARE(QFileInfo(u"/proc/%1/exe"_qs.arg(client.processId())).canonicalFilePath(),
             QFileInfo(rooted(Program)).canonicalFilePath());
    // Gives a program that fails while starting up the time to end, so that the state checked next
    // means something.
    QTest::qWait(500);
    QCOMPARE(client.state(), QProcess::Running);
    client.terminate();
    QVERIFY(client.waitForFinished(10000));

    // The link must hold the full path with links resolved, hence canonicalFilePath(): the
    // temporary folder may itself be reached through a link.
    QCOMPARE(QFileInfo(userFile(u"Brimora"_qs)).symLinkTarget(), QFileInfo(rooted(Program)).canonicalFilePath());
    QCOMPARE(filesBelow(m_home->path()), QStringList{UserFolder + u"/Brimora"_qs});
}

void TestPackage::startWithSavedSetup_data() {
    QTest::addColumn<QString>("linkBefore"); // empty: none

    // The three rows start differently but must end alike, with the link pointing to the packaged
    // program: a missing link is made, and one to an existing or a vanished program is replaced.
    QTest::newRow("no link yet") << QString();
    QTest::newRow("link to another program") << u"/bin/true"_qs;
    QTest::newRow("link to a program gone") << u"/opt/brimora-client-old/Brimora"_qs;
}

// A user's setup, saved in the folder, is what the packaged client starts with: it sends the update to the
// loopback demo service that Settings.cfg names, and leaves the file as it was.
void TestPackage::startWithSavedSetup() {
    QFETCH(QString, linkBefore);

    DemoServiceProcess demoService;
    QVERIFY2(demoService.start(),
             qPrintable(DemoServiceProcess::programPath() + u": "_qs + QString::fromUtf8(demoService.output())));

    QVERIFY(QDir().mkpath(m_home->filePath(UserFolder)));
    // QFile::link() takes the target first and makes the link even if the target does not exist,
    // as the last row needs.
    if (!linkBefore.isEmpty())
        QVERIFY(QFile::link(linkBefore, userFile(u"Brimora"_qs)));
    // A byte order mark, CRLF line ends and a password in the form scramble() gives. The very same
    // bytes are compared after the run, so a client that merely saved the file in another form
    // would fail too.
    const QByteArray settings =
        "\xEF\xBB\xBF[Brimora]\r\nBenutzername=demo\r\nPasswort=" + scramble(u"demo"_qs).toUtf8() +
        "\r\nHostname=nas.demo.example\r\nEinstellungen=Ja\r\nUpdateIntervall=5\r\n"
        "Dienstadresse=" +
        demoService.baseUrl().toUtf8() + "\r\n";
    QFile settingsFile(userFile(u"Settings.cfg"_qs));
    QVERIFY(settingsFile.open(QIODevice::WriteOnly));
    QCOMPARE(settingsFile.write(settings), settings.size());
    // Closing writes out what QFile has buffered; the client, a process of its own, could
    // otherwise read an incomplete file.
    settingsFile.close();

    // Has to be on the session bus before the client starts, or the client's first notification
    // could be missed.
    FakeNotificationServer notifications;
    QVERIFY2(notifications.isRegistered(), "needs a private session bus: run under dbus-run-session");

    QProcess client;
    client.setProcessEnvironment(environment());
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(rooted(Launcher), {});
    QVERIFY2(client.waitForStarted(10000), qPrintable(client.errorString()));

    QTRY_VERIFY_WITH_TIMEOUT(!notifications.calls().isEmpty(), 30000);
    QCOMPARE(notifications.calls().constFirst().body, u"IP-Update erfolgreich"_qs);
    // The log line comes from another process and may arrive after the notification, so it gets a
    // wait of its own.
    QTRY_VERIFY_WITH_TIMEOUT(!demoService.logLines().isEmpty(), 10000);
    // The log masks the password, so this line shows that user and host came from Settings.cfg but
    // says nothing about the password. The text stops at the arrow, which leaves the outcome out
    // of the comparison.
    QVERIFY2(demoService.logLines().constFirst().contains(
                 u"GET /update.php?user=demo&password=***&host=nas.demo.example -> "_qs),
             qPrintable(demoService.logLines().constFirst()));
    QCOMPARE(argumentZeroOf(client.processId()), userFile(u"Brimora"_qs));

    // The client has to be gone before the files are compared, or it could still write to them; if
    // it ignores the request to end, it is killed.
    client.terminate();
    if (!client.waitForFinished(10000)) {
        client.kill();
        client.waitForFinished(5000);
    }

    QCOMPARE(QFileInfo(userFile(u"Brimora"_qs)).symLinkTarget(), QFileInfo(rooted(Program)).canonicalFilePath());
    QVERIFY(settingsFile.open(QIODevice::ReadOnly));
    QCOMPARE(settingsFile.readAll(), settings);
    QCOMPARE(filesBelow(m_home->path()), (QStringList{UserFolder + u"/Brimora"_qs, UserFolder + u"/Settings.cfg"_qs}));
}

// A per-user installation (make install) has put its own program into the folder: the launcher starts that
// one, passes nothing on, and changes nothing there.
void TestPackage::perUserProgramIsStartedAsItIs() {
    QVERIFY(QDir().mkpath(m_home->filePath(UserFolder)));
    // The script reports its own path and the number of its arguments, which makes visible what
    // the launcher started and how.
    const QByteArray perUserProgram = "#!/bin/sh\necho \"per-user program started as $0 with $# arguments\"\n";
    QFile program(userFile(u"Brimora"_qs));
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.write(perUserProgram);
    program.close();
    // A file created by QFile is not executable; without this bit it would not count as a program
    // to start.
    QVERIFY(program.setPermissions(program.permissions() | QFileDevice::ExeOwner));
    const QByteArray settings = "[Brimora]\r\nEinstellungen=Ja\r\n";
    QFile settingsFile(userFile(u"Settings.cfg"_qs));
    QVERIFY(settingsFile.open(QIODevice::WriteOnly));
    settingsFile.write(settings);
    settingsFile.close();
    // Taken after both files are in place, so the comparison at the end covers only what the
    // launcher and the script do.
    const QStringList before = stateBelow(m_home->path());

    const Run started = runLauncher({});
    QCOMPARE(started.exitCode, 0);
    // Only the end of the output is compared, because the launcher's own remark comes before the
    // script's line.
    QVERIFY2(started.output.endsWith(u"per-user program started as "_qs + userFile(u"Brimora"_qs) +
                                     u" with 0 arguments\n"_qs),
             qPrintable(started.output));
    // It says which program it started, and how the package's would be started instead.
    QVERIFY2(started.output.contains(u"make uninstall"_qs), qPrintable(started.output));
    QCOMPARE(stateBelow(m_home->path()), before);
}

void TestPackage::autostartOnAndOff() {
    const QString entryPath = m_home->filePath(u".config/autostart/brimora-client.desktop"_qs);

    Run result = runLauncher({u"--autostart"_qs, u"on"_qs});
    QVERIFY2(result.exitCode == 0, qPrintable(result.output));
    const QString entry = QString::fromUtf8(contentOf(entryPath));
    // The menu entry, starting this launcher by its full path.
    const QString launcher = QFileInfo(rooted(Launcher)).canonicalFilePath();
    // execProgramOf() returns the program that the Exec line names, here to be the launcher's full
    // path rather than the bare command of the menu entry.
    QCOMPARE(execProgramOf(entry), launcher);
    // Once the package is gone, the desktop skips the entry for want of its TryExec program.
    QStringList menuLines = QString::fromUtf8(contentOf(rooted(MenuEntry))).split(u'\n');
    // Builds the expected entry from the menu entry: the line Exec=brimora-client becomes TryExec=
    // with the full path, in the same place. The menu entry must hold exactly that Exec line, as
    // indexOf() gives -1 otherwise and replace() needs a valid index.
    menuLines.replace(menuLines.indexOf(u"Exec=brimora-client"_qs), u"TryExec="_qs + launcher);
    QStringList entryLines = entry.split(u'\n');
    // Drops the Exec line, already checked above, and keeps TryExec, which does not begin with
    // Exec=. What remains must equal the menu entry line by line.
    entryLines.removeIf([](const QString &line) { return line.startsWith(u"Exec="_qs); });
    QCOMPARE(entryLines, menuLines);
    const QString validator = QStandardPaths::findExecutable(u"desktop-file-validate"_qs);
    if (!validator.isEmpty()) {
        const Run validation = run(validator, {entryPath}, environment());
        QVERIFY2(validation.exitCode == 0 && validation.output.isEmpty(), qPrintable(validation.output));
    }
    // Turning it on twice leaves one entry.
    result = runLauncher({u"--autostart"_qs, u"on"_qs});
    QVERIFY2(result.exitCode == 0, qPrintable(result.output));
    QCOMPARE(contentOf(entryPath), entry.toUtf8());
    QCOMPARE(filesBelow(m_home->path()), QStringList{u".config/autostart/brimora-client.desktop"_qs});

    result = runLauncher({u"--autostart"_qs, u"off"_qs});
    QVERIFY2(result.exitCode == 0, qPrintable(result.output));
    QVERIFY(!QFileInfo::exists(entryPath));
    // Turning it off again, with no entry left, must succeed as well.
    result = runLauncher({u"--autostart"_qs, u"off"_qs});
    QVERIFY2(result.exitCode == 0, qPrintable(result.output));

    // Where the user's configuration lives elsewhere, the entry goes there.
    QProcessEnvironment elsewhere = environment();
    elsewhere.insert(u"XDG_CONFIG_HOME"_qs, m_home->filePath(u"config"_qs));
    result = run(rooted(Launcher), {u"--autostart"_qs, u"on"_qs}, elsewhere);
    QVERIFY2(result.exitCode == 0, qPrintable(result.output));
    // The first entry was removed above, so this one is the only file below HOME; a second one
    // under .config would show here.
    QCOMPARE(filesBelow(m_home->path()), QStringList{u"config/autostart/brimora-client.desktop"_qs});
    // Neither a program start nor a link.
    QVERIFY(!QFileInfo::exists(m_home->filePath(UserFolder)));
}

// The entry's Exec line quotes a launcher path that needs it: the quoting rules' escapes first, then the
// string escapes on top. TryExec, a plain string, has the string escapes only. The desktop starts that very path.
void TestPackage::autostartNamesAnOddPath() {
    // The quotation marks, the dollar sign, the backticks and the backslash need escapes inside a
    // quoted Exec argument, the percent sign must be doubled, and the spaces and the apostrophe
    // make the quoting necessary. The umlaut has to stay as it is.
    const QString oddRoot = m_home->filePath(u"Anna's \"Pakete\" $1 100% `x` \\ ü"_qs);
    // Only the launcher and the menu entry are copied: switching autostart on must work without
    // the program beside them. QFile::copy() keeps the permissions, so the copied launcher can be
    // run.
    for (const QString &file : {Launcher, MenuEntry}) {
        QVERIFY(QDir().mkpath(QFileInfo(oddRoot + u'/' + file).path()));
        QVERIFY(QFile::copy(rooted(file), oddRoot + u'/' + file));
    }
    const Run result = run(oddRoot + u'/' + Launcher, {u"--autostart"_qs, u"on"_qs}, environment());
    QVERIFY2(result.exitCode == 0, qPrintable(result.output));
    const QString entryPath = m_home->filePath(u".config/autostart/brimora-client.desktop"_qs);
    const QString entry = QString::fromUtf8(contentOf(entryPath));
    // Reads the path back out of the entry, so this check holds for any temporary folder, unlike
    // the exact lines further down.
    QCOMPARE(execProgramOf(entry), QFileInfo(oddRoot + u'/' + Launcher).canonicalFilePath());
    const QString validator = QStandardPaths::findExecutable(u"desktop-file-validate"_qs);
    if (!validator.isEmpty()) {
        const Run validation = run(validator, {entryPath}, environment());
        QVERIFY2(validation.exitCode == 0 && validation.output.isEmpty(), qPrintable(validation.output));
    }

    const QString home = QFileInfo(m_home->path()).canonicalFilePath();
    // The expected lines insert HOME unescaped, which is right only if it consists of these plain
    // characters. The checks above have already run by the time the test is skipped here.
    if (home.contains(QRegularExpression(u"[^A-Za-z0-9/._+-]"_qs)))
        QSKIP("the temporary folder's own path needs quoting: set TMPDIR to a plain path for the exact lines");
    QStringList programLines = entry.split(u'\n');
    programLines.removeIf(
        [](const QString &line) { return !line.startsWith(u"Exec="_qs) && !line.startsWith(u"TryExec="_qs); });
    // Traced for Exec: a quotation mark gets one backslash from the quoting and a second from the
    // string escape, while a backslash becomes two and then four. The percent sign is doubled,
    // since a single one would begin a field code. In TryExec only the backslash changes, to two.
    // The order counts as well: Exec comes before TryExec.
    const QStringList expected{
        uR"(Exec=")"_qs + home + uR"(/Anna's \\"Pakete\\" \\$1 100%% \\`x\\` \\\\ ü/usr/bin/brimora-client")"_qs,
        uR"(TryExec=)"_qs + home + uR"(/Anna's "Pakete" $1 100% `x` \\ ü/usr/bin/brimora-client)"_qs,
    };
    QCOMPARE(programLines, expected);
}

void TestPackage::autostartRefusesControlCharacters_data() {
    QTest::addColumn<QString>("folder");   // below HOME: holds a copy of the package's files
    QTest::addColumn<QString>("launcher"); // the launcher's path in that folder

    // Written out unescaped, this folder name would end the Exec line after the a and begin a new
    // one with Exec=evil.
    QTest::newRow("newline") << u"a\nExec=evil"_qs << Launcher;
    QTest::newRow("carriage return") << u"a\rExec=evil"_qs << Launcher;
    QTest::newRow("tab") << u"a\tb"_qs << Launcher;
    QTest::newRow("escape") << u"a\x1b[31mb"_qs << Launcher;
    QTest::newRow("delete") << u"a\x7f"_qs << Launcher;
    // The only row with the character in the launcher's own name, at the very end of the path,
    // while the folder's name is plain.
    QTest::newRow("newline ending the launcher's name") << u"package"_qs << Launcher + u'\n';
}

// A newline in the launcher's path would add lines of its own to the entry, such as a second Exec line that
// runs at login. The launcher refuses any control character, shows it as "?", and writes nothing.
void TestPackage::autostartRefusesControlCharacters() {
    QFETCH(QString, folder);
    QFETCH(QString, launcher);

    const QString root = m_home->filePath(folder);
    // The launcher is copied under the name the row gives, the menu entry under its usual one, so
    // that nothing but the control character can be the reason for the refusal.
    for (const auto &[from, to] : {std::pair{Launcher, launcher}, std::pair{MenuEntry, MenuEntry}}) {
        QVERIFY(QDir().mkpath(QFileInfo(root + u'/' + to).path()));
        QVERIFY(QFile::copy(rooted(from), root + u'/' + to));
    }
    // canonicalFilePath() returns an empty string for a file that does not exist, so this has to
    // come after the copying.
    QString shown = QFileInfo(root + u'/' + launcher).canonicalFilePath();
    for (QChar &character : shown) {
        // Covers the codes 0 to 31 and 127, with one question mark for each character: a folder
        // named a, newline, Exec=evil is shown as a?Exec=evil.
        if (character.unicode() < 0x20 || character.unicode() == 0x7f)
            character = u'?';
    }

    const Run result = run(root + u'/' + launcher, {u"--autostart"_qs, u"on"_qs}, environment());
    QCOMPARE(result.exitCode, 1);
    const QString message =
        u"brimora-client: Der Pfad „%1“ enthält ein Steuerzeichen (etwa einen Zeilenumbruch; hier als „?“ gezeigt), "
        "das den Autostart-Eintrag verfälschen würde. Bitte benennen Sie den betroffenen Ordner um oder verschieben "
        "Sie das Programm an einen Ort ohne solche Zeichen und versuchen Sie es erneut.\n"_qs;
    // The whole output is compared, so the raw control character must not appear in it anywhere.
    QCOMPARE(result.output, message.arg(shown));
    // Not even the folder for the entry may have been made, so the path has to be checked before
    // anything is created.
    QVERIFY(!QFileInfo::exists(m_home->filePath(u".config"_qs)));
}

void TestPackage::somethingInTheWay_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("path");       // below HOME
    QTest::addColumn<QString>("linkTarget"); // %1: HOME; empty: a file at the path; "/": a folder
    QTest::addColumn<QString>("message");    // %1: HOME

    // The %1 stays in the text until somethingInTheWay() fills in HOME, which no row knows: the
    // folder is made only when the row runs.
    const QString folderMessage = u"brimora-client: „%1/.local/share/brimora-client“ "_qs;
    QTest::newRow("user folder is a file")
        << QStringList() << UserFolder << QString()
        << folderMessage + u"ist eine Datei, kein Ordner. Bitte benennen Sie sie um oder entfernen Sie sie und "
                           "starten Sie erneut."_qs;
    QTest::newRow("user folder is a dangling link")
        << QStringList() << UserFolder << u"%1/gone"_qs
        << folderMessage + u"ist eine symbolische Verknüpfung auf „%1/gone“, doch dieses Ziel gibt es nicht. Bitte "
                           "legen Sie den Ordner „%1/gone“ an oder entfernen Sie die Verknüpfung und starten Sie "
                           "erneut."_qs;
    QTest::newRow("user folder links to a non-folder")
        << QStringList() << UserFolder << u"/dev/null"_qs
        << folderMessage + u"ist eine symbolische Verknüpfung auf „/dev/null“, doch dieses Ziel ist kein Ordner. "
                           "Bitte lassen Sie die Verknüpfung auf einen Ordner zeigen oder entfernen Sie sie und "
                           "starten Sie erneut."_qs;
    // The obstacle is one level above the user folder, and the message must name that file, not
    // the folder that could not be made.
    QTest::newRow("a file above the user folder")
        << QStringList() << u".local/share"_qs << QString()
        << u"brimora-client: „%1/.local/share“ ist eine Datei, kein Ordner. Bitte benennen Sie sie um oder "
           "entfernen Sie sie und starten Sie erneut."_qs;
    // A file that can be run in this place would be started, as perUserProgramIsStartedAsItIs()
    // shows; a folder is neither that nor a link.
    QTest::newRow("a folder in the link's place")
        << QStringList() << UserFolder + u"/Brimora"_qs << u"/"_qs
        << u"brimora-client: „%1/.local/share/brimora-client/Brimora“ ist im Weg: Es ist weder die Verknüpfung "
           "des Clients noch ein Programm. Bitte verschieben Sie es an einen anderen Ort und starten Sie erneut."_qs;
    QTest::newRow("autostart folder is a file")
        << QStringList{u"--autostart"_qs, u"on"_qs} << u".config/autostart"_qs << QString()
        << u"brimora-client: „%1/.config/autostart“ ist eine Datei, kein Ordner. Bitte benennen Sie sie um oder "
           "entfernen Sie sie und versuchen Sie es erneut."_qs;
    // The one row that switches autostart off: the launcher must not remove a folder that bears
    // the entry's name.
    QTest::newRow("autostart entry is a folder")
        << QStringList{u"--autostart"_qs, u"off"_qs} << u".config/autostart/brimora-client.desktop"_qs << u"/"_qs
        << u"brimora-client: „%1/.config/autostart/brimora-client.desktop“ ist ein Ordner, kein Autostart-Eintrag. "
           "Bitte verschieben Sie ihn an einen anderen Ort und versuchen Sie es erneut."_qs;
}

// What stands where the launcher writes is the user's: the launcher says what it is and what to do, in
// German, and leaves everything as it was.
void TestPackage::somethingInTheWay() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, path);
    QFETCH(QString, linkTarget);
    QFETCH(QString, message);

    const QString home = m_home->path();
    const QString obstacle = m_home->filePath(path);
    // Makes only what lies above the obstacle, so that the obstacle is the one thing the launcher
    // can stumble over.
    QVERIFY(QDir().mkpath(QFileInfo(obstacle).path()));
    // Opening for writing creates an empty file, which is closed at the end of this block, before
    // the state is recorded.
    if (linkTarget.isEmpty()) {
        QFile file(obstacle);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (linkTarget == u"/"_qs) {
        QVERIFY(QDir().mkpath(obstacle));
    } else {
        // Fills in HOME where the row's target asks for it; the target itself is not created,
        // which leaves the link to the gone folder dangling.
        QVERIFY(QFile::link(linkTarget.arg(home), obstacle));
    }
    const QStringList before = stateBelow(home);

    const Run result = runLauncher(arguments);
    QCOMPARE(result.exitCode, 1);
    // The message has to be the entire output, ended by one newline, so a further error line from
    // a tool the launcher calls would fail the test.
    QCOMPARE(result.output, message.arg(home) + u'\n');
    QCOMPARE(stateBelow(home), before);
}

// Without HOME there is no user folder and no autostart folder.
void TestPackage::homeUnset() {
    QProcessEnvironment noHome = environment();
    noHome.remove(u"HOME"_qs);
    // Both ways of calling the launcher must stop with the same message. environment() has already
    // removed XDG_CONFIG_HOME, so autostart has no other folder to turn to.
    for (const QStringList &arguments : {QStringList(), QStringList{u"--autostart"_qs, u"on"_qs}}) {
        const Run result = run(rooted(Launcher), arguments, noHome);
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.output, u"brimora-client: HOME ist nicht gesetzt. Bitte setzen Sie HOME auf Ihren "
                                "Benutzerordner und starten Sie erneut.\n"_qs);
    }
}

void TestPackage::unknownOptions_data() {
    QTest::addColumn<QStringList>("arguments");

    // The rows cover an argument that is no option, a missing value, an unknown value, and a valid
    // call with one argument too many.
    QTest::newRow("a file") << QStringList{u"Settings.cfg"_qs};
    QTest::newRow("autostart without a choice") << QStringList{u"--autostart"_qs};
    QTest::newRow("autostart maybe") << QStringList{u"--autostart"_qs, u"maybe"_qs};
    QTest::newRow("autostart and more") << QStringList{u"--autostart"_qs, u"on"_qs, u"now"_qs};
}

// The program reads no options: the launcher refuses what it does not know, and starts nothing.
void TestPackage::unknownOptions() {
    QFETCH(QStringList, arguments);
    const Run result = runLauncher(arguments);
    // Wrong arguments give 2, while the refusals in the tests above give 1, so a caller can tell a
    // wrong call from an obstacle.
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.output.startsWith(u"Aufruf: brimora-client"_qs), qPrintable(result.output));
    QCOMPARE(filesBelow(m_home->path()), QStringList());
}

// The test process itself needs no display, only an event loop for the waits and the fake
// notification server; the client it starts uses the offscreen platform.
QTEST_GUILESS_MAIN(TestPackage)
#include "tst_package.moc"

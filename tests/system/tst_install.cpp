#include "InstallCheck.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace installcheck;

namespace {

// Paths relative to the installation prefix. The autostart entry is not among them because it lies
// in the user's configuration folder; installAndUninstall adds it to the expected files
// separately.
const QStringList installedFiles = {
    u"bin/brimora-client"_qs,
    u"share/applications/brimora-client.desktop"_qs,
    u"share/brimora-client/Brimora"_qs,
    u"share/brimora-client/Brimora.rcc"_qs,
    u"share/icons/hicolor/256x256/apps/brimora-client.png"_qs,
};

} // namespace

// The per-user installation, run with a stand-in program that tells the path it was started by: the
// program finds its Settings.cfg beside that path.
class TestInstall : public QObject {
    Q_OBJECT

private slots:
    void init();
    void installAndUninstall_data();
    void installAndUninstall();
    void desktopEntryValidates();
    void autostartChoice();
    void controlCharactersAreRefused_data();
    void controlCharactersAreRefused();
    void pathsNotInUtf8AreRefused_data();
    void pathsNotInUtf8AreRefused();

private:
    // An empty prefix, destdir or autostart leaves that variable unset, so the script falls back
    // to its own default.
    QProcessEnvironment environmentFor(const QString &home, const QString &prefix, const QString &destdir,
                                       const QString &autostart = QString()) const;

    // Replaced in init; dropping the old object deletes its folder, so no test sees files of the
    // one before.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_builtProgram;
};

void TestInstall::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_builtProgram = m_dir->filePath(u"built/Brimora"_qs);
    QVERIFY(QDir().mkpath(m_dir->filePath(u"built"_qs)));
    QFile program(m_builtProgram);
    QVERIFY(program.open(QIODevice::WriteOnly));
    program.write("#!/bin/sh\necho \"started as $0\"\n");
    program.close();
    // The launcher starts the installed copy of this script, which works only if it carries the
    // execute bit.
    QVERIFY(program.setPermissions(program.permissions() | QFileDevice::ExeOwner));
    // Lies beside the program, where install.sh picks it up without being told. There is no
    // explicit close: the QFile flushes and closes when init returns, before the test body runs.
    QFile pictures(m_dir->filePath(u"built/Brimora.rcc"_qs));
    QVERIFY(pictures.open(QIODevice::WriteOnly));
    pictures.write("pictures");
}

QProcessEnvironment TestInstall::environmentFor(const QString &home, const QString &prefix, const QString &destdir,
                                                const QString &autostart) const {
    // Starting from the system environment keeps PATH, which the scripts need to find their tools.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_qs, home);
    // Values from the shell or build that runs the tests would redirect the installation away from
    // the temporary folder. Without XDG_CONFIG_HOME the configuration lands in .config below the
    // given home, as the tests expect. The removal has to come before the inserts below.
    for (const QString &name : {u"PREFIX"_qs, u"DESTDIR"_qs, u"AUTOSTART"_qs, u"XDG_CONFIG_HOME"_qs})
        environment.remove(name);
    if (!autostart.isEmpty())
        environment.insert(u"AUTOSTART"_qs, autostart);
    if (!prefix.isEmpty())
        environment.insert(u"PREFIX"_qs, prefix);
    if (!destdir.isEmpty())
        environment.insert(u"DESTDIR"_qs, destdir);
    return environment;
}

void TestInstall::installAndUninstall_data() {
    QTest::addColumn<QString>("home");    // below the temporary folder
    QTest::addColumn<QString>("prefix");  // empty: the default, ~/.local
    QTest::addColumn<QString>("destdir"); // below the temporary folder; empty: none

    QTest::newRow("home") << u"home/anna"_qs << QString() << QString();
    QTest::newRow("home with space and quote") << u"home/Anna's Heim $1"_qs << QString() << QString();
    // Double quote, dollar, backtick and backslash are special inside double quotes in a shell,
    // and the percent sign starts a field code in an Exec line. The umlaut adds a character of
    // more than one byte.
    QTest::newRow("home with every escaped character")
        << u"home/Anna \"Heim\" $1 100% `x` \\ ü"_qs << QString() << QString();
    // The prefix is an absolute path outside the temporary folder; only DESTDIR keeps the files
    // inside it.
    QTest::newRow("staged below DESTDIR") << u"home/unused"_qs << u"/home/bert/.local"_qs << u"stage"_qs;
}

void TestInstall::installAndUninstall() {
    QFETCH(QString, home);
    QFETCH(QString, prefix);
    QFETCH(QString, destdir);

    const QString homePath = m_dir->filePath(home);
    QVERIFY(QDir().mkpath(homePath));
    const QString destPath = destdir.isEmpty() ? QString() : m_dir->filePath(destdir);
    const QString finalPrefix = prefix.isEmpty() ? homePath + u"/.local"_qs : prefix;
    // Plain joining works because the prefix is absolute. In the staged row the files lie in
    // stage/home/bert/.local below the temporary folder, while finalPrefix stays
    // /home/bert/.local. Without DESTDIR both are the same.
    const QString stagedPrefix = destPath + finalPrefix;
    const QProcessEnvironment environment = environmentFor(homePath, prefix, destPath);

    const Run install = run(sourceFile(u"scripts/install.sh"_qs), {m_builtProgram}, environment);
    QVERIFY2(install.exitCode == 0, qPrintable(install.output));

    // The autostart entry belongs to the user's configuration, not to the prefix; DESTDIR stages it too.
    const QString autostartEntry = destPath + homePath + u"/.config/autostart/brimora-client.desktop"_qs;
    // The complete tree after the installation: two built files, the autostart entry and the five
    // installed files. A stray extra file fails the comparison just as an absent one does.
    QStringList expected{u"built/Brimora"_qs, u"built/Brimora.rcc"_qs,
                         QDir(m_dir->path()).relativeFilePath(autostartEntry)};
    for (const QString &file : installedFiles)
        expected << QDir(m_dir->path()).relativeFilePath(stagedPrefix + u'/' + file);
    // The lists are compared position by position, and where the prefix sorts among the other
    // paths depends on the row.
    expected.sort();
    QCOMPARE(filesBelow(m_dir->path()), expected);

    // Paths written into the launcher and the entries use finalPrefix, without DESTDIR, because
    // they must hold once the staged tree has been moved to its place. Reading the files here goes
    // through stagedPrefix.
    const QString program = finalPrefix + u"/share/brimora-client/Brimora"_qs;
    const QString launcher = finalPrefix + u"/bin/brimora-client"_qs;
    QCOMPARE(contentOf(stagedPrefix + u"/share/brimora-client/Brimora"_qs), contentOf(m_builtProgram));
    QCOMPARE(contentOf(stagedPrefix + u"/share/brimora-client/Brimora.rcc"_qs), QByteArray("pictures"));
    QCOMPARE(contentOf(stagedPrefix + u"/share/icons/hicolor/256x256/apps/brimora-client.png"_qs),
             contentOf(sourceFile(u"resources/images/app-icon.png"_qs)));
    QVERIFY(QFileInfo(stagedPrefix + u"/bin/brimora-client"_qs).isExecutable());

    const QString entry = QString::fromUtf8(contentOf(stagedPrefix + u"/share/applications/brimora-client.desktop"_qs));
    // Splitting first makes each match cover a whole line, so a longer value that merely begins
    // the same does not pass.
    for (const QString &line : {u"Name=Brimora-Client"_qs, u"Icon=brimora-client"_qs, u"Categories=Network;"_qs})
        QVERIFY2(entry.split(u'\n').contains(line), qPrintable(line));
    // Launchers of desktop menus often lack ~/.local/bin in their PATH: the entry names the launcher in full.
    QCOMPARE(execProgramOf(entry), launcher);
    // At login the same entry starts the same launcher.
    QCOMPARE(QString::fromUtf8(contentOf(autostartEntry)), entry);

    // A staged launcher points to a path below /home/bert that this test does not create, so its
    // text is searched for the program's path instead. The search takes the path unescaped, which
    // suits a row whose prefix has no special characters.
    if (destPath.isEmpty()) {
        const Run started = run(launcher, {}, environment);
        QCOMPARE(started.output, u"started as "_qs + program + u'\n');
    } else {
        QVERIFY(contentOf(stagedPrefix + u"/bin/brimora-client"_qs).contains(program.toUtf8()));
    }

    // The program's own file, written by the client while it was installed.
    const QString settings = stagedPrefix + u"/share/brimora-client/Settings.cfg"_qs;
    // Created after the tree was compared above, since the installation does not write it. The
    // uninstall has to leave it in place, byte for byte, including the CRLF line ends.
    QFile settingsFile(settings);
    QVERIFY(settingsFile.open(QIODevice::WriteOnly));
    settingsFile.write("[Brimora]\r\nEinstellungen=Ja\r\n");
    settingsFile.close();

    // Takes the environment of the installation, so that it looks below the same home, prefix and
    // DESTDIR.
    const Run uninstall = run(sourceFile(u"scripts/uninstall.sh"_qs), {}, environment);
    QVERIFY2(uninstall.exitCode == 0, qPrintable(uninstall.output));
    // Already in sorted order: the settings path begins with home or stage, both after built.
    QCOMPARE(filesBelow(m_dir->path()), (QStringList{u"built/Brimora"_qs, u"built/Brimora.rcc"_qs,
                                                     QDir(m_dir->path()).relativeFilePath(settings)}));
    QCOMPARE(contentOf(settings), QByteArray("[Brimora]\r\nEinstellungen=Ja\r\n"));
}

// Checked on the installed entry, whose Exec line the installation writes.
void TestInstall::desktopEntryValidates() {
    const QString validator = QStandardPaths::findExecutable(u"desktop-file-validate"_qs);
    if (validator.isEmpty())
        QSKIP("desktop-file-validate is not installed (package desktop-file-utils)");

    const QString home = m_dir->filePath(u"Anna's Heim $1 100%"_qs);
    QVERIFY(QDir().mkpath(home));
    const QProcessEnvironment environment = environmentFor(home, QString(), QString());
    const Run install = run(sourceFile(u"scripts/install.sh"_qs), {m_builtProgram}, environment);
    QVERIFY2(install.exitCode == 0, qPrintable(install.output));

    for (const QString &entry : {home + u"/.local/share/applications/brimora-client.desktop"_qs,
                                 home + u"/.config/autostart/brimora-client.desktop"_qs}) {
        const Run validation = run(validator, {entry}, environment);
        // The validator can print warnings or hints and still exit with 0, so any output counts as
        // a failure too.
        QVERIFY2(validation.exitCode == 0 && validation.output.isEmpty(), qPrintable(entry + validation.output));
    }
}

// AUTOSTART=0 installs no autostart entry and takes away one an earlier install wrote; an entry that starts
// another launcher, as the Debian package's does, is the user's and stays, through the uninstall too.
void TestInstall::autostartChoice() {
    const QString home = m_dir->filePath(u"home/carla"_qs);
    QVERIFY(QDir().mkpath(home));
    const QString autostartEntry = home + u"/.config/autostart/brimora-client.desktop"_qs;
    const QString install = sourceFile(u"scripts/install.sh"_qs);

    // With no entry there beforehand, this shows that 0 writes none; the launcher check shows that
    // the rest is installed all the same.
    Run result = run(install, {m_builtProgram}, environmentFor(home, QString(), QString(), u"0"_qs));
    QVERIFY2(result.exitCode == 0, qPrintable(result.output));
    QVERIFY(!QFileInfo::exists(autostartEntry));
    QVERIFY(QFileInfo::exists(home + u"/.local/bin/brimora-client"_qs));

    result = run(install, {m_builtProgram}, environmentFor(home, QString(), QString(), u"1"_qs));
    QVERIFY2(result.exitCode == 0, qPrintable(result.output));
    QCOMPARE(execProgramOf(QString::fromUtf8(contentOf(autostartEntry))), home + u"/.local/bin/brimora-client"_qs);

    // Depends on the entry written by the run before; without it, the check that the entry is gone
    // would prove nothing.
    result = run(install, {m_builtProgram}, environmentFor(home, QString(), QString(), u"0"_qs));
    QVERIFY2(result.exitCode == 0, qPrintable(result.output));
    QVERIFY(!QFileInfo::exists(autostartEntry));

    // Its Exec line names /usr/bin/brimora-client rather than the launcher below this home, which
    // marks it as another installation's entry.
    const QByteArray packageEntry = "[Desktop Entry]\nType=Application\nName=Brimora-Client\n"
                                    "Exec=/usr/bin/brimora-client\nIcon=brimora-client\n";
    QVERIFY(QDir().mkpath(home + u"/.config/autostart"_qs));
    QFile entryFile(autostartEntry);
    QVERIFY(entryFile.open(QIODevice::WriteOnly));
    entryFile.write(packageEntry);
    entryFile.close();
    result = run(install, {m_builtProgram}, environmentFor(home, QString(), QString(), u"0"_qs));
    QVERIFY2(result.exitCode == 0, qPrintable(result.output));
    QCOMPARE(contentOf(autostartEntry), packageEntry);
    result = run(sourceFile(u"scripts/uninstall.sh"_qs), {}, environmentFor(home, QString(), QString()));
    QVERIFY2(result.exitCode == 0, qPrintable(result.output));
    QCOMPARE(contentOf(autostartEntry), packageEntry);
    QVERIFY(!QFileInfo::exists(home + u"/.local/bin/brimora-client"_qs));

    // Any launcher found now would come from this refused run, because the uninstall just before
    // has removed the earlier one.
    result = run(install, {m_builtProgram}, environmentFor(home, QString(), QString(), u"yes"_qs));
    QCOMPARE(result.exitCode, 2);
    QVERIFY(!QFileInfo::exists(home + u"/.local/bin/brimora-client"_qs));
}

void TestInstall::controlCharactersAreRefused_data() {
    QTest::addColumn<QString>("variable");
    QTest::addColumn<QString>("value"); // below the temporary folder
    QTest::addColumn<QString>("remedy");

    // The remedy depends on the variable: a bad PREFIX or XDG_CONFIG_HOME is named itself, whereas
    // a bad HOME reaches both the default prefix and the default configuration folder, so its rows
    // name those two variables.
    const QString onePath = u"setzen Sie %1 auf einen Pfad ohne solche Zeichen"_qs;
    QTest::newRow("newline in PREFIX") << u"PREFIX"_qs << u"prefix\nExec=evil"_qs << onePath.arg(u"PREFIX"_qs);
    QTest::newRow("carriage return in PREFIX") << u"PREFIX"_qs << u"prefix\r"_qs << onePath.arg(u"PREFIX"_qs);
    QTest::newRow("newline in HOME") << u"HOME"_qs << u"home\nExec=evil"_qs
                                     << u"setzen Sie PREFIX und XDG_CONFIG_HOME auf Pfade ohne solche Zeichen"_qs;
    QTest::newRow("delete in HOME") << u"HOME"_qs << u"home\x7f"_qs
                                    << u"setzen Sie PREFIX und XDG_CONFIG_HOME auf Pfade ohne solche Zeichen"_qs;
    QTest::newRow("tab in XDG_CONFIG_HOME")
        << u"XDG_CONFIG_HOME"_qs << u"config\tx"_qs << onePath.arg(u"XDG_CONFIG_HOME"_qs);
}

// A newline in a path that goes into the entries would add lines of their own, such as a second Exec line.
// Install and uninstall refuse before they touch anything, as for their other usage errors.
void TestInstall::controlCharactersAreRefused() {
    QFETCH(QString, variable);
    QFETCH(QString, value);
    QFETCH(QString, remedy);

    QProcessEnvironment environment = environmentFor(m_dir->filePath(u"home"_qs), QString(), QString());
    // Set after environmentFor, which would remove XDG_CONFIG_HOME; in the HOME rows it replaces
    // the harmless home given above.
    environment.insert(variable, m_dir->filePath(value));
    QString shown = m_dir->filePath(value);
    // Mirrors how the scripts print the path: "prefix\nExec=evil" is shown as "prefix?Exec=evil".
    // Delete, 0x7f, lies outside the range below 0x20 and needs its own condition.
    for (QChar &character : shown) {
        if (character.unicode() < 0x20 || character.unicode() == 0x7f)
            character = u'?';
    }
    const QString message = u"%1 enthält ein Steuerzeichen (etwa einen Zeilenumbruch; hier als „?“ gezeigt): „%2“. "
                            "Bitte benennen Sie den betroffenen Ordner um oder %3, und versuchen Sie es erneut.\n"_qs;

    for (const QString &script : {u"scripts/install.sh"_qs, u"scripts/uninstall.sh"_qs}) {
        const QStringList arguments = script.endsWith(u"/install.sh"_qs) ? QStringList{m_builtProgram} : QStringList();
        const Run result = run(sourceFile(script), arguments, environment);
        QCOMPARE(result.exitCode, 2);
        // The three-argument arg fills all the places in one pass, so a percent sign inside the
        // path would not be taken for a place.
        QCOMPARE(result.output, message.arg(variable, shown, remedy));
        // Compared after each script, so a file written by the first cannot be hidden by the
        // second.
        QCOMPARE(filesBelow(m_dir->path()), (QStringList{u"built/Brimora"_qs, u"built/Brimora.rcc"_qs}));
    }
}

void TestInstall::pathsNotInUtf8AreRefused_data() {
    QTest::addColumn<QString>("variable"); // set to a folder whose name holds the byte 0xff

    QTest::newRow("PREFIX") << u"PREFIX"_qs;
    // The default prefix lies below HOME and so takes over its bad byte.
    QTest::newRow("HOME, without PREFIX") << u"HOME"_qs;
}

// The launcher's path goes into the menu and autostart entries, which must be UTF-8: with any other byte the
// desktop would not read them. The installation refuses before it writes anything.
void TestInstall::pathsNotInUtf8AreRefused() {
    QFETCH(QString, variable);

    // A QString cannot hold the byte; the shell puts it into the variable.
    const QString script = u"export %1=\"$1/Ordner$(printf '\\377')\"; exec \"$2\" \"$3\""_qs.arg(variable);
    // The "sh" after the script text becomes $0, which makes the temporary folder $1, install.sh
    // $2 and the built program $3. The doubled backslash reaches printf as \377, octal for 0xff.
    // Because exec replaces the shell, the exit code is that of install.sh.
    const Run result =
        run(u"/bin/sh"_qs,
            {u"-c"_qs, script, u"sh"_qs, m_dir->path(), sourceFile(u"scripts/install.sh"_qs), m_builtProgram},
            environmentFor(m_dir->filePath(u"home"_qs), QString(), QString()));
    QCOMPARE(result.exitCode, 2);
    // Decoding the output turns the invalid byte into U+FFFD, the replacement character, so that
    // is what follows the folder's name here.
    QVERIFY2(result.output.startsWith(variable + u" ergibt einen Pfad, der kein gültiges UTF-8 ist: „"_qs +
                                      m_dir->path() + u"/Ordner\ufffd"_qs),
             qPrintable(result.output));
    // Both rows give the same advice, since setting PREFIX also helps when the byte comes from
    // HOME.
    QVERIFY2(result.output.endsWith(u"setzen Sie PREFIX auf einen Pfad in UTF-8, und versuchen Sie es erneut.\n"_qs),
             qPrintable(result.output));
    QCOMPARE(filesBelow(m_dir->path()), (QStringList{u"built/Brimora"_qs, u"built/Brimora.rcc"_qs}));
}

// The guiless main creates a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"

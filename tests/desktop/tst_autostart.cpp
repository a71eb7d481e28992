#include "Autostart.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using brimora::Autostart;

namespace {

bool writeExecutable(const QString &path, const QByteArray &text) {
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) &&
           file.write(text) == text.size() &&
           file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

// "Beim Anmelden starten" through the package's own launcher, in a package tree of the test's.
class TestAutostart : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QByteArray m_configBefore;

    QString prefix() const { return m_dir.filePath(QStringLiteral("usr")); }

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        m_configBefore = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
        // The package's tree: the launcher as it ships, the menu entry it copies, the program's folder.
        QFile launcher(QStringLiteral(BRIMORA_SOURCE_DIR "/packaging/deb/brimora-client"));
        QVERIFY(launcher.open(QIODevice::ReadOnly));
        QVERIFY(writeExecutable(prefix() + QStringLiteral("/bin/brimora-client"), launcher.readAll()));
        QVERIFY(QDir().mkpath(prefix() + QStringLiteral("/lib/brimora-client")));
        QVERIFY(QDir().mkpath(prefix() + QStringLiteral("/share/applications")));
        QVERIFY(QFile::copy(QStringLiteral(BRIMORA_SOURCE_DIR "/packaging/brimora-client.desktop"),
                            prefix() + QStringLiteral("/share/applications/brimora-client.desktop")));
    }
    void cleanupTestCase() { qputenv("XDG_CONFIG_HOME", m_configBefore); }

    // Only a program in a package's tree has the launcher that switches the entry.
    void launcherFound_data() {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("found");
        QTest::newRow("package") << QStringLiteral("usr/lib/brimora-client") << true;
        QTest::newRow("package, trailing slash") << QStringLiteral("usr/lib/brimora-client/") << true;
        QTest::newRow("per-user install") << QStringLiteral("home/.local/share/brimora-client") << false;
        QTest::newRow("another folder of the tree") << QStringLiteral("usr/lib") << false;
        QTest::newRow("a tree without the launcher") << QStringLiteral("opt/lib/brimora-client") << false;
    }
    void launcherFound() {
        QFETCH(QString, folder);
        QFETCH(bool, found);
        const QString launcher = Autostart::packageLauncherFor(m_dir.filePath(folder));
        QCOMPARE(launcher, found ? prefix() + QStringLiteral("/bin/brimora-client") : QString());
    }

    // On and off through the launcher: the entry it makes is the one read back.
    void switchesTheEntry() {
        Autostart autostart(Autostart::packageLauncherFor(prefix() + QStringLiteral("/lib/brimora-client")));
        QVERIFY(autostart.canSwitch());
        QVERIFY(!autostart.isOn());
        QSignalSpy switched(&autostart, &Autostart::switched);

        autostart.switchTo(true);
        QTRY_COMPARE(switched.size(), 1);
        QCOMPARE(switched.at(0), (QVariantList{true, QString()}));
        QVERIFY(autostart.isOn());
        QFile entry(Autostart::entryPath());
        QVERIFY(entry.open(QIODevice::ReadOnly));
        QVERIFY(entry.readAll().contains("Exec=" + QFile::encodeName(prefix()) + "/bin/brimora-client"));

        autostart.switchTo(false);
        QTRY_COMPARE(switched.size(), 2);
        QCOMPARE(switched.at(1), (QVariantList{false, QString()}));
        QVERIFY(!autostart.isOn());
    }

    // What keeps the launcher from switching reaches the user in its words; the entry stays as it is.
    void refusalIsTold() {
        const QString folder = QFileInfo(Autostart::entryPath()).path();
        QVERIFY(QDir().mkpath(Autostart::entryPath()));
        Autostart autostart(Autostart::packageLauncherFor(prefix() + QStringLiteral("/lib/brimora-client")));
        QSignalSpy switched(&autostart, &Autostart::switched);
        autostart.switchTo(true);
        QTRY_COMPARE(switched.size(), 1);
        QCOMPARE(switched.at(0).at(0).toBool(), false);
        QVERIFY2(switched.at(0).at(1).toString().contains(u"ist ein Ordner, kein Autostart-Eintrag"),
                 qPrintable(switched.at(0).at(1).toString()));
        QVERIFY(QDir(folder).rmdir(QStringLiteral("brimora-client.desktop")));
    }

    // An entry with a byte that is no UTF-8 would not be read by the desktop: the launcher refuses the path
    // and writes nothing. Its folder is made by the shell, as a QString cannot hold the byte.
    void pathNotInUtf8IsRefused() {
        const QString script = uR"sh(root="$1/Pakete$(printf '\377')"
mkdir -p "$root/usr/bin" "$root/usr/lib/brimora-client" "$root/usr/share/applications" &&
cp "$2" "$root/usr/bin/brimora-client" && cp "$3" "$root/usr/share/applications/" &&
exec "$root/usr/bin/brimora-client" --autostart on)sh"_qs;
        QProcess launcher;
        launcher.setProcessChannelMode(QProcess::MergedChannels);
        launcher.start(u"/bin/sh"_qs, {u"-c"_qs, script, u"sh"_qs, m_dir.path(), prefix() + u"/bin/brimora-client"_qs,
                                       prefix() + u"/share/applications/brimora-client.desktop"_qs});
        QVERIFY(launcher.waitForFinished(10000));
        const QString output = QString::fromUtf8(launcher.readAll());
        QCOMPARE(launcher.exitCode(), 1);
        QVERIFY2(output.startsWith(u"brimora-client: Der Pfad „"_qs + QFileInfo(m_dir.path()).canonicalFilePath() +
                                   u"/Pakete\ufffd/usr/bin/brimora-client“ ist kein gültiges UTF-8"_qs),
                 qPrintable(output));
        QVERIFY2(output.contains(u"an einen Ort mit einem Pfad in UTF-8 und versuchen Sie es erneut."_qs),
                 qPrintable(output));
        QVERIFY(!QFileInfo::exists(Autostart::entryPath()));
    }

    void withoutLauncher() {
        Autostart autostart(QString{});
        QVERIFY(!autostart.canSwitch());
        QSignalSpy switched(&autostart, &Autostart::switched);
        autostart.switchTo(true);
        QTest::qWait(100);
        QCOMPARE(switched.size(), 0);
        QVERIFY(Autostart::withoutLauncherMessage().contains(u"make install"));
    }
};

QTEST_GUILESS_MAIN(TestAutostart)
#include "tst_autostart.moc"

#include "ClientProgram.h"
#include "FakeNotificationServer.h"
#include "FakeService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <csignal>

#include <sys/stat.h>

using namespace brimora;

namespace {

// What stands where the program looks for Brimora.rcc.
enum class Damage {
    Index,     // the index at the file's end (its last 308 bytes) overwritten
    Truncated, // cut off inside the index
    Empty,
    Pipe, // a named pipe nobody writes to
    Folder,
    LinkToZero, // a symbolic link to /dev/zero
    HugeSparse, // the real file, then a hole up to 64 GiB
};

bool damage(const QString &pictures, Damage how) {
    QFile file(pictures);
    switch (how) {
    case Damage::Index: {
        if (!file.open(QIODevice::ReadWrite) || file.size() < 308 || !file.seek(file.size() - 308))
            return false;
        QByteArray garbage(308, '\0');
        for (int i = 0; i < garbage.size(); ++i)
            garbage[i] = char(0x5a ^ (i * 37));
        return file.write(garbage) == garbage.size();
    }
    case Damage::Truncated:
        return file.resize(file.size() - 100);
    case Damage::Empty:
        return file.resize(0);
    case Damage::Pipe:
        return file.remove() && ::mkfifo(QFile::encodeName(pictures).constData(), 0600) == 0;
    case Damage::Folder:
        return file.remove() && QDir().mkdir(pictures);
    case Damage::LinkToZero:
        return file.remove() && QFile::link(u"/dev/zero"_qs, pictures);
    case Damage::HugeSparse:
        return file.resize(qint64(64) << 30);
    }
    return false;
}

} // namespace

// Whatever stands in place of Brimora.rcc, the program shows its windows without those pictures, says so
// once, and ends on request: a damaged index, read as it was, sent Qt's reader outside the file, and a pipe
// held the program in open() where no signal reached it.
class TestDamagedPictures : public QObject {
    Q_OBJECT

private slots:
    void windowsShowWithout_data();
    void windowsShowWithout();
    void aboutWindowShowsWithout();
};

void TestDamagedPictures::windowsShowWithout_data() {
    QTest::addColumn<Damage>("how");
    QTest::addColumn<bool>("dense"); // false: a first run, the setup window; true: a saved setup at 200 %
    QTest::addColumn<QString>("why");

    const QString damaged = u"ist beschädigt oder stammt von einer anderen Version des Programms"_qs;
    const QString notAFile = u"ist keine gewöhnliche Datei"_qs;
    const struct {
        const char *name;
        Damage how;
        QString why;
    } damages[] = {
        {"damaged index", Damage::Index, damaged},
        {"cut off in the index", Damage::Truncated, damaged + u" ("_qs},
        {"empty", Damage::Empty, damaged + u" (0 "_qs},
        {"a named pipe", Damage::Pipe, notAFile},
        {"a folder", Damage::Folder, notAFile},
        {"a link to /dev/zero", Damage::LinkToZero, notAFile},
        {"huge and sparse", Damage::HugeSparse, damaged + u" ("_qs},
    };
    for (const auto &[name, how, why] : damages) {
        QTest::addRow("%s, first run", name) << how << false << why;
        QTest::addRow("%s, saved setup at 200 %%", name) << how << true << why;
    }
}

void TestDamagedPictures::windowsShowWithout() {
    QFETCH(Damage, how);
    QFETCH(bool, dense);
    QFETCH(QString, why);

    FakeService service;
    QVERIFY(service.listen());
    service.setReply(u"/update.php"_qs, "OK\n");
    service.setReply(u"/ip.php"_qs, "203.0.113.7\n");
    ProgramFolder folder;
    QVERIFY2(dense ? folder.make(u"home.demo.example"_qs, service.baseUrl()) : folder.makeFirstRun(service.baseUrl()),
             "the client program is not built");
    const QString pictures = QFileInfo(folder.program()).canonicalPath() + u"/Brimora.rcc"_qs;
    QVERIFY(damage(pictures, how));
    FakeNotificationServer notifications;

    QProcess client;
    start(client, folder.program(), false,
          dense ? QList<std::pair<QString, QString>>{{u"QT_SCALE_FACTOR"_qs, u"2"_qs}}
                : QList<std::pair<QString, QString>>{});
    QVERIFY2(client.waitForStarted(10000), qPrintable(client.errorString()));
    QString output;
    const auto said = [&client, &output] {
        output += QString::fromLocal8Bit(client.readAll());
        return output.count(u"Die Bilder der Fenster fehlen"_qs);
    };
    QTRY_VERIFY_WITH_TIMEOUT(said() > 0 || client.state() != QProcess::Running, 20000);
    // The windows it showed meanwhile are up and stay up.
    QTest::qWait(300);
    QCOMPARE(client.state(), QProcess::Running);
    QVERIFY2(output.contains(u"Die Bilder der Fenster fehlen: „"_qs + pictures + u"“ "_qs + why), qPrintable(output));
    QVERIFY2(output.contains(u"Bitte installieren Sie Brimora-Client erneut.\n"_qs), qPrintable(output));
    QVERIFY2(msToEnd(client, SIGTERM) >= 0, "the program did not end");
    QCOMPARE(client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(client.exitCode(), 0);
    QCOMPARE(said(), 1);
}

// "Info" opened from the main window's menu bar, on an X server of the test's own: the about window is the
// first to want the file when a saved setup starts on an ordinary screen.
void TestDamagedPictures::aboutWindowShowsWithout() {
    const QString xdotool = QStandardPaths::findExecutable(u"xdotool"_qs);
    if (xdotool.isEmpty() || QStandardPaths::findExecutable(u"Xvfb"_qs).isEmpty())
        QSKIP("needs Xvfb and xdotool (make deps installs them)");
    VirtualScreen screen;
    QVERIFY2(screen.start(), "Xvfb did not start");
    FakeService service;
    QVERIFY(service.listen());
    service.setReply(u"/update.php"_qs, "OK\n");
    service.setReply(u"/ip.php"_qs, "203.0.113.7\n");
    ProgramFolder folder;
    QVERIFY2(folder.make(u"home.demo.example"_qs, service.baseUrl()), "the client program is not built");
    const QString pictures = QFileInfo(folder.program()).canonicalPath() + u"/Brimora.rcc"_qs;
    QVERIFY(damage(pictures, Damage::Index));
    FakeNotificationServer notifications;

    QProcess client;
    start(client, folder.program(), false, {{u"QT_QPA_PLATFORM"_qs, u"xcb"_qs}, {u"DISPLAY"_qs, screen.display()}});
    QVERIFY2(client.waitForStarted(10000), qPrintable(client.errorString()));
    const auto showOutput = outputOnFailure(client);
    const auto windows = [&screen] {
        const auto found = screen.xdotool({u"search"_qs, u"--onlyvisible"_qs, u"--name"_qs, u"^Brimora-Client$"_qs});
        return found ? found->split('\n').size() : 0;
    };
    // Started up: the address shown after the update, in the main window.
    QTRY_VERIFY_WITH_TIMEOUT(service.requestPaths().contains(u"/ip.php"_qs) && windows() == 1, 20000);
    QTest::qWait(300);
    // Without a window manager nothing gives the window the focus.
    const auto mainWindow = screen.xdotool({u"search"_qs, u"--onlyvisible"_qs, u"--name"_qs, u"^Brimora-Client$"_qs});
    QVERIFY(mainWindow);
    QVERIFY(screen.xdotool({u"windowfocus"_qs, u"--sync"_qs, QString::fromLatin1(*mainWindow)}));
    QVERIFY(screen.xdotool({u"key"_qs, u"alt+i"_qs}));
    QTRY_VERIFY_WITH_TIMEOUT(windows() == 2 || client.state() != QProcess::Running, 20000);
    QTest::qWait(300);
    QCOMPARE(client.state(), QProcess::Running);
    QCOMPARE(windows(), 2);
    QVERIFY2(msToEnd(client, SIGTERM) >= 0, "the program did not end");
    QCOMPARE(client.exitCode(), 0);
    const QString output = QString::fromLocal8Bit(client.readAll());
    QCOMPARE(output.count(u"Die Bilder der Fenster fehlen: „"_qs + pictures + u"“ ist beschädigt"_qs), 1);
}

QTEST_GUILESS_MAIN(TestDamagedPictures)
#include "tst_damagedpictures.moc"

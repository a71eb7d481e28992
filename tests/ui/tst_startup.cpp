#include "Application.h"
#include "Client.h"
#include "ModalWatch.h"
#include "Startup.h"

#include "Failure.h"
#include "FakeNotificationServer.h"
#include "FakeService.h"
#include "Settings.h"
#include "SettingsLocation.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <cstdio>

namespace {

const QString Password = QStringLiteral("geheim&Wort");
const QString FactoryFailure = QStringLiteral("Das Hauptfenster ließ sich nicht erstellen");

// The test program started again as a child, to run the start-up in a process of its own.
int runChild(int argc, char *argv[]) {
    Application app(argc, argv);
    const QByteArray mode = argv[2];
    if (mode == "failing-factory") {
        // Fails after the first window exists, so the half-made set has to be taken down as well.
        return runBrimora(app, [] {
            BrimoraWindows windows;
            windows.Programm = std::make_unique<TProgramm>();
            throw brimora::Failure(FactoryFailure);
            return windows;
        });
    }
    if (mode == "first-run" && argc > 3) {
        brimora::setStartPath(QString::fromLocal8Bit(argv[3]) + QStringLiteral("/Brimora"));
        // Closes the setup window as a user would, and says which window it closed.
        ModalWatch closer([](QWidget *modal, int) {
            std::fputs(modal->metaObject()->className(), stdout);
            std::fflush(stdout);
        });
        return runBrimora(app);
    }
    return 2;
}

} // namespace

class TestStartup : public QObject {
    Q_OBJECT

private:
    // Starts this test program as a child in the given mode; false when it did not end in time.
    static bool runChild(QProcess &child, const QStringList &arguments) {
        child.start(QCoreApplication::applicationFilePath(), QStringList{QStringLiteral("--child")} + arguments);
        if (child.waitForFinished(60000))
            return true;
        child.kill();
        child.waitForFinished();
        return false;
    }

private Q_SLOTS:
    void realProgramUpdatesAndNotifies() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString built = qEnvironmentVariable("BRIMORA_BINARY_DIR") + QStringLiteral("/app/Brimora");
        const QString program = dir.filePath(QStringLiteral("Brimora"));
        QVERIFY2(QFile::copy(built, program), qPrintable(built));

        FakeService service;
        QVERIFY(service.listen());
        service.setReply(QStringLiteral("/ip.php"), "203.0.113.7\n");
        service.setReply(QStringLiteral("/update.php"), "good OK\n");
        brimora::FakeNotificationServer notifications;
        QVERIFY(notifications.isRegistered());
        useServiceAddress(dir.path(), service.baseUrl());
        brimora::writeSetup(brimora::settingsFilePath(),
                            {QStringLiteral("anna"), Password, QStringLiteral("home.example"), QStringLiteral("5")});

        QProcess brimora;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        brimora.setProcessEnvironment(environment);
        brimora.start(program, {});
        QVERIFY(brimora.waitForStarted());

        QTRY_VERIFY_WITH_TIMEOUT(service.requestPaths().contains(QStringLiteral("/ip.php")), 30000);
        QCOMPARE(service.requestPaths().first(), QStringLiteral("/update.php"));
        const QByteArray update = service.requests().first().target();
        QVERIFY(update.contains("user=anna"));
        QVERIFY(update.contains("host=home.example"));

        QTRY_COMPARE_WITH_TIMEOUT(notifications.calls().size(), 2, 30000);
        const brimora::NotifyCall presented = notifications.calls().last();
        QCOMPARE(presented.summary, QStringLiteral("Brimora-Client"));
        QCOMPARE(presented.body, QStringLiteral("IP-Update erfolgreich"));
        // The service reads the icon from a file that exists while the program runs.
        QVERIFY2(QFile::exists(QUrl(presented.appIcon).toLocalFile()), qPrintable(presented.appIcon));

        QCOMPARE(brimora.state(), QProcess::Running);
        brimora.kill();
        brimora.waitForFinished();
        QVERIFY(!brimora.readAllStandardError().contains(Password.toUtf8()));
    }

    void failureWhileCreatingWindowsEndsWithStatusOne() {
        QProcess child;
        QVERIFY(runChild(child, {QStringLiteral("failing-factory")}));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 1);
        QVERIFY(QString::fromLocal8Bit(child.readAllStandardError()).contains(FactoryFailure));
    }

    void firstRunEndsWhenSetupClosesUnsaved() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QProcess child;
        // The setup window runs before the event loop; the program must still end, not wait in a loop.
        QVERIFY2(runChild(child, {QStringLiteral("first-run"), dir.path()}), "the program did not end");
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(child.readAllStandardOutput(), QByteArray("TSetupForm"));
    }
};

int main(int argc, char *argv[]) {
    if (argc > 2 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv);
    QCoreApplication app(argc, argv);
    TestStartup test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_startup.moc"

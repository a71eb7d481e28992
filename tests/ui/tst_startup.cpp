#include "Application.h"
#include "Client.h"
#include "ModalWatch.h"
#include "Startup.h"

#include "Failure.h"
#include "SettingsLocation.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace {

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
        QCOMPARE(child.readAllStandardOutput(), QByteArray("brimora::ui::TSetupForm"));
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

using namespace brimora::ui;

#include "Application.h"
#include "MainWindow.h"
#include "Startup.h"
#include "TestBuses.h"

#include "Failure.h"
#include "SettingsLocation.h"
#include "UpdateCycle.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

using namespace brimora::app;
using namespace brimora::ui;

namespace {

const QString FactoryFailure = QStringLiteral("Das Hauptfenster ließ sich nicht erstellen");

// The test program started again as a child, to run the start-up in a process of its own as main() does.
int runChild(int argc, char *argv[]) {
    Application app(argc, argv);
    const QByteArray mode = argv[2];
    if (mode == "failing-factory") {
        // Fails after the first window exists, so the half-made set has to be taken down as well.
        const std::optional<Client> windows = makeClient([] {
            Client made;
            made.cycle = std::make_unique<brimora::UpdateCycle>();
            made.main = std::make_unique<MainWindow>(*made.cycle);
            throw brimora::Failure(FactoryFailure);
            return made;
        });
        return windows ? 0 : 1;
    }
    if (mode == "first-run" && argc > 3) {
        brimora::setStartPath(QString::fromLocal8Bit(argv[3]) + QStringLiteral("/Brimora"));
        std::optional<Client> windows = makeClient([] { return createClient(brimora::testBuses()); });
        if (!windows)
            return 2;
        // Closes every modal window that comes up as a user would, and says which one it closed.
        QTimer closer;
        QObject::connect(&closer, &QTimer::timeout, [] {
            for (QWidget *window : QApplication::topLevelWidgets()) {
                if (window->isVisible() && window->isModal()) {
                    std::fputs(window->metaObject()->className(), stdout);
                    std::fflush(stdout);
                    window->close();
                }
            }
        });
        closer.start(5);
        startClient(*windows, brimora::testBuses());
        return app.exec();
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
        // Closing the setup window of a first run unsaved ends the program: its event loop returns.
        QVERIFY2(runChild(child, {QStringLiteral("first-run"), dir.path()}), "the program did not end");
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(child.readAllStandardOutput(), QByteArray("brimora::ui::SetupWindow"));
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

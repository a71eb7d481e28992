// Faults seen from the windows: a save that cannot write, an unreadable settings file at start and
// intervals at the ends of the integer range in the file.
#include "Application.h"
#include "tst_setup_fixture.h"

#include "ImmutableAttribute.h"

#include <QApplication>
#include <QFileInfo>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <climits>

class TestWindowFaults : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void saveThatCannotWriteIsReportedAndKeepsOldFile() {
        SetupFixture f;
        QVERIFY(f.ready());
        QVERIFY(f.startWithSavedSetup("alpha.example", 5));
        f.setup->showNonModal();
        QVERIFY(f.control<QPushButton>("Speichern")->isVisible());
        const QByteArray before = f.settingsBytes();
        {
            const ImmutableAttribute lock(f.dir.path());
            if (!lock.isSet())
                QSKIP("The immutable attribute cannot be set here (needs CAP_LINUX_IMMUTABLE and ext4 or similar).");
            QVERIFY(f.clickAndWait("Speichern"));
            QTRY_COMPARE(f.boxes.size(), 1);
        }
        const QString box = f.boxes.first();
        QVERIFY2(box.startsWith(
                     QStringLiteral("Die Einstellungsdatei %1 kann nicht geschrieben werden: ").arg(f.settingsPath())),
                 qPrintable(box));
        QVERIFY(box.endsWith(u'.'));
        QVERIFY(!box.contains(ServiceFolder::Password));
        QCOMPARE(f.settingsBytes(), before);
        // The save stopped at the failure: the window stays open and no update went out.
        QVERIFY(f.setup->isVisible());
        QVERIFY(f.requestPaths().isEmpty());
        f.setup->close();
    }

    void unreadableFileAtStartCountsAsNoSetup() {
        SetupFixture f;
        QVERIFY(f.ready());
        QVERIFY(QFile::remove(f.settingsPath()));
        // Opens, but every read fails (EIO), for root as well.
        QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), f.settingsPath()));
        QVERIFY(f.startFirstRun());
        QVERIFY(f.control<QLineEdit>("BenutzernameE")->text().isEmpty());
        QVERIFY(f.control<QLineEdit>("BenutzernameE")->isEnabled());
        // Closing the setup window without a saved setup closes the main window.
        f.setup->reject();
        QVERIFY(!f.main->isVisible());
        QVERIFY(f.boxes.isEmpty());
        QVERIFY(f.service.requests().isEmpty());
    }

    // A settings file past the size limit is told of in a box naming it, and the setup window opens as on a
    // first run (a save then leaves the file alone and says why, as the settings' own tests show).
    void oversizedFileAtStart() {
        SetupFixture f;
        QVERIFY(f.ready());
        QVERIFY(f.writeSavedSetup());
        QVERIFY(QFile::resize(f.settingsPath(), qint64(100) * 1000 * 1000));
        QVERIFY(f.startFirstRun());
        QTRY_COMPARE(f.boxes.size(), 1);
        QVERIFY2(f.boxes.first().startsWith(QStringLiteral("Die Einstellungsdatei %1 ist größer als 64 KiB und wird "
                                                           "weder gelesen noch überschrieben.")
                                                .arg(f.settingsPath())),
                 qPrintable(f.boxes.first()));
        QVERIFY(f.control<QLineEdit>("BenutzernameE")->text().isEmpty());

        QVERIFY(f.requestPaths().isEmpty());
        f.setup->close();
    }

    void extremeIntervalInFile_data() {
        QTest::addColumn<int>("minutes");
        QTest::addColumn<int>("spinBoxValue");
        // The timer and the field agree on the bounds.
        QTest::newRow("largest") << INT_MAX << 60;
        QTest::newRow("minus one") << -1 << 1;
    }
    void extremeIntervalInFile() {
        QFETCH(int, minutes);
        QFETCH(int, spinBoxValue);
        SetupFixture f;
        QVERIFY(f.ready());
        QVERIFY(f.startWithSavedSetup("alpha.example", minutes));

        const QTimer &update = f.cycle->updateTimer();
        QVERIFY(update.isActive());
        f.setup->showNonModal();
        QCOMPARE(f.control<QSpinBox>("Updateintervall")->value(), spinBoxValue);
        QCOMPARE(update.interval(), spinBoxValue * 60000);
        f.setup->close();
        QVERIFY(f.boxes.isEmpty());
    }
};

int main(int argc, char *argv[]) {
    // The program's application object: failures that leave a handler reach its failure report.
    Application app(argc, argv);
    TestWindowFaults test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_faults_windows.moc"

using namespace brimora::ui;

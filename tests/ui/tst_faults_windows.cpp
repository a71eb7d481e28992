// Faults seen from the windows: a save that cannot write, an unreadable or undecodable settings file at
// start, a history folder shared with others and intervals at the ends of the integer range in the file.
#include "Application.h"
#include "tst_setup_fixture.h"

#include "ImmutableAttribute.h"

#include <QApplication>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <climits>

#include <sys/stat.h>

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

    // A settings file that cannot be read, or holds bytes that are no UTF-8, is told of once in a box naming
    // it, and the setup window opens as on a first run. A login then asks no service, not the default
    // either, and says why.
    void refusedFileAtStart_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("told");
        QTest::newRow("read error") << QStringLiteral("readerror") << QStringLiteral("kann nicht gelesen werden (");
        QTest::newRow("not UTF-8") << QStringLiteral("undecodable")
                                   << QStringLiteral("enthält Bytes, die kein gültiger UTF-8-Text sind (Zeile 2)");
    }
    void refusedFileAtStart() {
        QFETCH(QString, kind);
        QFETCH(QString, told);
        SetupFixture f;
        QVERIFY(f.ready());
        if (kind == u"readerror") {
            QVERIFY(QFile::remove(f.settingsPath()));
            // Opens, but every read fails (EIO), for root as well.
            QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), f.settingsPath()));
        } else {
            QByteArray bytes = f.settingsBytes();
            bytes.replace("[Brimora]\n", "[Brimora]\nBenutzername=J\xFCrgen\n");
            QVERIFY(bytes.contains("Dienstadresse="));
            QVERIFY(writeFile(f.settingsPath(), bytes));
        }
        QVERIFY(f.startFirstRun());
        QTRY_COMPARE(f.boxes.size(), 1);
        const QString expected = QStringLiteral("Die Einstellungsdatei %1 %2").arg(f.settingsPath(), told);
        QVERIFY2(f.boxes.first().startsWith(expected), qPrintable(f.boxes.first()));
        QVERIFY(f.control<QLineEdit>("BenutzernameE")->text().isEmpty());
        QVERIFY(f.control<QLineEdit>("BenutzernameE")->isEnabled());

        QStringList details;
        ErrorBox::setTestRecorderWithDetails([&](const QString &message, const QString &detail) {
            f.boxes << message;
            details << detail;
        });
        f.control<QLineEdit>("BenutzernameE")->setText(QStringLiteral("max"));
        f.control<QLineEdit>("PasswortE")->setText(ServiceFolder::Password);
        QTest::mouseClick(f.control<QPushButton>("LoginB"), Qt::LeftButton);
        QTRY_COMPARE(f.boxes.size(), 2);
        QCOMPARE(f.boxes.last(), QStringLiteral("Es ist ein Fehler aufgetreten"));
        QVERIFY2(details.value(0).startsWith(expected), qPrintable(details.value(0)));
        QVERIFY(!f.cycle->isBusy());
        QVERIFY(f.service.requests().isEmpty());

        // Closing the setup window without a saved setup closes the main window.
        f.setup->reject();
        QVERIFY(!f.main->isVisible());
        QCOMPARE(f.boxes.size(), 2);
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

    // A history folder others may write to is not written to, and that is told once, however many lines
    // the run would have written.
    void sharedHistoryFolderToldOnce() {
        QTemporaryDir state;
        QVERIFY(state.isValid());
        const QByteArray folder = QFile::encodeName(state.filePath(QStringLiteral("brimora-client")));
        QCOMPARE(::mkdir(folder.constData(), 0777), 0);
        QCOMPARE(::chmod(folder.constData(), 0777), 0);
        const QByteArray saved = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
        const auto restore = qScopeGuard([&saved] { qputenv("XDG_STATE_HOME", saved); });
        SetupFixture f;
        QVERIFY(f.ready());

        QVERIFY(f.startWithSavedSetup("alpha.example", 5));
        f.cycle->forceUpdate();
        QTRY_VERIFY(!f.cycle->isBusy());
        QTRY_COMPARE(f.boxes.size(), 1);
        QVERIFY2(f.boxes.first().startsWith(QStringLiteral("Der Verlauf wird nicht gespeichert: In den Ordner %1 "
                                                           "dürfen auch andere Benutzer schreiben.")
                                                .arg(QFile::decodeName(folder))),
                 qPrintable(f.boxes.first()));
        QVERIFY(!QFileInfo::exists(QFile::decodeName(folder) + QStringLiteral("/history")));
        QVERIFY(queuedWorkDone());
        QCOMPARE(f.boxes.size(), 1);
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

// The windows and the update cycle while the name lookup of the service never ends: the program's way out
// and the request's deadline do not wait for it. The lookup of every name below .hang.test hangs in this
// process (support/HangingResolver.cpp is linked in).
#include "ErrorBox.h"
#include "FakeNotificationServer.h"
#include "MainWindow.h"
#include "ServiceFolder.h"
#include "Startup.h"
#include "TestBuses.h"
#include "TestFiles.h"
#include "UpdateCycle.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QtTest>

using namespace brimora;
using namespace brimora::app;
using namespace brimora::ui;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A saved setup whose service lies behind a lookup that never ends.
QByteArray hangingSetup() {
    return "\xEF\xBB\xBF[Brimora]\nDienstadresse=https://dienst.hang.test\n" + ServiceFolder::savedSetup();
}

} // namespace

class TestHangingLookup : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_boxes.clear();
        ErrorBox::setTestRecorder([this](const QString &message) { m_boxes << message; });
    }
    void cleanup() { ErrorBox::setTestRecorder({}); }

    // Ending while the start-up update waits in its lookup: the windows close and the cycle with its
    // transport goes at once, with no notice, no box and no file change.
    void endingDoesNotWaitForTheLookup_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("close button") << u"close"_s;
        QTest::newRow("Beenden") << u"Beenden"_s;
        QTest::newRow("termination signal") << u"closeAllWindows"_s;
    }
    void endingDoesNotWaitForTheLookup() {
        QFETCH(QString, how);
        ServiceFolder folder;
        QVERIFY(folder.ready());
        const QByteArray settings = hangingSetup();
        QVERIFY(writeFile(folder.settingsPath(), settings));
        FakeNotificationServer notifications;
        QVERIFY(notifications.isRegistered());

        std::optional<Client> windows = createClient(brimora::testBuses());
        windows->main->show();
        windows->cycle->start();
        QVERIFY(windows->cycle->isBusy());
        QTest::qWait(300); // the lookup is under way by now

        QElapsedTimer clock;
        clock.start();
        if (how == u"close")
            windows->main->close();
        else if (how == u"Beenden")
            windows->main->findChild<QAction *>(u"BeendenMenue"_s)->trigger();
        else
            QApplication::closeAllWindows();
        QTRY_VERIFY(!windows->main->isVisible());
        windows.reset();
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));

        QTest::qWait(200); // a notice or box sent at the end would arrive meanwhile
        QCOMPARE(notifications.calls().size(), 0);
        QCOMPARE(m_boxes, QStringList());
        QCOMPARE(fileBytes(folder.settingsPath()), settings);
        QCOMPARE(folder.service.requests().size(), 0);
    }

    // The deadline counts the lookup too: the update fails with curl's time-out in time, and is reported.
    void deadlineHoldsDuringTheLookup() {
        ServiceFolder folder;
        QVERIFY(folder.ready());
        QVERIFY(writeFile(folder.settingsPath(), hangingSetup()));
        UpdateCycle cycle(500ms);
        QSignalSpy failed(&cycle, &UpdateCycle::failed);
        QElapsedTimer clock;
        clock.start();
        cycle.start();
        QVERIFY(failed.wait(5000));
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        const QString message = failed.first().first().toString();
        QVERIFY2(message.startsWith(u"Fehler 28 beim Zugriff auf https://dienst.hang.test/update.php: "_s),
                 qPrintable(message));
        QVERIFY(!message.contains(ServiceFolder::Password));
        QVERIFY(!cycle.isBusy());
    }

private:
    QStringList m_boxes;
};

QTEST_MAIN(TestHangingLookup)
#include "tst_hanginglookup.moc"

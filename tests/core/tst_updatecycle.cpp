/*
 * Checks UpdateCycle from outside: a test writes a settings file, sets the fake service's replies,
 * calls a handler and compares the requests sent, the recorded window and the cycle's fields.
 * Start-up updates first and then asks for the address, while a tick asks first and updates if the
 * answer differs from LastIP. CurrentIP holds the address last queried; LastIP moves on at
 * start-up or on a tick whose update succeeded, and the gap between the two is what makes a later
 * tick try again. Replies have to be set before the handler runs, because it returns when its
 * requests are done.
 */
#include "Failure.h"
#include "FakeNotificationServer.h"
#include "FakeService.h"
#include "IniStore.h"
#include "Notifier.h"
#include "RecordingWindow.h"
#include "Scrambler.h"
#include "ServiceRequests.h"
#include "Settings.h"
#include "SettingsLocation.h"
#include "UpdateCycle.h"

#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

using namespace brimora;
using namespace std::chrono_literals;

namespace {

const QString Succeeded = QStringLiteral("IP-Update erfolgreich");
const QString Failed = QStringLiteral("IP-Update fehlgeschlagen");
// Shown in the address label in place of an address, unlike the two texts above, which go to the
// result label.
const QString NoConnection = QStringLiteral("Keine Verbindung möglich!");
const QString Password = QStringLiteral("s3cret&pw");

} // namespace

// Each test makes its own cycle after the settings are in place; the directory, the service and
// the recorder are renewed between tests.
class TestUpdateCycle : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeService> m_service;
    RecordingWindow m_window;

    // A saved setup pointing at the fake service; `flag` empty leaves Einstellungen out.
    void writeSettings(const QString &flag, const QString &interval = QStringLiteral("5")) {
        // Comes before settingsFilePath(), which takes no argument: the test's directory is named
        // only in this call.
        useServiceAddress(m_dir->path(), m_service->baseUrl());
        IniStore store(settingsFilePath());
        store.writeString(settings::Section, settings::UserKey, QStringLiteral("anna"));
        // The file holds the scrambled password; timerPeriodFromTheFile() checks that reading
        // gives the plain one back.
        store.writeString(settings::Section, settings::PasswordKey, Verschluesseln(Password));
        store.writeString(settings::Section, settings::HostKey, QStringLiteral("home.example"));
        // The test is for null, not for empty: QString() leaves the key out, while a non-null
        // empty string would be written as an empty value.
        if (!flag.isNull())
            store.writeString(settings::Section, settings::SavedKey, flag);
        if (!interval.isNull())
            store.writeString(settings::Section, settings::IntervalKey, interval);
        store.commit();
    }

    // Both address queries of a round get the same reply, the one before the update and the one
    // after it.
    void answer(const QByteArray &address, const QByteArray &update) {
        m_service->setReply(QStringLiteral("/ip.php"), address);
        m_service->setReply(QStringLiteral("/update.php"), update);
    }

    // A cycle after a successful start-up with address 1.2.3.4.
    void startUp(UpdateCycle &cycle) {
        writeSettings(QStringLiteral("Ja"));
        answer("1.2.3.4\n", "OK");
        cycle.FormShow();
        // On a mismatch QCOMPARE marks the test as failed but returns from this helper only, not
        // from the test that called it.
        QCOMPARE(cycle.LastIP, QStringLiteral("1.2.3.4"));
        // From here on the request list holds only what the test itself causes. The window's
        // record is kept, including the period set at start-up.
        m_service->clearRequests();
    }

private Q_SLOTS:
    void init() {
        // Assigning the new directory and service drops those of the test before, which is why
        // there is no cleanup().
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_service = std::make_unique<FakeService>();
        QVERIFY(m_service->listen());
        m_window = RecordingWindow();
        service::setTransferTimeout(5s);
    }

    // Only the exact text "Ja" counts as set up. Other case, a trailing blank, another value, a
    // missing key and a missing file all lead to the setup window.
    void startupDecision_data() {
        QTest::addColumn<bool>("withFile");
        QTest::addColumn<QString>("flag");
        QTest::addColumn<bool>("setUp");

        QTest::newRow("Ja") << true << QStringLiteral("Ja") << true;
        QTest::newRow("ja") << true << QStringLiteral("ja") << false;
        QTest::newRow("JA with blank") << true << QStringLiteral("JA ") << false;
        QTest::newRow("other value") << true << QStringLiteral("Nein") << false;
        QTest::newRow("key absent") << true << QString() << false;
        QTest::newRow("no file") << false << QString() << false;
    }
    void startupDecision() {
        QFETCH(bool, withFile);
        QFETCH(QString, flag);
        QFETCH(bool, setUp);
        if (withFile)
            writeSettings(flag);
        else
            setStartPath(m_dir->path() + QStringLiteral("/Brimora"));
        answer("1.2.3.4\n", "OK");

        UpdateCycle cycle(m_window, nullptr);
        cycle.FormShow();

        if (setUp) {
            // At start-up the update goes out without asking for the address first, as there is no
            // earlier address to compare with.
            QCOMPARE(m_service->requestPaths(), QStringList({"/update.php", "/ip.php"}));
            QCOMPARE(m_window.address, QStringLiteral("1.2.3.4"));
            QCOMPARE(m_window.result, Succeeded);
            QCOMPARE(m_window.calls, QStringList{"hideSetup"});
            QCOMPARE(cycle.LastIP, QStringLiteral("1.2.3.4"));
            // The interval is in minutes and the period in milliseconds: 5 gives 300000. One entry
            // means the period was set once.
            QCOMPARE(m_window.periods, QList<quint32>{5 * 60000});
        } else {
            // Without a saved setup nothing is sent, and the minimise timer is stopped before the
            // modal setup window is shown.
            QVERIFY(m_service->requests().isEmpty());
            QCOMPARE(m_window.calls, QStringList({"stopMinimiseTimer", "showSetupModal"}));
            QVERIFY(!m_window.address && !m_window.result);
        }
    }

    void updateRequestCarriesTheSavedAccount() {
        writeSettings(QStringLiteral("Ja"));
        answer("1.2.3.4\n", "OK");
        UpdateCycle cycle(m_window, nullptr);
        cycle.FormShow();
        // The & of "s3cret&pw" arrives as %26, so the service still sees three parameters.
        QCOMPARE(m_service->requests().first().target(),
                 QByteArray("/update.php?user=anna&password=s3cret%26pw&host=home.example"));
    }

    // "OK" counts as a word of its own, in capitals, on any line: "Update OK." passes, while "NOK"
    // fails although it contains the letters. Success leaves just "OK" in UpdateResult; a refusal
    // keeps the reply's line with a line break added, so "NOK" becomes "NOK\n".
    void updateReplies_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("resultText");
        QTest::addColumn<QString>("updateResult");

        QTest::newRow("OK") << QByteArray("OK") << Succeeded << QStringLiteral("OK");
        QTest::newRow("OK in a sentence") << QByteArray("Update OK.") << Succeeded << QStringLiteral("OK");
        QTest::newRow("OK on a later line") << QByteArray("a\nb\nOK\n") << Succeeded << QStringLiteral("OK");
        QTest::newRow("NOK") << QByteArray("NOK") << Failed << QStringLiteral("NOK\n");
        QTest::newRow("lower case") << QByteArray("ok") << Failed << QStringLiteral("ok\n");
        QTest::newRow("empty") << QByteArray() << Failed << QString();
    }
    void updateReplies() {
        QFETCH(QByteArray, reply);
        QFETCH(QString, resultText);
        QFETCH(QString, updateResult);
        writeSettings(QStringLiteral("Ja"));
        answer("1.2.3.4\n", reply);

        UpdateCycle cycle(m_window, nullptr);
        // UpdateIP() takes the account from the cycle's fields, so they are read from the file
        // first.
        cycle.ReadEinstellungen();
        cycle.UpdateIP();

        QCOMPARE(m_window.result, resultText);
        QCOMPARE(cycle.UpdateResult, updateResult);
        // The address is queried after a refusal as well; only a broken transfer skips it.
        QCOMPARE(cycle.CurrentIP, QStringLiteral("1.2.3.4"));
    }

    void failedUpdateLeavesEverythingAndRaises() {
        writeSettings(QStringLiteral("Ja"));
        answer("1.2.3.4\n", "OK");
        m_service->setBehaviour(QStringLiteral("/update.php"), FakeService::Behaviour::CloseMidReply);
        UpdateCycle cycle(m_window, nullptr);
        cycle.ReadEinstellungen();
        // Values no request here would yield, so that a field overwritten or cleared before the
        // failure would show.
        cycle.CurrentIP = QStringLiteral("9.9.9.9");
        cycle.UpdateResult = QStringLiteral("OK");

        try {
            cycle.UpdateIP();
            // Reached only if UpdateIP() returns normally, which would turn a broken transfer into
            // a silent one.
            QFAIL("the failure must reach the caller");
        } catch (const Failure &failure) {
            QVERIFY(failure.message().startsWith(QStringLiteral("Fehler ")));
            // The password is part of the request's address, so a message quoting that address
            // would reveal it.
            QVERIFY(!failure.message().contains(Password));
        }
        QCOMPARE(m_service->requestPaths(), QStringList{"/update.php"});
        QCOMPARE(cycle.CurrentIP, QStringLiteral("9.9.9.9"));
        QCOMPARE(cycle.UpdateResult, QStringLiteral("OK"));
        QVERIFY(!m_window.address && !m_window.result);
    }

    void failedStartupUpdateRecordsNothing() {
        writeSettings(QStringLiteral("Ja"));
        answer("1.2.3.4\n", "OK");
        m_service->setBehaviour(QStringLiteral("/update.php"), FakeService::Behaviour::CloseMidReply);
        UpdateCycle cycle(m_window, nullptr);
        // FormShow() lets the failure through, so the steps after the update are left out: LastIP
        // stays empty and the setup window is not told to hide.
        QVERIFY_THROWS_EXCEPTION(Failure, cycle.FormShow());
        QVERIFY(cycle.LastIP.isEmpty());
        QVERIFY(!m_window.calls.contains(QStringLiteral("hideSetup")));
    }

    // Only the first line counts, without its line ending. An empty first line is still an answer
    // and blanks the label; no line at all, or bytes that are not UTF-8, show the no-connection
    // text.
    void addressReplies_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("currentIP");

        QTest::newRow("several lines") << QByteArray("1.2.3.4\r\nsecond\n") << QStringLiteral("1.2.3.4")
                                       << QStringLiteral("1.2.3.4");
        QTest::newRow("empty first line") << QByteArray("\r\n1.2.3.4") << QString() << QString();
        QTest::newRow("no line") << QByteArray() << NoConnection << QString();
        QTest::newRow("invalid text") << QByteArray("1.2.3.\xE4") << NoConnection << QString();
    }
    void addressReplies() {
        QFETCH(QByteArray, reply);
        QFETCH(QString, shown);
        QFETCH(QString, currentIP);
        writeSettings(QStringLiteral("Ja"));
        m_service->setReply(QStringLiteral("/ip.php"), reply);
        UpdateCycle cycle(m_window, nullptr);
        // A leftover address must not survive: in each row CurrentIP is replaced, by an empty
        // string when no address came.
        cycle.CurrentIP = QStringLiteral("old");

        cycle.GetIP();

        QCOMPARE(m_window.address, shown);
        QCOMPARE(cycle.CurrentIP, currentIP);
    }

    void tickWithoutSavedSetupSendsNothing() {
        writeSettings(QString());
        UpdateCycle cycle(m_window, nullptr);
        // Reads the file directly, since FormShow() would ask for the setup window. The account is
        // complete and just the saved flag is missing, so the flag alone holds the tick back.
        cycle.ReadEinstellungen();
        cycle.UpdateTimerTimer();
        QVERIFY(m_service->requests().isEmpty());
    }

    void tick_data() {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<QByteArray>("update");
        QTest::addColumn<QStringList>("sent");
        QTest::addColumn<QString>("lastIP");

        // The reply equals the LastIP left by startUp(), so the tick ends after its one query.
        QTest::newRow("address unchanged")
            << QByteArray("1.2.3.4") << QByteArray("OK") << QStringList{"/ip.php"} << QStringLiteral("1.2.3.4");
        QTest::newRow("address changed") << QByteArray("5.6.7.8") << QByteArray("OK")
                                         << QStringList({"/ip.php", "/update.php", "/ip.php"})
                                         << QStringLiteral("5.6.7.8");
        QTest::newRow("update refused") << QByteArray("5.6.7.8") << QByteArray("badauth")
                                        << QStringList({"/ip.php", "/update.php", "/ip.php"})
                                        << QStringLiteral("1.2.3.4");
        QTest::newRow("query failed") << QByteArray() << QByteArray("OK") << QStringList{"/ip.php"}
                                      << QStringLiteral("1.2.3.4");
    }
    void tick() {
        QFETCH(QByteArray, address);
        QFETCH(QByteArray, update);
        QFETCH(QStringList, sent);
        QFETCH(QString, lastIP);
        UpdateCycle cycle(m_window, nullptr);
        startUp(cycle);
        // Has to follow startUp(), which sets replies of its own.
        answer(address, update);

        cycle.UpdateTimerTimer();

        QCOMPARE(m_service->requestPaths(), sent);
        QCOMPARE(cycle.LastIP, lastIP);
    }

    void refusedUpdateIsRetriedOnTheNextTick() {
        UpdateCycle cycle(m_window, nullptr);
        startUp(cycle);
        answer("5.6.7.8", "badauth");
        cycle.UpdateTimerTimer();
        answer("5.6.7.8", "OK");
        m_service->clearRequests();

        cycle.UpdateTimerTimer();

        QCOMPARE(m_service->requestPaths(), QStringList({"/ip.php", "/update.php", "/ip.php"}));
        QCOMPARE(cycle.LastIP, QStringLiteral("5.6.7.8"));
        QCOMPARE(m_window.result, Succeeded);
    }

    void tickReadsTheSettingsBeforeUpdating() {
        UpdateCycle cycle(m_window, nullptr);
        startUp(cycle);
        writeSettings(QStringLiteral("Ja"), QStringLiteral("7"));
        answer("5.6.7.8", "OK");
        // Drops the 300000 recorded at start-up, so the one entry expected below, 420000 for 7
        // minutes, comes from the tick.
        m_window.periods.clear();

        cycle.UpdateTimerTimer();

        QCOMPARE(m_window.periods, QList<quint32>{7 * 60000});
    }

    void tickWhileARequestWaitsDoesNothing() {
        UpdateCycle cycle(m_window, nullptr);
        startUp(cycle);
        answer("5.6.7.8", "OK");
        // Holds the forced update in its wait for 500 ms, so the timer set for 100 ms fires inside
        // it. A tick that did not stand back would add requests of its own to the three expected.
        m_service->setDelay(QStringLiteral("/update.php"), 500ms);
        bool ticked = false;
        QTimer::singleShot(100ms, [&] {
            cycle.UpdateTimerTimer();
            ticked = true;
        });

        cycle.UpdateErzwingenMenueClick();

        // Without this check the test would also pass if the timer had not fired during the wait.
        QVERIFY(ticked);
        QCOMPARE(m_service->requestPaths(), QStringList({"/ip.php", "/update.php", "/ip.php"}));
    }

    void forcedUpdate() {
        UpdateCycle cycle(m_window, nullptr);
        startUp(cycle);
        answer("5.6.7.8", "OK");

        cycle.UpdateErzwingenMenueClick();

        QCOMPARE(m_service->requestPaths(), QStringList({"/ip.php", "/update.php", "/ip.php"}));
        QCOMPARE(cycle.CurrentIP, QStringLiteral("5.6.7.8"));
        // A forced update changes CurrentIP but not LastIP, even when it succeeds.
        QCOMPARE(cycle.LastIP, QStringLiteral("1.2.3.4"));

        // The next tick settles the new address with one more update.
        m_service->clearRequests();
        cycle.UpdateTimerTimer();
        QCOMPARE(m_service->requestPaths(), QStringList({"/ip.php", "/update.php", "/ip.php"}));
        QCOMPARE(cycle.LastIP, QStringLiteral("5.6.7.8"));
    }

    void notificationPresentedTwiceAsOne() {
        FakeNotificationServer server;
        QVERIFY(server.isRegistered());
        Notifier notifier;
        writeSettings(QStringLiteral("Ja"));
        answer("1.2.3.4", "OK");
        UpdateCycle cycle(m_window, &notifier);

        cycle.FormShow();

        // The calls arrive over the bus through the event loop, so the test waits for both instead
        // of comparing at once.
        QTRY_COMPARE(server.calls().size(), 2);
        for (const NotifyCall &call : server.calls()) {
            QCOMPARE(call.summary, QStringLiteral("Brimora-Client"));
            QCOMPARE(call.body, Succeeded);
        }
        // The second call names the id the server gave the first, which by the notification
        // protocol replaces that notification rather than adding another.
        QCOMPARE(server.calls().at(1).replacesId, server.calls().at(0).answeredId);
    }

    void withoutNotificationServiceTheLabelsStillFill() {
        // This test starts no notification server, and FormShow() has to run through to the labels
        // all the same.
        Notifier notifier;
        writeSettings(QStringLiteral("Ja"));
        answer("1.2.3.4", "badauth");
        UpdateCycle cycle(m_window, &notifier);

        cycle.FormShow();

        QCOMPARE(m_window.address, QStringLiteral("1.2.3.4"));
        QCOMPARE(m_window.result, Failed);
    }

    void timerPeriodFromTheFile_data() {
        QTest::addColumn<QString>("interval");
        QTest::addColumn<quint32>("period");

        // A missing or unreadable interval falls back to one minute, while 0 is taken as written
        // and gives a period of 0.
        QTest::newRow("absent") << QString() << quint32(60000);
        QTest::newRow("zero stops") << QStringLiteral("0") << quint32(0);
        // A leading $ marks hexadecimal: $1E is 30, so the period is 1800000.
        QTest::newRow("hex") << QStringLiteral("$1E") << quint32(30 * 60000);
        QTest::newRow("letters") << QStringLiteral("zehn") << quint32(60000);
        // The product wraps at 32 bits: -1 times 60000 becomes 4294967296 - 60000 = 4294907296.
        QTest::newRow("negative") << QStringLiteral("-1") << quint32(4294907296u);
        // 2147483647 is 2^31 - 1. Times 60000 it is a multiple of 2^32 less 60000, so it wraps to
        // the same period as -1.
        QTest::newRow("beyond 32 bits") << QStringLiteral("2147483647") << quint32(4294907296u);
    }
    void timerPeriodFromTheFile() {
        QFETCH(QString, interval);
        QFETCH(quint32, period);
        writeSettings(QStringLiteral("Ja"), interval);
        UpdateCycle cycle(m_window, nullptr);

        cycle.ReadEinstellungen();

        QCOMPARE(m_window.periods, QList<quint32>{period});
        QCOMPARE(cycle.AccountPassword, Password);
    }

    void withoutFileNothingChanges() {
        setStartPath(m_dir->path() + QStringLiteral("/Brimora"));
        UpdateCycle cycle(m_window, nullptr);
        cycle.AccountUser = QStringLiteral("kept");
        cycle.SettingsFlag = QStringLiteral("Ja");

        // Without a file the call returns with the fields as they were and sets no period, unlike
        // a file that merely lacks the interval, which gives 60000.
        cycle.ReadEinstellungen();

        QCOMPARE(cycle.AccountUser, QStringLiteral("kept"));
        QCOMPARE(cycle.SettingsFlag, QStringLiteral("Ja"));
        QVERIFY(m_window.periods.isEmpty());
    }
};

// Provides a QCoreApplication, whose event loop the requests, the timer and the notification calls
// depend on.
QTEST_GUILESS_MAIN(TestUpdateCycle)
#include "tst_updatecycle.moc"

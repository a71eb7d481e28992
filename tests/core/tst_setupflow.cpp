/*
 * Drives the setup window's logic with a recording view in place of its controls, a real
 * UpdateCycle and a fake service, so that a click can be followed through to requests, settings
 * file and windows. A test fills the view, calls the handlers of SetupFlow and compares what the
 * service received with what the view and the main window's recorder noted. A login ends in the
 * view, with host names or an error. A save runs on into the UpdateCycle, whose SettingsFlag has
 * to agree with the flow's. init() points the program at the fake service before a flow is made.
 */
#include "Failure.h"
#include "FakeService.h"
#include "RecordingWindow.h"
#include "ServiceRequests.h"
#include "Settings.h"
#include "SettingsLocation.h"
#include "SetupFlow.h"
#include "UpdateCycle.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace brimora;
using namespace std::chrono_literals;

namespace {

// Two rounds: an update followed by an address query, as at start-up, then query, update, query,
// as in a forced update. The list is compared whole, so order and repeats count.
const QStringList RequestsOfSave = {"/update.php", "/ip.php", "/ip.php", "/update.php", "/ip.php"};

// Stands in for the setup window: holds what its controls would hold and records what the flow asks.
class RecordingView : public SetupView {
public:
    QString user = QStringLiteral("anna");
    // The ampersand has to reach the service as %26; sent bare, it would end the password at
    // "s3cret" and start a new parameter.
    QString password = QStringLiteral("s3cret&pw");
    // Null stands for a list without a selection: enteredSetup() then returns nothing, whatever
    // the other fields hold.
    std::optional<QString> host = QStringLiteral("beta.example");
    QString interval = QStringLiteral("15");

    std::optional<SetupWindowSettings> shownSettings;
    // Optional, so that an empty list that was shown differs from no list shown at all.
    std::optional<QStringList> hostNames;
    // Messages are appended, so one shown twice fails the comparison as surely as a missing one.
    QStringList errors;
    bool locked = false;
    // The setup window's own closing; the main window's is noted as "closeWindow" in
    // RecordingWindow::calls.
    bool closed = false;

    void showSettings(const SetupWindowSettings &read) override { shownSettings = read; }
    QString enteredUser() const override { return user; }
    QString enteredPassword() const override { return password; }
    std::optional<SetupToSave> enteredSetup() const override {
        if (!host)
            return std::nullopt;
        return SetupToSave{user, password, *host, interval};
    }
    void showHostNames(const QStringList &hosts) override { hostNames = hosts; }
    void showLockedLayout() override { locked = true; }
    void showError(const QString &message) override { errors << message; }
    void closeWindow() override { closed = true; }
};

} // namespace

// The setup window's logic without the window: the login's reading of the reply, and the save's
// hand-over to the main window, seen as the requests the service receives.
class TestSetupFlow : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeService> m_service;

    // A file that cannot be opened gives the same empty bytes as an empty one, so a save that
    // creates the file also shows as a change.
    QByteArray settingsBytes() const {
        QFile file(settingsFilePath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private Q_SLOTS:
    // QtTest calls this before each data row, so no row sees the requests or the settings file of
    // another.
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_service = std::make_unique<FakeService>();
        QVERIFY(m_service->listen());
        m_service->setReply(QStringLiteral("/ip.php"), "203.0.113.7\n");
        m_service->setReply(QStringLiteral("/update.php"), "OK\n");
        useServiceAddress(m_dir->path(), m_service->baseUrl());
        service::setTransferTimeout(5s);
    }
    void cleanup() {
        m_service.reset();
        m_dir.reset();
    }

    void login_data() {
        QTest::addColumn<int>("behaviour");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("hosts");
        QTest::addColumn<QString>("error");

        // The enum travels through the data table as an int; login() and save() cast it back.
        const int answer = int(FakeService::Behaviour::Answer);
        // Split at <br>, the reply has four parts; the first two are heading and rule, and the
        // names start at the third.
        QTest::newRow("host names") << answer << QByteArray("Hosts<br>-<br>alpha<br>beta")
                                    << QStringList{"alpha", "beta"} << QString();
        // Length decides between this row and the next: at four characters the reply counts as a
        // list, here without a third part and so empty, while at three it is an error.
        QTest::newRow("four characters: an empty list") << answer << QByteArray("abcd") << QStringList() << QString();
        QTest::newRow("three characters: none found")
            << answer << QByteArray("abc") << QStringList() << "Es wurden keine Hostnamen gefunden";
        // \xE4 announces a multi-byte UTF-8 character, but the reply ends there, so the text
        // cannot be decoded.
        QTest::newRow("not UTF-8") << answer << QByteArray("Hosts<br>-<br>\xE4") << QStringList()
                                   << "Es ist ein Fehler aufgetreten";
        // What arrives reads like a usable list, yet a reply cut short must give an error and not
        // the name "alpha".
        QTest::newRow("connection closed mid-reply")
            << int(FakeService::Behaviour::CloseMidReply) << QByteArray("Hosts<br>-<br>alpha") << QStringList()
            << "Es ist ein Fehler aufgetreten";
    }
    void login() {
        QFETCH(int, behaviour);
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, hosts);
        QFETCH(QString, error);
        m_service->setReply(QStringLiteral("/userhosts.php"), reply);
        m_service->setBehaviour(QStringLiteral("/userhosts.php"), FakeService::Behaviour(behaviour));
        RecordingWindow window;
        UpdateCycle cycle(window, nullptr);
        RecordingView view;
        SetupFlow flow(view, cycle);

        flow.LoginBClick();

        QCOMPARE(m_service->requestPaths(), QStringList{QStringLiteral("/userhosts.php")});
        QVERIFY(m_service->requests().first().target().contains("user=anna&password=s3cret%26pw"));
        // Either the list or the error is shown, not both; for "abcd" the expected value is an
        // optional holding an empty list, which is not equal to nullopt.
        if (error.isEmpty()) {
            QCOMPARE(view.hostNames, std::optional(hosts));
            QCOMPARE(view.errors, QStringList());
        } else {
            QCOMPARE(view.hostNames, std::nullopt);
            QCOMPARE(view.errors, QStringList{error});
        }
    }

    void save_data() {
        QTest::addColumn<bool>("hostSelected");
        QTest::addColumn<QString>("interval");
        QTest::addColumn<int>("updateBehaviour");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<bool>("written");
        QTest::addColumn<QString>("failure");        // what leaves the handler for the failure report
        QTest::addColumn<QStringList>("mainWindow"); // what the main window was asked to do
        QTest::addColumn<bool>("closed");

        const int answer = int(FakeService::Behaviour::Answer);
        QTest::newRow("saved") << true << "15" << answer << RequestsOfSave << true << QString()
                               << QStringList{"startMinimiseTimer", "showWindow"} << true;
        // The missing host is told through the view's showError(), so nothing leaves the handler
        // as a Failure.
        QTest::newRow("no host selected")
            << false << "15" << answer << QStringList() << false << QString() << QStringList() << false;
        // The interval is checked before the file is written and before the first request, so a
        // bad one leaves no trace.
        QTest::newRow("interval not a number") << true << "x" << answer << QStringList() << false
                                               << "„x“ ist keine gültige ganze Zahl." << QStringList() << false;
        // The file is written before the first request. The broken transfer then stops the rest:
        // no address query, no call to the main window, and the setup window stays open.
        QTest::newRow("first update fails") << true << "15" << int(FakeService::Behaviour::CloseMidReply)
                                            << QStringList{"/update.php"} << true << "Fehler" << QStringList() << false;
    }
    void save() {
        QFETCH(bool, hostSelected);
        QFETCH(QString, interval);
        QFETCH(int, updateBehaviour);
        QFETCH(QStringList, requests);
        QFETCH(bool, written);
        QFETCH(QString, failure);
        QFETCH(QStringList, mainWindow);
        QFETCH(bool, closed);
        m_service->setBehaviour(QStringLiteral("/update.php"), FakeService::Behaviour(updateBehaviour));
        const QByteArray before = settingsBytes();
        RecordingWindow window;
        UpdateCycle cycle(window, nullptr);
        RecordingView view;
        if (!hostSelected)
            view.host.reset();
        view.interval = interval;
        SetupFlow flow(view, cycle);

        QString thrown;
        try {
            flow.SpeichernClick();
        } catch (const Failure &f) {
            thrown = f.message();
        }

        // The empty case is tested apart because startsWith() accepts an empty prefix for any
        // text, which would hide an unexpected failure.
        QVERIFY2(failure.isEmpty() ? thrown.isEmpty() : thrown.startsWith(failure), qPrintable(thrown));
        QCOMPARE(m_service->requestPaths(), requests);
        QCOMPARE(window.calls, mainWindow);
        QCOMPARE(view.closed, closed);
        QCOMPARE(view.errors, hostSelected ? QStringList() : QStringList{"Bitte wählen Sie einen Hostnamen aus."});
        QCOMPARE(settingsBytes() != before, written);
        // Once the file is written the setup counts as saved, in both windows, whatever fails after.
        QCOMPARE(flow.SettingsFlag, written ? QStringLiteral("Ja") : QString());
        QCOMPARE(cycle.SettingsFlag, written ? QStringLiteral("Ja") : QString());
        if (written) {
            // Holds for the failed update too: the new host has reached the cycle and the view by
            // the time the request breaks off.
            QCOMPARE(cycle.UpdateHost, QStringLiteral("beta.example"));
            QVERIFY(view.shownSettings && view.shownSettings->host == QStringLiteral("beta.example"));
        }
    }

    void showAndClose_data() {
        QTest::addColumn<bool>("saved");
        QTest::newRow("no setup saved") << false;
        QTest::newRow("setup saved") << true;
    }
    void showAndClose() {
        QFETCH(bool, saved);
        // Written before the flow is made, so that FormShow() finds a saved setup and locks the
        // layout.
        if (saved)
            writeSetup(settingsFilePath(), {QStringLiteral("anna"), QStringLiteral("pw"), QStringLiteral("h"), "5"});
        RecordingWindow window;
        UpdateCycle cycle(window, nullptr);
        RecordingView view;
        SetupFlow flow(view, cycle);

        flow.FormShow();
        QCOMPARE(view.locked, saved);
        flow.FormClose();
        // Closed without a saved setup, the setup window ends the program with it.
        QCOMPARE(window.calls, saved ? QStringList() : QStringList{"closeWindow"});
        QVERIFY(m_service->requestPaths().isEmpty());
    }
};

// The view and the main window are recorders, so an application object without a GUI is enough;
// its event dispatcher still serves the network.
QTEST_GUILESS_MAIN(TestSetupFlow)
#include "tst_setupflow.moc"

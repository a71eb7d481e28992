/*
 * Checks SetupFlow by pairing it with a real UpdateCycle, a fake service and RecordingView, which
 * answers the flow's questions from plain fields and stores what the flow asks it to show. The
 * service and the settings file are prepared first; then cycle, view and flow are built in that
 * order, because the flow refers to the other two. Outcomes are read from the view's fields, the
 * signals of cycle and flow, and the requests the service received. The login and save tests wait
 * for the cycle to go idle before they compare.
 */
#include "FakeSecretStore.h"
#include "FakeService.h"
#include "ServiceFolder.h"
#include "SetupFlow.h"
#include "TestFiles.h"
#include "UpdateCycle.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace brimora;
using namespace std::chrono_literals;

namespace {

// Requests of a successful save, in order. The first two have the shape of the cycle's start-up,
// an update and then the address; the last three have that of a forced update, which asks for the
// address before and after updating.
const QStringList RequestsOfSave = {"/update.php", "/ip.php", "/ip.php", "/update.php", "/ip.php"};
constexpr auto Deadline = 5s;

// Stands in for the setup window: holds what its controls would hold and records what the flow asks.
class RecordingView : public SetupView {
public:
    QString user = QStringLiteral("anna");
    // The ampersand shows whether a request encodes the password: it must arrive as %26, since a
    // bare one would end the parameter after s3cret.
    QString password = QStringLiteral("s3cret&pw");
    // An empty optional stands for no host selected; save() resets it for that row.
    std::optional<QString> host = QStringLiteral("beta.example");
    QString interval = QStringLiteral("15");

    std::optional<SetupWindowSettings> shownSettings;
    // Stays empty until showHostNames() is called. A present but empty list means the call came
    // without names, and login() relies on that difference.
    std::optional<QStringList> hostNames;
    // Grows together with errorDetails in showError(), so the same index in both belongs to one
    // message.
    QStringList errors;
    QStringList errorDetails;
    bool locked = false;
    bool unlocked = false;
    bool closed = false;
    QString hint;

    void showSettings(const SetupWindowSettings &read) override { shownSettings = read; }
    QString enteredUser() const override { return user; }
    QString enteredPassword() const override { return password; }
    // Without a host there is no setup to hand over; the flow then shows an error of its own and
    // the cycle sends no signal.
    std::optional<SetupToSave> enteredSetup() const override {
        if (!host)
            return std::nullopt;
        // The interval is passed on as typed text, so a value like x gets past the view and is
        // refused later.
        return SetupToSave{user, password, *host, interval};
    }
    void showHostNames(const QStringList &hosts) override { hostNames = hosts; }
    void showLockedLayout() override { locked = true; }
    void showUnlockedLayout() override { unlocked = true; }
    void showPasswordHint(const QString &text) override { hint = text; }
    void showError(const QString &message, const QString &details) override {
        errors << message;
        errorDetails << details;
    }
    void closeWindow() override { closed = true; }
};

} // namespace

// The setup window's logic without the window: the login's reading of the reply, and the save's
// hand-over to the main window, seen as the requests the service receives and the cycle's signals.
class TestSetupFlow : public QObject {
    Q_OBJECT

private:
    // Made anew for each data row, because Qt Test runs init() and cleanup() around every row.
    // Settings and recorded requests therefore do not leak from one row into the next.
    std::unique_ptr<ServiceFolder> m_folder;

    FakeService &service() { return m_folder->service; }

private Q_SLOTS:
    void init() {
        m_folder = std::make_unique<ServiceFolder>();
        QVERIFY(m_folder->ready());
    }
    // Runs after the test function has returned, so its local cycle and flow are gone before the
    // folder and the service they use.
    void cleanup() { m_folder.reset(); }

    void login_data() {
        QTest::addColumn<int>("behaviour");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QStringList>("hosts");
        QTest::addColumn<QString>("error");
        // What the details under the fixed message must hold: what happened and what to do.
        QTest::addColumn<QStringList>("details");

        // Behaviours travel through the table as int, the column's type, and are cast back in
        // login().
        const int answer = int(FakeService::Behaviour::Answer);
        // The reply is split at the br tags. Its first two pieces, Hosts and the dash, are no host
        // names, so four pieces give two names.
        QTest::newRow("host names") << answer << QByteArray("Hosts<br>-<br>alpha<br>beta")
                                    << QStringList{"alpha", "beta"} << QString() << QStringList();
        // Marks the boundary together with the next row: abcd counts as an answer without names
        // and still fills the view, while abc, one character shorter, is an error.
        QTest::newRow("four characters: an empty list")
            << answer << QByteArray("abcd") << QStringList() << QString() << QStringList();
        // A wrong password gets the same answer.
        QTest::newRow("three characters: none found")
            << answer << QByteArray("abc") << QStringList() << "Es wurden keine Hostnamen gefunden"
            << QStringList{"Passwort", "prüfen"};
        // The byte E4 opens a three-byte sequence in UTF-8. Nothing follows it here, so the reply
        // cannot be decoded.
        QTest::newRow("not UTF-8") << answer << QByteArray("Hosts<br>-<br>\xE4") << QStringList()
                                   << "Es ist ein Fehler aufgetreten" << QStringList{"Unicode-Zeichen"};
        QTest::newRow("connection closed mid-reply")
            << int(FakeService::Behaviour::CloseMidReply) << QByteArray("Hosts<br>-<br>alpha") << QStringList()
            << "Es ist ein Fehler aufgetreten"
            << QStringList{"Die Verbindung wurde vor dem Ende der Antwort geschlossen", "Internetverbindung prüfen"};
    }
    void login() {
        QFETCH(int, behaviour);
        QFETCH(QByteArray, reply);
        QFETCH(QStringList, hosts);
        QFETCH(QString, error);
        QFETCH(QStringList, details);
        service().setReply(QStringLiteral("/userhosts.php"), reply);
        service().setBehaviour(QStringLiteral("/userhosts.php"), FakeService::Behaviour(behaviour));
        UpdateCycle cycle(Deadline);
        RecordingView view;
        SetupFlow flow(view, cycle);
        // Has to be connected before login() is called, otherwise a failure told during the call
        // would go uncounted.
        QSignalSpy failed(&cycle, &UpdateCycle::failed);

        flow.login();
        // Checked before any waiting: if no step had started, the wait below would be over at once
        // and prove nothing.
        QVERIFY(cycle.isBusy());
        QTRY_VERIFY(!cycle.isBusy());

        QCOMPARE(service().requestPaths(), QStringList{QStringLiteral("/userhosts.php")});
        QVERIFY(service().requests().first().target().contains("user=anna&password=s3cret%26pw"));
        if (error.isEmpty()) {
            // Compares optional with optional, so the row with an empty list passes only if
            // showHostNames() was really called.
            QCOMPARE(view.hostNames, std::optional(hosts));
            QCOMPARE(view.errors, QStringList());
        } else {
            QCOMPARE(view.hostNames, std::nullopt);
            QCOMPARE(view.errors, QStringList{error});
            for (const QString &part : details)
                QVERIFY2(view.errorDetails.value(0).contains(part), qPrintable(view.errorDetails.value(0)));
            // Searches for the part before the ampersand, which finds the password in its plain
            // and in its encoded form alike.
            QVERIFY(!view.errorDetails.value(0).contains(u"s3cret"));
        }
        // The login's failures are the setup window's own box, not the general report.
        QCOMPARE(failed.count(), 0);
    }

    void save_data() {
        QTest::addColumn<bool>("hostSelected");
        QTest::addColumn<QString>("interval");
        QTest::addColumn<int>("updateBehaviour");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<bool>("written");
        QTest::addColumn<QString>("failure");  // the start of what goes to the failure report
        QTest::addColumn<QStringList>("told"); // what the cycle told the windows
        QTest::addColumn<bool>("closed");

        const int answer = int(FakeService::Behaviour::Answer);
        // The order matters as well: the file is written, then the setup counts as saved, then the
        // save is finished.
        QTest::newRow("saved") << true << "15" << answer << RequestsOfSave << true << QString()
                               << QStringList({"setupWritten", "setupSaved", "saveFinished"}) << true;
        QTest::newRow("no host selected")
            << false << "15" << answer << QStringList() << false << QString() << QStringList() << false;
        // Refused before the file is touched, hence no request and unchanged bytes.
        QTest::newRow("interval not a number")
            << true << "x" << answer << QStringList() << false << "„x“ ist keine gültige ganze Zahl."
            << QStringList({"settingsNotSaved", "failed"}) << false;
        // The file is written before the first request goes out, so written is true although the
        // update fails. The window stays open and the request list ends after one entry.
        QTest::newRow("first update fails")
            << true << "15" << int(FakeService::Behaviour::CloseMidReply) << QStringList{"/update.php"} << true
            << "Fehler" << QStringList({"setupWritten", "updateFailed", "failed"}) << false;
    }
    void save() {
        QFETCH(bool, hostSelected);
        QFETCH(QString, interval);
        QFETCH(int, updateBehaviour);
        QFETCH(QStringList, requests);
        QFETCH(bool, written);
        QFETCH(QString, failure);
        QFETCH(QStringList, told);
        QFETCH(bool, closed);
        service().setBehaviour(QStringLiteral("/update.php"), FakeService::Behaviour(updateBehaviour));
        // Taken before the save; comparing the bytes afterwards shows whether anything was
        // written, without asking the cycle.
        const QByteArray before = m_folder->settingsBytes();
        UpdateCycle cycle(Deadline);
        RecordingView view;
        if (!hostSelected)
            view.host.reset();
        view.interval = interval;
        SetupFlow flow(view, cycle);
        QStringList seen;
        QString reported;
        connect(&cycle, &UpdateCycle::setupWritten, this, [&] { seen << "setupWritten"; });
        connect(&cycle, &UpdateCycle::setupSaved, this, [&] { seen << "setupSaved"; });
        connect(&cycle, &UpdateCycle::saveFinished, this, [&] { seen << "saveFinished"; });
        connect(&cycle, &UpdateCycle::settingsNotSaved, this, [&] { seen << "settingsNotSaved"; });
        connect(&cycle, &UpdateCycle::updateFailed, this, [&] { seen << "updateFailed"; });
        connect(&cycle, &UpdateCycle::failed, this, [&](const QString &message) {
            seen << "failed";
            reported = message;
        });

        flow.save();
        QTRY_VERIFY(!cycle.isBusy());
        // An idle cycle alone does not rule out queued work that could still add a signal or a
        // request to the lists compared below.
        QVERIFY(queuedWorkDone());

        // Checked first: the message is printed when it differs.
        QVERIFY(!reported.contains(view.password));
        // The empty case needs its own branch, because every text starts with an empty one and an
        // unexpected report would pass.
        QVERIFY2(failure.isEmpty() ? reported.isEmpty() : reported.startsWith(failure), qPrintable(reported));
        QCOMPARE(service().requestPaths(), requests);
        QCOMPARE(seen, told);
        QCOMPARE(view.closed, closed);
        // The view's error box is used for the missing host only; failures of the cycle reach the
        // report through its signal and leave this list empty.
        QCOMPARE(view.errors, hostSelected ? QStringList() : QStringList{"Bitte wählen Sie einen Hostnamen aus."});
        QCOMPARE(m_folder->settingsBytes() != before, written);
        // Once the file is written the setup counts as saved, in both windows, whatever fails after.
        QCOMPARE(flow.settingsFlag(), written ? QStringLiteral("Ja") : QString());
        QCOMPARE(cycle.hasSavedSetup(), written);
        if (written) {
            // The optional is tested first, so a missing showSettings() call fails the check and
            // is not dereferenced.
            QVERIFY(view.shownSettings && view.shownSettings->host == QStringLiteral("beta.example"));
            // The updates after the save carry the account just saved.
            for (const RecordedRequest &request : service().requests()) {
                // The end of the target is compared, so the host must be the last parameter. The
                // address queries are passed over.
                if (request.path() == "/update.php")
                    QVERIFY(request.target().endsWith("user=anna&password=s3cret%26pw&host=beta.example"));
            }
        }
    }

    // The password field's hint says where the password is kept, or will be once saved.
    void passwordHint_data() {
        // Together with the keyring column this gives six rows: no saved setup, a scrambled
        // password and an empty password line, each with and without a keyring.
        QTest::addColumn<QByteArray>("passwordLine"); // null: no saved setup
        QTest::addColumn<bool>("keyring");
        QTest::addColumn<QString>("hint");

        const QByteArray scrambled = "Passwort=" + ServiceFolder::PasswordScrambled;
        QTest::newRow("unsaved, keyring") << QByteArray() << true
                                          << "Beim Speichern kommt das Passwort in den Schlüsselbund der Sitzung; "
                                             "antwortet dieser nicht, verschleiert (nicht verschlüsselt) in "
                                             "Settings.cfg.";
        QTest::newRow("unsaved, no keyring")
            << QByteArray() << false
            << "Beim Speichern kommt das Passwort verschleiert (nicht verschlüsselt) in Settings.cfg.";
        QTest::newRow("scrambled, keyring")
            << scrambled << true
            << "Das Passwort liegt verschleiert (nicht verschlüsselt) in Settings.cfg. Beim nächsten Speichern "
               "kommt es in den Schlüsselbund der Sitzung, wenn dieser antwortet.";
        QTest::newRow("scrambled, no keyring")
            << scrambled << false << "Das Passwort liegt verschleiert (nicht verschlüsselt) in Settings.cfg.";
        QTest::newRow("empty, keyring") << QByteArray("Passwort=") << true
                                        << "Das Passwort liegt im Schlüsselbund der Sitzung.";
        QTest::newRow("empty, no keyring")
            << QByteArray("Passwort=") << false
            << "Settings.cfg enthält kein Passwort, und kein Schlüsselbund der Sitzung ist verbunden. Beim "
               "Speichern kommt das Passwort verschleiert (nicht verschlüsselt) in Settings.cfg.";
    }
    void passwordHint() {
        QFETCH(QByteArray, passwordLine);
        QFETCH(bool, keyring);
        QFETCH(QString, hint);
        // Null leaves the folder as init() made it. Otherwise the saved setup's password line is
        // exchanged for the row's; for the scrambled rows that puts the same line back.
        if (!passwordLine.isNull()) {
            QVERIFY(m_folder->writeSettings(
                ServiceFolder::savedSetup().replace("Passwort=" + ServiceFolder::PasswordScrambled, passwordLine)));
        }
        // Created in every row but connected only where the row has a keyring, so the lookup count
        // can be read either way. It answers that nothing was found, and being declared before the
        // cycle it outlives it.
        FakeSecretStore secrets(FakeSecretStore::Mode::NotFound);
        UpdateCycle cycle(Deadline);
        if (keyring)
            cycle.setSecretStore(&secrets);
        RecordingView view;
        SetupFlow flow(view, cycle);

        flow.windowShown();

        // Compared without waiting: the hint has to be there when windowShown() returns, before
        // the keyring has had to answer.
        QCOMPARE(view.hint, hint);
        // Only a saved setup without a password in its file asks the keyring for it.
        QTRY_VERIFY(!flow.isPrefillPending());
        // One lookup is due in a single row, the empty password line with a keyring; the other
        // five expect none.
        QCOMPARE(secrets.lookupCalls(), keyring && passwordLine == "Passwort=" ? 1 : 0);
    }

    void showAndClose_data() {
        QTest::addColumn<bool>("saved");
        QTest::newRow("no setup saved") << false;
        QTest::newRow("setup saved") << true;
    }
    void showAndClose() {
        QFETCH(bool, saved);
        if (saved)
            QVERIFY(m_folder->writeSavedSetup());
        UpdateCycle cycle(Deadline);
        RecordingView view;
        SetupFlow flow(view, cycle);
        QSignalSpy endRequested(&flow, &SetupFlow::endRequested);

        flow.windowShown();
        // A saved setup opens the window locked; without one the layout is not locked.
        QCOMPARE(view.locked, saved);
        flow.windowClosed();

        // Closed without a saved setup, the setup window ends the program with it.
        QCOMPARE(endRequested.count(), saved ? 0 : 1);
        // Opening and closing the window starts no step of the cycle and sends no request, with or
        // without a saved setup.
        QVERIFY(!cycle.isBusy());
        QVERIFY(queuedWorkDone());
        QVERIFY(service().requestPaths().isEmpty());
    }
};

// Runs under a QCoreApplication: the event loop that network and timers need is there, but no
// display is required. The moc file is included below because the class with Q_OBJECT is declared
// in a source file.
QTEST_GUILESS_MAIN(TestSetupFlow)
#include "tst_setupflow.moc"

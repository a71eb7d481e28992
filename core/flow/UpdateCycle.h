#pragma once

#include "AddressFamilies.h"
#include "SecretStore.h"
#include "ServiceRequests.h"
#include "Settings.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

namespace brimora {

// The update cycle: the account, the addresses, the update timer and the steps that ask the service. One
// step runs at a time; a step asked for meanwhile waits for it, except a tick, which then does nothing, and
// the user's steps (a forced update, the login, the save), before which a running tick gives way.
// Windows, notices and anything else follow it through its signals; it calls none of them.
class UpdateCycle : public QObject {
    Q_OBJECT
public:
    // requestDeadline: every request must be over within it, from sending to the last byte.
    explicit UpdateCycle(std::chrono::milliseconds requestDeadline = std::chrono::seconds(60),
                         QObject *parent = nullptr);
    ~UpdateCycle() override;

    // Where the password of a setup whose file holds none is looked up, and where a save puts it first.
    // Null: the file alone. The store outlives the cycle; its owner cancels its calls before either goes.
    void setSecretStore(SecretStore *secrets) { m_secrets = secrets; }
    SecretStore *secretStore() const { return m_secrets; }
    // The keyring's key for the user of the current settings file.
    static SecretStore::Key secretKey(const QString &user);
    // The password kept in memory for the user of the current settings file, from the keyring or the last
    // save; empty when there is none.
    QString keptPassword(const QString &user) const;
    // The saved setup's password could not be had, and nothing is sent until a save stores it anew.
    bool isPasswordMissing() const { return m_passwordMissing; }

    // The start-up decision, once the main window is on screen: an update with a saved setup, else
    // setupNeeded().
    void start();
    // A tick outside the update timer's rhythm, after a network change or a wake-up; the timer runs on.
    void earlyTick();
    // "Update erzwingen".
    void forceUpdate();
    // The setup window's login: the account's host names, as typed.
    void login(const QString &user, const QString &password);
    // The setup window's save: writes the setup, then sends the updates that follow a save.
    void save(const SetupToSave &setup);
    // Runs the call now when no step runs, else once the running step and those waiting before it are over.
    void whenIdle(std::function<void()> call);
    // The program is ending: a waiting request ends at once, nothing waiting runs, nothing follows.
    void end();

    bool isBusy() const { return m_busy; }
    // The running step is a tick, not a step the user began or the start-up.
    bool isTicking() const { return m_tickRunning; }
    bool hasSavedSetup() const;
    // The host name of the setup last read.
    const QString &host() const { return m_host; }
    const QString &currentAddress() const { return m_currentAddress; }
    const QString &lastAddress() const { return m_lastAddress; }
    const QString &updateResult() const { return m_updateResult; }
    // Which families the steps ask (read at each step's start); none set: IPv4 alone, as before.
    void setFamilyPlanner(FamilyPlanner planner) { m_planner = std::move(planner); }
    const QString &currentIpv6Address() const { return m_v6.current; }
    const QString &lastIpv6Address() const { return m_v6.last; }
    const QTimer &updateTimer() const { return m_updateTimer; }

Q_SIGNALS:
    // A step has begun or ended; while busy, the service is being asked.
    void busyChanged(bool busy);
    // The text of the address label: the public address, or why there is none.
    void addressShown(const QString &text);
    // The text of the result label after an update; also the body of the notice.
    void resultShown(const QString &text);
    // The service answered the address query with the address, or the query failed for the reason.
    void addressChecked(const QString &address, const QString &failure);
    // The service answered an update for the host, sent from the address (empty when the query after it
    // failed); accepted when it took it. resultText is what resultShown() tells.
    void updated(const QString &host, const QString &address, bool accepted, const QString &resultText);
    // The update request failed before the service answered, for the reason: resultText is the result
    // label's text from now on. failed() follows with the reason for the box; no notice, the box tells.
    void updateFailed(const QString &resultText, const QString &reason);
    // The settings file was refused: nothing can be sent until it is mended. failed() follows.
    void settingsRefused(const QString &reason);
    // The save could not write the settings file; the host stands as it did. failed() follows.
    void settingsNotSaved(const QString &reason);
    // Start-up without a saved setup, or with one whose password could not be had: the setup window is
    // needed, modally.
    void setupNeeded();
    // Start-up's update has gone through.
    void startupUpdated();
    // The save has written the file.
    void setupWritten();
    // The save's first update has gone through: the main window takes over.
    void setupSaved();
    // The save's updates are over.
    void saveFinished();
    // The login's answer: the account's host names, or the message for the user.
    void hostsFound(const QStringList &hosts);
    // The fixed message, and as details what happened and what the user can do.
    void loginFailed(const QString &message, const QString &details);
    // The IPv6 line, beside the signals above, which tell the IPv4 line (or, without IPv6, the one line).
    // At a step's start, when the plan differs from the last step's: whether IPv4 is asked, and the IPv6
    // source (kind None: IPv6 is not asked, and its line goes).
    void familiesPlanned(const brimora::FamilyPlan &plan);
    void ipv6AddressShown(const QString &text);
    void ipv6AddressChecked(const QString &address, const QString &failure);
    void ipv6Updated(const QString &host, const QString &address, bool accepted, const QString &resultText);
    // Unlike updateFailed(), no box and no failed() follow: the IPv4 line's step goes on.
    void ipv6UpdateFailed(const QString &resultText, const QString &reason);
    // After each update round's family signals (and before a box of its failure): what the round came to.
    void roundReported(const brimora::UpdateRound &round);
    // A step stopped on a failure the user has to be told of, or the settings file was refused: the box's
    // message, and what the user can do about it where there is something to do. One of the three signals
    // above comes first and says what failed.
    void failed(const QString &message, const QString &advice);

private:
    void runStep(std::function<void()> step);
    void runUserStep(std::function<void()> step);
    // False when a handler of busyChanged() ended the program: the step goes no further.
    bool beginStep();
    void endStep();
    void fail(const QString &message, const QString &advice = QString());

    void startStep();
    void tick();
    // True when it has just told the user that the file was refused.
    bool readSettings();
    // False, with the step ended and the user told, when no service may be asked.
    bool serviceKnownForUserStep(bool refusalJustTold);
    void takeSettings(const MainWindowSettings &read);
    void setUpdateTimerPeriod(quint32 ms);
    void queryAddress(std::function<void(bool found)> then);
    // Sends an update round (every family asked) once the password is known (see withPassword()).
    void update(std::function<void()> then);
    void sendUpdate(std::function<void()> then);
    // The file's password, else the one kept for its user; empty when neither is known.
    QString password() const;
    // Runs then() once the password is known, looked up in the keyring where the file holds none;
    // otherwise tells why and ends the step: nothing is ever sent with an empty password.
    void withPassword(std::function<void()> then);
    void passwordNotAvailable(const QString &reason);
    void keepPassword(const SecretStore::Key &key, const QString &password);
    void writeSavedSetup(const SetupToSave &setup, PasswordPlace place);
    void recordAddressIfUpdated();

    service::ServiceClient m_service;
    QTimer m_updateTimer;
    std::deque<std::function<void()>> m_waiting;
    bool m_busy = false;
    bool m_tickRunning = false; // the running step is a tick
    bool m_ended = false;
    bool m_starting = false; // the running step is the start-up

    SecretStore *m_secrets = nullptr;
    // The password for a settings file and user, from the keyring or the last save: a file read again
    // without one does not clear it.
    struct KeptPassword {
        SecretStore::Key key;
        QString password;
    };
    std::optional<KeptPassword> m_kept;
    bool m_passwordMissing = false;
    bool m_passwordMissingTold = false;

    // Read from the settings file at the start of each step.
    MainWindowSettingsReader m_reader;
    MainWindowSettings m_read;
    bool m_refusalTold = false;
    QString m_user;
    QString m_password;
    QString m_host;
    QString m_settingsFlag;

    QString m_currentAddress;
    // The address of the last confirmed update.
    QString m_lastAddress;
    QString m_updateResult;

    // Which families a step asks: read at its start (planStep()), told when what the user sees changes.
    void planStep(bool userStep);
    void publishPlan();
    FamilyPlan shownPlan() const;
    bool asksIpv4() const;
    bool asksIpv6() const;
    bool ipv6Offered() const;
    service::http::Route ipv4Route() const;
    // Both families' address queries, IPv6 first; found tells the IPv4 one's outcome.
    void queryFamilies(std::function<void(bool found)> then);
    void queryIpv6(std::function<void()> then);
    // Whether an IPv6 request's failure means the service is not offered over IPv6 (told nobody), rather
    // than a failure of the IPv6 line.
    bool ipv6NotOffered(const service::Answer &answer);
    struct RoundFamilies {
        bool ipv4 = true;
        bool ipv6 = true;
    };
    void updateRound(RoundFamilies families, std::function<void()> then);
    void sendIpv6Update(std::function<void()> then);
    void reportRound();

    FamilyPlanner m_planner;
    FamilyPlan m_plan;
    FamilyPlan m_shownPlan;
    // Whether the service answers over IPv6: unknown until a request over it is answered or fails.
    enum class Ipv6Offer { Unknown, Offered, NotOffered };
    struct Ipv6Line {
        QString current;
        QString last; // of the last confirmed update
        QString result;
        Ipv6Offer offer = Ipv6Offer::Unknown;
    };
    Ipv6Line m_v6;
    UpdateRound m_round;
};

} // namespace brimora

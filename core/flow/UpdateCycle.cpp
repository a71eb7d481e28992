#include "UpdateCycle.h"

#include "Failure.h"
#include "ReplyText.h"
#include "SettingsLocation.h"

#include <QFileInfo>
#include <QPointer>

namespace brimora {

namespace {
const QString UpdateOk = QStringLiteral("OK");
const QString NoConnection = QStringLiteral("Keine Verbindung möglich!");
// The service was reached, but its answer holds no address (or no result).
const QString NoValidAnswer = QStringLiteral("Keine gültige Antwort!");
const QString UpdateSucceeded = QStringLiteral("IP-Update erfolgreich");
// Only when a refused file came without its reason; the readers always give one.
const QString NoServiceNamed = QStringLiteral("Die Einstellungsdatei nennt keinen Dienst, der gefragt werden kann. "
                                              "Bitte das Setup öffnen und die Einstellungen neu speichern.");
const QString UpdateFailed = QStringLiteral("IP-Update fehlgeschlagen");
const QString NoHostsFound = QStringLiteral("Es wurden keine Hostnamen gefunden");
const QString LoginFailed = QStringLiteral("Es ist ein Fehler aufgetreten");
const QString NoHostsDetails =
    QStringLiteral("Der Dienst hat keinen Hostnamen genannt. So antwortet er auch auf einen falschen Benutzernamen "
                   "oder ein falsches Passwort: bitte beide prüfen. Stimmen sie, im Konto einen Hostnamen anlegen.");
const QString PasswordMissing = QStringLiteral("Das Passwort des Kontos ist nicht verfügbar");
const QString NotInKeyring =
    QStringLiteral("Der Schlüsselbund der Sitzung enthält kein Passwort für diese Einstellungen und diesen Benutzer.");
const QString KeyringRefused = QStringLiteral("Der Schlüsselbund der Sitzung hat das Passwort nicht herausgegeben.");
const QString NoKeyring =
    QStringLiteral("Settings.cfg enthält kein Passwort, und kein Schlüsselbund der Sitzung ist verbunden.");
const QString StoreAnew = QStringLiteral(
    "Bitte das Setup öffnen, sich erneut anmelden und die Einstellungen speichern: dabei wird das Passwort neu "
    "abgelegt. Bis dahin sendet der Client keine Updates.");
const QString NoPasswordTyped = QStringLiteral("Das Passwort fehlt");
const QString TypePassword =
    QStringLiteral("Ohne Passwort fragt der Client den Dienst nicht. Bitte das Passwort des Kontos eingeben.");
const QString NotSavedWithoutPassword =
    QStringLiteral("Die Einstellungen wurden nicht gespeichert: das Passwort fehlt");
const QString TypePasswordToSave =
    QStringLiteral("Bitte im Setup das Schloss öffnen, das Passwort eingeben und erneut speichern.");
} // namespace

UpdateCycle::UpdateCycle(std::chrono::milliseconds requestDeadline, QObject *parent)
    : QObject(parent), m_service(requestDeadline), m_updateTimer(this) {
    m_updateTimer.setObjectName(QStringLiteral("UpdateTimer"));
    connect(&m_updateTimer, &QTimer::timeout, this, &UpdateCycle::tick);
    m_updateTimer.start(6000);
}

UpdateCycle::~UpdateCycle() {
    end();
}

SecretStore::Key UpdateCycle::secretKey(const QString &user) {
    return SecretStore::Key{QFileInfo(settingsFilePath()).absoluteFilePath(), user};
}

QString UpdateCycle::keptPassword(const QString &user) const {
    const SecretStore::Key key = secretKey(user);
    if (m_kept && m_kept->key.settingsPath == key.settingsPath && m_kept->key.user == key.user)
        return m_kept->password;
    return QString();
}

QString UpdateCycle::password() const {
    return m_password.isEmpty() ? keptPassword(m_user) : m_password;
}

void UpdateCycle::keepPassword(const SecretStore::Key &key, const QString &password) {
    m_kept = KeptPassword{key, password};
    m_passwordMissing = false;
    m_passwordMissingTold = false;
}

bool UpdateCycle::hasSavedSetup() const {
    return m_settingsFlag == settings::SavedFlag;
}

void UpdateCycle::runStep(std::function<void()> step) {
    if (m_ended)
        return;
    if (m_busy)
        m_waiting.push_back(std::move(step));
    else
        step();
}

void UpdateCycle::runUserStep(std::function<void()> step) {
    // A tick still waiting for the service gives way, so that a click waits for one deadline, not two; the
    // next tick does what it would have done.
    if (m_busy && m_tickRunning && !m_ended) {
        m_service.abort();
        m_tickRunning = false;
        m_busy = false;
        Q_EMIT busyChanged(false);
    }
    runStep(std::move(step));
}

void UpdateCycle::whenIdle(std::function<void()> call) {
    runStep(std::move(call));
}

bool UpdateCycle::beginStep() {
    m_busy = true;
    Q_EMIT busyChanged(true);
    return !m_ended;
}

void UpdateCycle::endStep() {
    // A handler of one of our signals may have ended the program within the step: nothing follows then.
    if (m_ended)
        return;
    m_busy = false;
    m_tickRunning = false;
    m_starting = false;
    Q_EMIT busyChanged(false);
    while (!m_busy && !m_ended && !m_waiting.empty()) {
        const std::function<void()> next = std::move(m_waiting.front());
        m_waiting.pop_front();
        next();
    }
}

void UpdateCycle::fail(const QString &message, const QString &advice) {
    Q_EMIT failed(message, advice);
    endStep();
}

void UpdateCycle::end() {
    m_ended = true;
    m_waiting.clear();
    m_updateTimer.stop();
    m_service.abort();
}

bool UpdateCycle::readSettings() {
    m_read = m_reader.read(settingsFilePath());
    // Told once while it lasts, not at every step; a file read again makes a later refusal worth telling.
    const bool tellNow = m_read.refusal && !m_refusalTold;
    if (tellNow) {
        Q_EMIT settingsRefused(*m_read.refusal);
        Q_EMIT failed(*m_read.refusal, QString());
    }
    m_refusalTold = m_read.refusal.has_value();
    return tellNow;
}

bool UpdateCycle::serviceKnownForUserStep(bool refusalJustTold) {
    if (!m_read.serviceAddress.isEmpty())
        return true;
    // The file names a service we could not read: none is asked. The user's step is answered with the
    // reason, unless reading the file has just told it.
    if (!refusalJustTold)
        Q_EMIT failed(m_read.refusal.value_or(NoServiceNamed), QString());
    endStep();
    return false;
}

void UpdateCycle::takeSettings(const MainWindowSettings &read) {
    // The reader stops at its first failure; whatever it did not reach keeps its previous value.
    if (read.user)
        m_user = *read.user;
    if (read.password)
        m_password = *read.password;
    if (read.host)
        m_host = *read.host;
    if (read.timerPeriodMs)
        setUpdateTimerPeriod(*read.timerPeriodMs);
    if (read.settingsFlag)
        m_settingsFlag = *read.settingsFlag;
}

void UpdateCycle::setUpdateTimerPeriod(quint32 ms) {
    const int period = static_cast<int>(ms); // at most an hour
    // The same period again must not restart the running count.
    if (period == m_updateTimer.interval())
        return;
    if (period == 0) {
        m_updateTimer.stop();
        m_updateTimer.setInterval(0);
        return;
    }
    m_updateTimer.start(period);
}

void UpdateCycle::queryAddress(std::function<void(bool found)> then) {
    m_currentAddress.clear();
    m_service.addressQuery(m_read.serviceAddress, [this, then = std::move(then)](const service::Answer &answer) {
        // An unreachable service is not worth a box, but a stale address would mislead.
        if (answer.ok())
            m_currentAddress = *answer.text;
        Q_EMIT addressShown(answer.ok() ? m_currentAddress : answer.reached ? NoValidAnswer : NoConnection);
        Q_EMIT addressChecked(m_currentAddress, answer.ok() ? QString() : answer.failure);
        if (!m_ended)
            then(answer.ok());
    });
}

void UpdateCycle::withPassword(std::function<void()> then) {
    if (!password().isEmpty()) {
        m_passwordMissing = false;
        m_passwordMissingTold = false;
        return then();
    }
    if (!m_secrets)
        return passwordNotAvailable(NoKeyring);
    // The step runs until the keyring answers, within the store's bound; the cycle may be gone by then.
    const SecretStore::Key key = secretKey(m_user);
    m_secrets->lookup(key, [self = QPointer<UpdateCycle>(this), key, then = std::move(then)](
                               SecretStore::Result result, const QString &found, const QString &reason) {
        if (!self || self->m_ended)
            return;
        if (result == SecretStore::Result::Done && !found.isEmpty()) {
            self->keepPassword(key, found);
            return then();
        }
        if (result == SecretStore::Result::Unavailable)
            return self->passwordNotAvailable(reason.isEmpty() ? KeyringRefused : reason);
        self->passwordNotAvailable(NotInKeyring);
    });
}

void UpdateCycle::passwordNotAvailable(const QString &reason) {
    m_passwordMissing = true;
    // A tick tells it once while it lasts; the start-up and the user's steps always.
    const bool tell = !m_tickRunning || !m_passwordMissingTold;
    m_passwordMissingTold = true;
    const bool starting = m_starting;
    if (tell)
        Q_EMIT failed(PasswordMissing, reason + u'\n' + StoreAnew);
    if (starting && !m_ended)
        Q_EMIT setupNeeded();
    endStep();
}

void UpdateCycle::update(std::function<void()> then) {
    withPassword([this, then = std::move(then)]() mutable { sendUpdate(std::move(then)); });
}

void UpdateCycle::sendUpdate(std::function<void()> then) {
    m_service.updateRequest(m_read.serviceAddress, m_user, password(), m_host,
                            [this, then = std::move(then)](const service::Answer &answer) {
                                // A failed request stops the step: the result of an earlier update no longer
                                // stands, and the box says why.
                                if (!answer.ok()) {
                                    // Started offline, the address area would stay blank.
                                    if (m_currentAddress.isEmpty())
                                        Q_EMIT addressShown(answer.reached ? NoValidAnswer : NoConnection);
                                    Q_EMIT updateFailed(UpdateFailed, answer.failure);
                                    return fail(answer.failure, answer.advice);
                                }
                                m_updateResult = *answer.text;
                                queryAddress([this, then](bool) {
                                    const bool accepted = m_updateResult == UpdateOk;
                                    const QString &result = accepted ? UpdateSucceeded : UpdateFailed;
                                    Q_EMIT updated(m_host, m_currentAddress, accepted, result);
                                    Q_EMIT resultShown(result);
                                    if (!m_ended)
                                        then();
                                });
                            });
}

void UpdateCycle::recordAddressIfUpdated() {
    // Only a confirmed update settles the address; otherwise the next tick tries again.
    if (m_updateResult == UpdateOk)
        m_lastAddress = m_currentAddress;
}

void UpdateCycle::start() {
    runStep([this] { startStep(); });
}

void UpdateCycle::startStep() {
    readSettings();
    takeSettings(m_read);
    if (!hasSavedSetup()) {
        Q_EMIT setupNeeded();
        return;
    }
    if (!beginStep())
        return;
    m_starting = true;
    update([this] {
        recordAddressIfUpdated();
        Q_EMIT startupUpdated();
        endStep();
    });
}

void UpdateCycle::earlyTick() {
    tick();
}

void UpdateCycle::tick() {
    // No credentials yet, or a step of ours still running: nothing to do on this tick.
    if (m_ended || m_busy || !hasSavedSetup())
        return;
    if (!beginStep())
        return;
    m_tickRunning = true;
    readSettings();
    queryAddress([this](bool found) {
        if (!found || m_currentAddress == m_lastAddress)
            return endStep();
        takeSettings(m_read);
        update([this] {
            recordAddressIfUpdated();
            endStep();
        });
    });
}

void UpdateCycle::forceUpdate() {
    runUserStep([this] {
        if (!beginStep())
            return;
        const bool told = readSettings();
        if (!serviceKnownForUserStep(told))
            return;
        takeSettings(m_read);
        queryAddress([this](bool) { update([this] { endStep(); }); });
    });
}

void UpdateCycle::login(const QString &user, const QString &password) {
    if (password.isEmpty()) {
        Q_EMIT loginFailed(NoPasswordTyped, TypePassword);
        return;
    }
    runUserStep([this, user, password] {
        if (!beginStep())
            return;
        if (!serviceKnownForUserStep(readSettings()))
            return;
        m_service.loginRequest(m_read.serviceAddress, user, password, [this](const service::Answer &answer) {
            const std::optional<QStringList> hosts =
                answer.ok() ? service::hostNamesOf(*answer.text) : std::optional<QStringList>();
            if (hosts)
                Q_EMIT hostsFound(*hosts);
            else if (answer.ok())
                Q_EMIT loginFailed(NoHostsFound, NoHostsDetails);
            else
                Q_EMIT loginFailed(LoginFailed,
                                   answer.advice.isEmpty() ? answer.failure : answer.failure + u'\n' + answer.advice);
            endStep();
        });
    });
}

void UpdateCycle::save(const SetupToSave &setup) {
    runUserStep([this, setup] {
        if (!beginStep())
            return;
        if (setup.password.isEmpty()) {
            Q_EMIT settingsNotSaved(NotSavedWithoutPassword);
            return fail(NotSavedWithoutPassword, TypePasswordToSave);
        }
        if (!m_secrets)
            return writeSavedSetup(setup, PasswordPlace::File);
        // The keyring first: only a password it holds may leave the file. Where it does not, the file keeps
        // the password scrambled, as without a keyring; the setup window tells which holds it.
        m_secrets->store(secretKey(userAsSaved(setup.user)), setup.password,
                         [self = QPointer<UpdateCycle>(this), setup](SecretStore::Result result, const QString &) {
                             if (!self || self->m_ended)
                                 return;
                             self->writeSavedSetup(setup, result == SecretStore::Result::Done ? PasswordPlace::Keyring
                                                                                              : PasswordPlace::File);
                         });
    });
}

void UpdateCycle::writeSavedSetup(const SetupToSave &setup, PasswordPlace place) {
    // The file is written whole or not at all; a failure stops the steps after it.
    QString notWritten;
    try {
        writeSetup(settingsFilePath(), setup, place);
    } catch (const Failure &failure) {
        notWritten = failure.message();
    } catch (const std::exception &failure) {
        notWritten = QString::fromUtf8(failure.what());
    }
    if (!notWritten.isNull()) {
        Q_EMIT settingsNotSaved(notWritten);
        return fail(notWritten);
    }
    keepPassword(secretKey(userAsSaved(setup.user)), setup.password);
    Q_EMIT setupWritten();
    if (m_ended)
        return;
    readSettings();
    takeSettings(m_read);
    update([this] {
        Q_EMIT setupSaved();
        if (m_ended)
            return;
        queryAddress([this](bool) {
            update([this] {
                Q_EMIT saveFinished();
                endStep();
            });
        });
    });
}

} // namespace brimora

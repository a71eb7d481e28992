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
// Not a failure: the machine reaches out over IPv6 alone.
const QString NoIpv4 = QStringLiteral("Keine IPv4-Adresse");
} // namespace

FamilyPlan kernelFamilyPlan() {
    const std::optional<net::Snapshot> snapshot = net::readAddresses();
    if (!snapshot)
        return {};
    FamilyPlan plan;
    plan.ipv6 = net::chooseIpv6Source(*snapshot);
    plan.ipv4 = plan.ipv6.kind == net::SourceChoice::Kind::None || net::hasGlobalIpv4(*snapshot);
    return plan;
}

FamilyPlanner familyPlannerFromEnvironment() {
    const QString source = qEnvironmentVariable("BRIMORA_TEST_IPV6_SOURCE");
    if (source.isEmpty())
        return &kernelFamilyPlan;
    FamilyPlan fixed;
    fixed.ipv6 = {net::SourceChoice::Kind::Stable, source, QStringLiteral("lo"), QStringLiteral("stabil, lo")};
    return [fixed] {
        return fixed;
    };
}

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
    m_service.addressQuery(
        m_read.serviceAddress,
        [this, then = std::move(then)](const service::Answer &answer) {
            // An unreachable service is not worth a box, but a stale address would mislead.
            if (answer.ok())
                m_currentAddress = *answer.text;
            Q_EMIT addressShown(answer.ok() ? m_currentAddress : answer.reached ? NoValidAnswer : NoConnection);
            Q_EMIT addressChecked(m_currentAddress, answer.ok() ? QString() : answer.failure);
            if (!m_ended)
                then(answer.ok());
        },
        ipv4Route());
}

void UpdateCycle::planStep(bool userStep) {
    const QString before = m_plan.ipv6.address;
    // A literal is reachable over its own family alone: the one line, as without IPv6.
    const bool literal = service::ServiceClient::namesAddressLiteral(m_read.serviceAddress);
    m_plan = m_planner && !literal ? m_planner() : FamilyPlan();
    // The service is asked over IPv6 again after the user's step, a network change or a new source address.
    if (m_v6.offer == Ipv6Offer::NotOffered && (userStep || m_plan.ipv6.address != before))
        m_v6.offer = Ipv6Offer::Unknown;
    publishPlan();
}

bool UpdateCycle::asksIpv6() const {
    return m_plan.ipv6.kind != net::SourceChoice::Kind::None && m_v6.offer != Ipv6Offer::NotOffered;
}

bool UpdateCycle::ipv6Offered() const {
    return m_plan.ipv6.kind != net::SourceChoice::Kind::None && m_v6.offer == Ipv6Offer::Offered;
}

bool UpdateCycle::asksIpv4() const {
    // Without IPv6 at work the one line is asked, as ever, whatever the addresses: it tells why nothing works.
    return m_plan.ipv4 || !ipv6Offered();
}

service::http::Route UpdateCycle::ipv4Route() const {
    // Only beside an IPv6 line must it keep to IPv4; alone, the system chooses as it always did.
    if (ipv6Offered())
        return {service::http::Route::Family::V4, QString()};
    return {};
}

FamilyPlan UpdateCycle::shownPlan() const {
    FamilyPlan shown;
    if (ipv6Offered()) {
        shown.ipv6 = m_plan.ipv6;
        shown.ipv4 = m_plan.ipv4;
    }
    return shown;
}

void UpdateCycle::publishPlan() {
    const FamilyPlan shown = shownPlan();
    if (shown == m_shownPlan)
        return;
    m_shownPlan = shown;
    Q_EMIT familiesPlanned(shown);
}

bool UpdateCycle::ipv6NotOffered(const service::Answer &answer) {
    if (answer.reached) {
        m_v6.offer = Ipv6Offer::Offered;
        publishPlan();
        return false;
    }
    // Until the service has answered over IPv6 once, a failure over it says that it is not offered (no
    // address of the family, or no way there), which is nobody's fault and shown nowhere.
    if (m_v6.offer != Ipv6Offer::Offered) {
        m_v6.offer = Ipv6Offer::NotOffered;
        publishPlan();
        return true;
    }
    return false;
}

void UpdateCycle::queryIpv6(std::function<void()> then) {
    if (!asksIpv6())
        return then();
    m_v6.current.clear();
    m_service.addressQuery(
        m_read.serviceAddress,
        [this, then = std::move(then)](const service::Answer &answer) {
            if (ipv6NotOffered(answer))
                return then();
            if (answer.ok())
                m_v6.current = *answer.text;
            Q_EMIT ipv6AddressShown(answer.ok() ? m_v6.current : answer.reached ? NoValidAnswer : NoConnection);
            Q_EMIT ipv6AddressChecked(m_v6.current, answer.ok() ? QString() : answer.failure);
            if (!m_ended)
                then();
        },
        {service::http::Route::Family::V6, m_plan.ipv6.address});
}

void UpdateCycle::queryFamilies(std::function<void(bool found)> then) {
    queryIpv6([this, then = std::move(then)] {
        if (asksIpv4())
            return queryAddress(then);
        m_currentAddress.clear();
        Q_EMIT addressShown(NoIpv4);
        then(false);
    });
}

void UpdateCycle::updateRound(RoundFamilies families, std::function<void()> then) {
    withPassword([this, families, then = std::move(then)]() mutable {
        m_round = UpdateRound();
        m_round.ticking = m_tickRunning;
        auto ipv4Part = [this, families, then = std::move(then)]() mutable {
            if (families.ipv4 && asksIpv4())
                return sendUpdate(std::move(then));
            reportRound();
            if (!m_ended)
                then();
        };
        if (families.ipv6 && asksIpv6())
            return sendIpv6Update(std::move(ipv4Part));
        ipv4Part();
    });
}

void UpdateCycle::reportRound() {
    // Nothing sent (IPv6 turned out not to be offered and IPv4 was not due): nothing to tell.
    if (!m_round.ipv4.sent && !m_round.ipv6.sent)
        return;
    // One result line for the round: never a success while one family failed. A failed IPv4 request has
    // told its own already.
    if (m_round.ipv6.sent && !(m_round.ipv4.sent && !m_round.ipv4.reached)) {
        const bool ipv4Fine = !m_round.ipv4.sent || m_round.ipv4.accepted;
        const bool ipv6Fine = m_round.ipv6.accepted;
        if (ipv4Fine && ipv6Fine)
            Q_EMIT resultShown(UpdateSucceeded);
        else if (ipv4Fine)
            Q_EMIT resultShown(QStringLiteral("IPv6-Update fehlgeschlagen"));
        else if (ipv6Fine)
            Q_EMIT resultShown(QStringLiteral("IPv4-Update fehlgeschlagen"));
        else
            Q_EMIT resultShown(UpdateFailed);
    }
    Q_EMIT roundReported(m_round);
}

void UpdateCycle::sendIpv6Update(std::function<void()> then) {
    m_service.updateRequest(m_read.serviceAddress, m_user, password(), m_host,
                            [this, then = std::move(then)](const service::Answer &answer) {
                                if (ipv6NotOffered(answer))
                                    return then();
                                FamilyOutcome &outcome = m_round.ipv6;
                                outcome.sent = true;
                                outcome.reached = answer.reached;
                                if (!answer.ok()) {
                                    if (m_v6.current.isEmpty())
                                        Q_EMIT ipv6AddressShown(answer.reached ? NoValidAnswer : NoConnection);
                                    outcome.address = m_v6.current;
                                    outcome.resultText = UpdateFailed;
                                    outcome.reason = answer.failure;
                                    outcome.addressChanged = m_v6.current != m_v6.last;
                                    Q_EMIT ipv6UpdateFailed(UpdateFailed, answer.failure);
                                    if (!m_ended)
                                        then();
                                    return;
                                }
                                m_v6.result = *answer.text;
                                queryIpv6([this, then] {
                                    FamilyOutcome &done = m_round.ipv6;
                                    done.accepted = m_v6.result == UpdateOk;
                                    done.address = m_v6.current;
                                    done.resultText = done.accepted ? UpdateSucceeded : UpdateFailed;
                                    done.reason = done.accepted ? QString() : m_v6.result;
                                    done.addressChanged = m_v6.current != m_v6.last;
                                    Q_EMIT ipv6Updated(m_host, m_v6.current, done.accepted, done.resultText);
                                    // Only a confirmed update settles the address; otherwise the next tick tries again.
                                    if (done.accepted && !m_v6.current.isEmpty())
                                        m_v6.last = m_v6.current;
                                    if (!m_ended)
                                        then();
                                });
                            },
                            {service::http::Route::Family::V6, m_plan.ipv6.address});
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
    updateRound(RoundFamilies(), std::move(then));
}

void UpdateCycle::sendUpdate(std::function<void()> then) {
    m_service.updateRequest(
        m_read.serviceAddress, m_user, password(), m_host,
        [this, then = std::move(then)](const service::Answer &answer) {
            FamilyOutcome &outcome = m_round.ipv4;
            outcome.sent = true;
            outcome.reached = answer.reached;
            // A failed request stops the step: the result of an earlier update no longer stands, and the box
            // says why.
            if (!answer.ok()) {
                // Started offline, the address area would stay blank.
                if (m_currentAddress.isEmpty())
                    Q_EMIT addressShown(answer.reached ? NoValidAnswer : NoConnection);
                outcome.address = m_currentAddress;
                outcome.resultText = UpdateFailed;
                outcome.reason = answer.failure;
                outcome.addressChanged = m_currentAddress != m_lastAddress;
                Q_EMIT updateFailed(UpdateFailed, answer.failure);
                reportRound();
                return fail(answer.failure, answer.advice);
            }
            m_updateResult = *answer.text;
            queryAddress([this, then](bool) {
                const bool accepted = m_updateResult == UpdateOk;
                const QString &result = accepted ? UpdateSucceeded : UpdateFailed;
                FamilyOutcome &done = m_round.ipv4;
                done.accepted = accepted;
                done.address = m_currentAddress;
                done.resultText = result;
                done.reason = accepted ? QString() : m_updateResult;
                done.addressChanged = m_currentAddress != m_lastAddress;
                Q_EMIT updated(m_host, m_currentAddress, accepted, result);
                // Beside an IPv6 update the round's end tells both at once.
                if (!m_round.ipv6.sent)
                    Q_EMIT resultShown(result);
                if (m_ended)
                    return;
                reportRound();
                if (!m_ended)
                    then();
            });
        },
        ipv4Route());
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
    planStep(true);
    update([this] {
        recordAddressIfUpdated();
        Q_EMIT startupUpdated();
        endStep();
    });
}

void UpdateCycle::earlyTick() {
    // After a network change the service may be reachable over IPv6 where it was not.
    if (m_v6.offer == Ipv6Offer::NotOffered)
        m_v6.offer = Ipv6Offer::Unknown;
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
    planStep(false);
    queryFamilies([this](bool found) {
        // Each family its own decision: only a changed address is sent.
        RoundFamilies changed;
        changed.ipv4 = found && m_currentAddress != m_lastAddress;
        changed.ipv6 = ipv6Offered() && !m_v6.current.isEmpty() && m_v6.current != m_v6.last;
        if (!changed.ipv4 && !changed.ipv6)
            return endStep();
        takeSettings(m_read);
        updateRound(changed, [this, ipv4 = changed.ipv4] {
            if (ipv4)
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
        planStep(true);
        queryFamilies([this](bool) { update([this] { endStep(); }); });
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
    planStep(true);
    update([this] {
        Q_EMIT setupSaved();
        if (m_ended)
            return;
        queryFamilies([this](bool) {
            update([this] {
                Q_EMIT saveFinished();
                endStep();
            });
        });
    });
}

} // namespace brimora

#include "Keyring.h"

#include "DesktopBuses.h"
#include "SecretLibrary.h"

#include <QAbstractEventDispatcher>
#include <QLocale>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace brimora {

using namespace std::chrono_literals;

namespace {

// Only reached once start() found the library: it is loaded then and stays.
const SecretLibrary &lib() {
    return *secretLibrary();
}

const SecretSchema *schema() {
    static const SecretSchema s = {
        .name = "org.brimora.Client.Password",
        .flags = SECRET_SCHEMA_NONE,
        .attributes = {{"settings-file", SECRET_SCHEMA_ATTRIBUTE_STRING},
                       {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        .reserved = 0,
        .reserved1 = nullptr,
        .reserved2 = nullptr,
        .reserved3 = nullptr,
        .reserved4 = nullptr,
        .reserved5 = nullptr,
        .reserved6 = nullptr,
        .reserved7 = nullptr,
    };
    return &s;
}

// Without GLib in Qt's event loop, how often our timer lets GLib's context run while a call is under way.
constexpr std::chrono::milliseconds PumpInterval = 10ms;
constexpr int PumpBatch = 64;
// A keyring's error text is shown in our reason; kept to one short line.
constexpr qsizetype DetailLimit = 160;

QString seconds(std::chrono::milliseconds bound) {
    return QLocale(QLocale::German).toString(double(bound.count()) / 1000.0, 'g', 3);
}

const QString WhatToStart = QStringLiteral("etwa GNOME-Schlüsselbund, KWallet oder KeePassXC mit eingeschalteter "
                                           "Secret-Service-Anbindung");

QString noSessionBus() {
    return QStringLiteral(
        "Der Schlüsselbund des Desktops ist nicht erreichbar: Es gibt keine Sitzungsverbindung "
        "(D-Bus). Starten Sie das Programm in einer Desktop-Sitzung, um den Schlüsselbund zu nutzen.");
}

QString busFailed(const QString &detail) {
    return QStringLiteral("Der Schlüsselbund des Desktops ist nicht erreichbar, weil die Sitzungsverbindung (D-Bus) "
                          "nicht zur Verfügung steht (%1). Starten Sie das Programm neu, sobald die Desktop-Sitzung "
                          "bereit ist.")
        .arg(detail);
}

QString noService() {
    return QStringLiteral("Auf dem Desktop läuft kein Schlüsselbund-Dienst. Starten Sie einen (%1) und versuchen Sie "
                          "es erneut.")
        .arg(WhatToStart);
}

QString serviceError(const QString &detail) {
    return QStringLiteral("Der Schlüsselbund des Desktops hat einen Fehler gemeldet (%1). Prüfen Sie, ob er läuft und "
                          "entsperrt ist, und versuchen Sie es erneut.")
        .arg(detail);
}

QString locked() {
    return QStringLiteral("Der Schlüsselbund des Desktops ist gesperrt und wurde nicht entsperrt. Entsperren Sie ihn, "
                          "wenn er danach fragt, und versuchen Sie es erneut.");
}

QString reachTimedOut(std::chrono::milliseconds bound) {
    return QStringLiteral("Der Schlüsselbund des Desktops hat nicht innerhalb von %1 Sekunden geantwortet. Prüfen Sie, "
                          "ob er läuft (%2), und versuchen Sie es erneut.")
        .arg(seconds(bound), WhatToStart);
}

QString answerTimedOut(std::chrono::milliseconds bound) {
    return QStringLiteral("Der Schlüsselbund des Desktops hat die Anfrage nicht innerhalb von %1 Sekunden erledigt. "
                          "Falls er nach seinem Passwort gefragt hat, entsperren Sie ihn und versuchen Sie es erneut.")
        .arg(seconds(bound));
}

QString unreadable() {
    return QStringLiteral("Der Eintrag im Schlüsselbund enthält kein lesbares Passwort. Geben Sie das Passwort erneut "
                          "ein und speichern Sie die Einstellungen.");
}

// A GError's text as one short line; left out where it would show the password.
QString detailOf(const GError *error, const QString &password) {
    QString text = QString::fromUtf8(error->message);
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator)
            c = u' ';
    }
    text = text.simplified();
    if (text.size() > DetailLimit)
        text = text.left(DetailLimit - 1) + u'…';
    if (text.isEmpty() || (!password.isEmpty() && text.contains(password)))
        return QStringLiteral("ohne nähere Angabe");
    return text;
}

// Why a call failed, from libsecret's or GDBus's error. Our own cancel never gets here (the call has ended),
// so a cancel seen here is a prompt the user dismissed.
QString reasonFor(const GError *error, bool reachingBus, const QString &password) {
    if (reachingBus)
        return busFailed(detailOf(error, password));
    const SecretLibrary &s = lib();
    const auto dbus = [&](GDBusError code) {
        return s.error_matches(error, s.dbus_error_quark(), code);
    };
    if (s.error_matches(error, s.error_get_quark(), SECRET_ERROR_IS_LOCKED) ||
        s.error_matches(error, s.io_error_quark(), G_IO_ERROR_CANCELLED))
        return locked();
    if (dbus(G_DBUS_ERROR_SERVICE_UNKNOWN) || dbus(G_DBUS_ERROR_NAME_HAS_NO_OWNER) || dbus(G_DBUS_ERROR_SPAWN_FAILED) ||
        dbus(G_DBUS_ERROR_SPAWN_EXEC_FAILED) || dbus(G_DBUS_ERROR_SPAWN_CHILD_EXITED) ||
        dbus(G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND))
        return noService();
    return serviceError(detailOf(error, password));
}

struct ErrorHolder {
    GError *error = nullptr;
    ~ErrorHolder() { lib().clear_error(&error); }
};

// GLib's g_clear_object, through the table.
template <typename Object> void clearObject(Object *&object) {
    if (object)
        lib().object_unref(object);
    object = nullptr;
}

} // namespace

struct Keyring::Call {
    Keyring *owner = nullptr; // set while the call is under way: the Keyring ends every call before it goes
    bool ended = false;
    bool answering = false; // past opening the service: the store or search runs
    bool storing = false;
    Bounds bounds;
    QByteArray settingsFile;
    QByteArray user;
    QByteArray label;
    QString password;                    // for a store: only to keep it out of a reason
    SecretValue *value = nullptr;        // for a store
    GCancellable *cancellable = nullptr; // made once the library is found
    GDBusConnection *bus = nullptr;
    SecretService *service = nullptr;
    QPointer<QTimer> timer;
    Stored whenStored;
    Found whenFound;

    ~Call() {
        release();
        clearObject(cancellable);
    }

    void release() {
        if (value)
            lib().value_unref(value); // wipes its copy
        value = nullptr;
        clearObject(service);
        clearObject(bus);
        password.clear();
    }

    // Ends the call: nothing more of it runs, and what it holds is given back.
    void end() {
        ended = true;
        whenStored = nullptr;
        whenFound = nullptr;
        if (cancellable)
            lib().cancellable_cancel(cancellable);
        if (timer) {
            timer->stop();
            timer->deleteLater();
        }
        release();
        if (owner) {
            auto &calls = owner->m_calls;
            calls.erase(std::remove_if(calls.begin(), calls.end(), [this](const auto &c) { return c.get() == this; }),
                        calls.end());
        }
        owner = nullptr;
    }

    void finish(Result result, const QString &password, const QString &reason) {
        if (ended)
            return;
        const Stored stored = std::move(whenStored);
        const Found found = std::move(whenFound);
        end();
        // Last: the receiver may end or destroy the Keyring from within.
        if (stored)
            stored(result, reason);
        else if (found)
            found(result, password, reason);
    }

    void fail(const QString &reason) { finish(Result::Unavailable, {}, reason); }
};

namespace {

using CallPtr = std::shared_ptr<Keyring::Call>;

// GLib callbacks still to come, for all Keyrings: the pump runs until they have.
int s_pending = 0;

// GLib's user data: one reference to the call, held until its callback, which GLib always makes.
gpointer hold(const CallPtr &call) {
    ++s_pending;
    return new CallPtr(call);
}
CallPtr take(gpointer data) {
    --s_pending;
    const std::unique_ptr<CallPtr> held(static_cast<CallPtr *>(data));
    return *held;
}

void onStored(GObject *source, GAsyncResult *result, gpointer data) {
    const CallPtr call = take(data);
    ErrorHolder e;
    // A plain cast: GLib's checked cast macro would call GObject directly.
    const bool stored = lib().service_store_finish(reinterpret_cast<SecretService *>(source), result, &e.error);
    if (call->ended)
        return;
    if (stored)
        call->finish(SecretStore::Result::Done, {}, {});
    else
        call->fail(reasonFor(e.error, false, call->password));
}

void onSearched(GObject *source, GAsyncResult *result, gpointer data) {
    const CallPtr call = take(data);
    ErrorHolder e;
    const SecretLibrary &s = lib();
    GList *items = s.service_search_finish(reinterpret_cast<SecretService *>(source), result, &e.error);
    SecretStore::Result outcome = SecretStore::Result::Unavailable;
    QString password;
    QString reason;
    if (call->ended) {
        // Dropped: nothing is read.
    } else if (e.error) {
        reason = reasonFor(e.error, false, {});
    } else if (!items) {
        outcome = SecretStore::Result::NotFound;
    } else {
        auto *item = static_cast<SecretItem *>(items->data);
        SecretValue *value = s.item_get_locked(item) ? nullptr : s.item_get_secret(item);
        const gchar *text = value ? s.value_get_text(value) : nullptr;
        if (!value) {
            // A dismissed unlock leaves the item found but locked: that is no NotFound.
            reason = locked();
        } else if (!text) {
            reason = unreadable();
        } else {
            password = QString::fromUtf8(text);
            outcome = SecretStore::Result::Done;
        }
        if (value)
            s.value_unref(value); // wipes its copy
    }
    s.list_free_full(items, s.object_unref);
    if (!call->ended)
        call->finish(outcome, password, reason);
}

void armBound(const CallPtr &call, std::chrono::milliseconds bound) {
    call->timer->start(bound);
}

void onService(GObject *, GAsyncResult *result, gpointer data) {
    const CallPtr call = take(data);
    ErrorHolder e;
    const SecretLibrary &s = lib();
    SecretService *service = s.service_open_finish(result, &e.error);
    if (call->ended) {
        clearObject(service);
        return;
    }
    if (!service)
        return call->fail(reasonFor(e.error, false, call->password));
    call->service = service;
    // The keyring answered; from here it may wait on the user's unlock prompt.
    call->answering = true;
    armBound(call, call->bounds.answer);
    GHashTable *attributes = s.attributes_build(schema(), "settings-file", call->settingsFile.constData(), "user",
                                                call->user.constData(), nullptr);
    if (call->value) {
        s.service_store(service, schema(), attributes, SECRET_COLLECTION_DEFAULT, call->label.constData(), call->value,
                        call->cancellable, onStored, hold(call));
    } else {
        s.service_search(service, schema(), attributes,
                         SecretSearchFlags(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), call->cancellable,
                         onSearched, hold(call));
    }
    s.hash_table_unref(attributes);
}

void onBus(GObject *, GAsyncResult *result, gpointer data) {
    const CallPtr call = take(data);
    ErrorHolder e;
    const SecretLibrary &s = lib();
    GDBusConnection *bus = s.bus_get_finish(result, &e.error);
    if (call->ended) {
        clearObject(bus);
        return;
    }
    if (!bus)
        return call->fail(reasonFor(e.error, true, call->password));
    // GDBus would end the whole program should the bus go away; that is not the keyring's to decide.
    s.dbus_connection_set_exit_on_close(bus, false);
    call->bus = bus; // held, so that libsecret's proxy finds this very connection
    s.service_open(s.service_get_type(), nullptr, SECRET_SERVICE_OPEN_SESSION, call->cancellable, onService,
                   hold(call));
}

bool glibRunsInQt() {
    const QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    return dispatcher && qstrcmp(dispatcher->metaObject()->className(), "QEventDispatcherGlib") == 0;
}

} // namespace

Keyring::Keyring(Bounds bounds, QObject *parent) : QObject(parent), m_bounds(bounds) {}

Keyring::~Keyring() {
    cancelAll();
}

void Keyring::setLibraryFileForTests(const char *fileName) {
    setSecretLibraryFileForTests(fileName);
}

QString Keyring::label(const Key &key) {
    return QStringLiteral("Brimora-Client: Passwort für „%1“ (%2)").arg(key.user, key.settingsPath);
}

void Keyring::store(const Key &key, const QString &password, Stored done) {
    auto call = std::make_shared<Call>();
    call->whenStored = std::move(done);
    call->storing = true;
    call->settingsFile = key.settingsPath.toUtf8();
    call->user = key.user.toUtf8();
    call->label = label(key).toUtf8();
    call->password = password;
    start(call);
}

void Keyring::lookup(const Key &key, Found done) {
    auto call = std::make_shared<Call>();
    call->whenFound = std::move(done);
    call->settingsFile = key.settingsPath.toUtf8();
    call->user = key.user.toUtf8();
    start(call);
}

void Keyring::start(const std::shared_ptr<Call> &call) {
    call->owner = this;
    call->bounds = m_bounds;
    m_calls.push_back(call);
    const std::weak_ptr<Call> weak = call;
    call->timer = new QTimer(this);
    call->timer->setSingleShot(true);
    connect(call->timer, &QTimer::timeout, this, [weak] {
        if (const CallPtr c = weak.lock())
            c->fail(c->answering ? answerTimedOut(c->bounds.answer) : reachTimedOut(c->bounds.reach));
    });
    const auto failLater = [this, weak](const QString &reason) {
        QMetaObject::invokeMethod(
            this,
            [weak, reason] {
                if (const CallPtr c = weak.lock())
                    c->fail(reason);
            },
            Qt::QueuedConnection);
    };
    // Loaded by the first call; where it cannot be, the caller keeps the password in the file.
    const SecretLibrary *s = secretLibrary();
    if (!s)
        return failLater(secretLibraryFailure());
    // Without a session bus GDBus would try to start one of its own (dbus-launch), and wait for it here.
    if (DesktopBuses::addressesFromEnvironment().session.isEmpty())
        return failLater(noSessionBus());
    call->cancellable = s->cancellable_new();
    if (call->storing) {
        QByteArray text = call->password.toUtf8();
        call->value = s->value_new(text.constData(), text.size(), "text/plain");
        ::explicit_bzero(text.data(), size_t(text.size()));
    }
    armBound(call, m_bounds.reach);
    pumpWhileNeeded();
    // Without our cancel: GDBus makes one connection for all callers, and a cancel would fail it for the
    // calls waiting with this one. A bus that never answers holds a GLib worker thread, not ours, and one
    // that answers late is still of use to later calls.
    s->bus_get(G_BUS_TYPE_SESSION, nullptr, onBus, hold(call));
}

void Keyring::pumpWhileNeeded() {
    if (m_pump || glibRunsInQt())
        return;
    auto *pump = new QTimer(this);
    m_pump = pump;
    // Runs on after our calls have ended, until GLib's callbacks for them have come and freed what they hold.
    connect(pump, &QTimer::timeout, this, [this, pump] {
        // A receiver called from in there may destroy this Keyring.
        const QPointer<Keyring> alive(this);
        for (int i = 0; i < PumpBatch && lib().main_context_iteration(nullptr, false); ++i) {
        }
        if (alive && s_pending == 0 && m_calls.empty()) {
            m_pump = nullptr;
            pump->stop();
            pump->deleteLater();
        }
    });
    pump->start(PumpInterval);
}

void Keyring::cancelAll() {
    const auto calls = std::move(m_calls);
    m_calls.clear();
    for (const auto &call : calls) {
        call->owner = nullptr;
        call->end();
    }
}

} // namespace brimora

#include "Notifier.h"

#include "DesktopBuses.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <utility>

namespace brimora {

namespace {

const QString Service = QStringLiteral("org.freedesktop.Notifications");
const QString Path = QStringLiteral("/org/freedesktop/Notifications");
const QString Interface = QStringLiteral("org.freedesktop.Notifications");
const QString AppName = QStringLiteral("Brimora-Client");
const QString ActionKey = QStringLiteral("open");
const QString ActionLabel = QStringLiteral("Brimora-Client öffnen");
const QString DesktopEntry = QStringLiteral("brimora-client");

// Short, so a daemon that never answers costs no more than a pending call for a moment.
constexpr int ReplyTimeoutMs = 2000;
// Two ids per update at most; a service that never reports a close must not make this grow.
constexpr qsizetype MaxRememberedIds = 16;

// The body as the notification service must get it to show the text as it is. Servers with body markup
// (GNOME Shell, Plasma, xfce4-notifyd, dunst, mako, …) read the body as a small XML-based markup, where
// <img src> would load a file and <a href> make a link, so the characters that make markup go as
// entities. A body without them (all of today's) travels unchanged, so a server without markup shows
// those exactly as well.
QString bodyText(const QString &body) {
    return body.toHtmlEscaped();
}

} // namespace

Notifier::Notifier(DesktopBuses &buses, QObject *parent) : QObject(parent) {
    buses.use(DesktopBuses::Bus::Session, this, [this](const QDBusConnection &bus) {
        m_bus = bus;
        // Subscribed before the first notice, so that no answer to one of ours can be missed; the owner is
        // asked first and followed, so a daemon that starts later is followed too.
        m_service = new NameOwner(bus, Service, this);
        DesktopBuses::subscribe(bus, Path, Interface, QStringLiteral("ActionInvoked"), this,
                                SLOT(onActionInvoked(uint, QString)));
        DesktopBuses::subscribe(bus, Path, Interface, QStringLiteral("NotificationClosed"), this,
                                SLOT(onClosed(uint, uint)));
        if (m_unsent)
            presentTwice(*std::exchange(m_unsent, std::nullopt));
    });
}

void Notifier::setAppIcon(const QString &icon) {
    m_appIcon = icon;
}

void Notifier::presentTwice(const QString &body) {
    // Before the bus has answered, and while a call waits for its id, the latest notice waits: sent now, it
    // could not name the notice it replaces, and the server would show a second one.
    if (!m_bus)
        m_unsent = body;
    else if (m_awaitingId)
        m_next = body;
    else
        present(body, m_current, true);
}

void Notifier::present(const QString &body, uint replacesId, bool presentAgain) {
    QDBusMessage call = QDBusMessage::createMethodCall(Service, Path, Interface, QStringLiteral("Notify"));
    call << AppName << QVariant::fromValue(replacesId) << m_appIcon << AppName << bodyText(body)
         << QStringList{ActionKey, ActionLabel} << QVariantMap{{QStringLiteral("desktop-entry"), DesktopEntry}}
         << qint32(-1);

    m_awaitingId = true;
    auto *watcher = new QDBusPendingCallWatcher(m_bus->asyncCall(call, ReplyTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, body, presentAgain](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        m_awaitingId = false;
        const QDBusPendingReply<uint> reply = *w;
        const bool answered = reply.isValid() && reply.value() != 0;
        if (answered) {
            remember(reply.value());
            m_current = reply.value();
        }
        // A newer notice replaces this one, which need not be presented again.
        if (m_next)
            return present(*std::exchange(m_next, std::nullopt), m_current, true);
        // Errors and time-outs end here: without an id there is nothing to replace, and a second
        // notice would show up beside the first.
        if (answered && presentAgain)
            present(body, m_current, false);
    });
}

void Notifier::remember(uint id) {
    if (m_ids.contains(id)) {
        return;
    }
    if (m_ids.size() >= MaxRememberedIds) {
        m_ids.removeFirst();
    }
    m_ids.append(id);
}

bool Notifier::fromService() const {
    return m_service && calledFromDBus() && m_service->owns(message().service());
}

void Notifier::onActionInvoked(uint id, const QString &actionKey) {
    if (fromService() && actionKey == ActionKey && m_ids.contains(id)) {
        Q_EMIT actionInvoked();
    }
}

void Notifier::onClosed(uint id, uint reason) {
    Q_UNUSED(reason);
    if (!fromService())
        return;
    m_ids.removeAll(id);
    if (id == m_current) {
        m_current = 0;
    }
}

} // namespace brimora

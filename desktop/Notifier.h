#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace brimora {

class DesktopBuses;
class NameOwner;

// Desktop notifications over org.freedesktop.Notifications on the session bus, once that has answered
// (DesktopBuses). Every call is asynchronous with a short time-out: a missing bus, an unowned name, an error
// or a daemon that does not answer never blocks the program and is silently ignored.
class Notifier : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    explicit Notifier(DesktopBuses &buses, QObject *parent = nullptr);

    // Icon name or file URL passed as app_icon.
    void setAppIcon(const QString &icon);

    // Presents the notice "Brimora-Client" with the body (plain text, shown as it is) twice; the second presentation
    // replaces the first, so the user sees one notice. A notice of an earlier update that is still open is replaced as
    // well, so updates in quick succession (a save sends two) never stack up: however late the server answers, no
    // call leaves before the id of the one before it is back.
    void presentTwice(const QString &body);

Q_SIGNALS:
    // The user chose "Brimora-Client öffnen" on one of our notifications.
    void actionInvoked();

private Q_SLOTS:
    // Targets of the D-Bus signal subscriptions, hence slots.
    void onActionInvoked(uint id, const QString &actionKey);
    void onClosed(uint id, uint reason);

private:
    void present(const QString &body, uint replacesId, bool presentAgain);
    // The signal being delivered comes from the notification service, not from anyone else on the bus.
    bool fromService() const;
    void remember(uint id);

    QString m_appIcon;
    // Ids the service gave us, oldest first; bounded because a service may never report a close.
    QList<uint> m_ids;
    // Our latest notice while the service shows it; 0 once it has closed.
    uint m_current = 0;
    std::optional<QDBusConnection> m_bus;
    // Who sends the service's signals: they are subscribed without a sender, which Qt would look up blocking.
    NameOwner *m_service = nullptr;
    // The latest notice asked for before the bus answered.
    std::optional<QString> m_unsent;
    // A Notify call is out and its id not yet back; the latest notice asked for meanwhile.
    bool m_awaitingId = false;
    std::optional<QString> m_next;
};

} // namespace brimora

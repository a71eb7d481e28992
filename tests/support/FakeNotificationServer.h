#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace brimora {

// One Notify call as the server received it.
struct NotifyCall {
    QString appName;
    uint replacesId = 0;
    QString appIcon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expireTimeout = 0;
    uint answeredId = 0; // the id sent back; 0 when the call got an error or no answer
};

// Stands in for the desktop's notification daemon. It owns org.freedesktop.Notifications through a
// bus connection of its own, so calls from the same process travel over the bus like calls from
// another process, and a reply held back really leaves the caller waiting.
class FakeNotificationServer : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    enum class Answer {
        Normally,  // an id: a new one, or replaces_id when that is not zero
        WithError, // an org.freedesktop.DBus.Error.Failed reply
        Never,     // the call is held and never answered while the server lives
        Late,      // as Normally, but the reply leaves lateBy() after the call came in
    };

    explicit FakeNotificationServer(QObject *parent = nullptr);
    ~FakeNotificationServer() override;

    // False when the name could not be taken: no session bus, or another owner.
    bool isRegistered() const { return m_registered; }

    void setAnswer(Answer answer) { m_answer = answer; }
    static constexpr int LateByMs = 400;
    const QList<NotifyCall> &calls() const { return m_calls; }

    void emitActionInvoked(uint id, const QString &actionKey);
    void emitNotificationClosed(uint id, uint reason);

    // The D-Bus methods of the service; their names are the wire names.
public Q_SLOTS:
    Q_SCRIPTABLE uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                             const QString &body, const QStringList &actions, const QVariantMap &hints,
                             int expireTimeout);
    Q_SCRIPTABLE QStringList GetCapabilities();
    Q_SCRIPTABLE QString GetServerInformation(QString &vendor, QString &version, QString &specVersion);
    Q_SCRIPTABLE void CloseNotification(uint id);

Q_SIGNALS:
    void notifyReceived();

private:
    void sendSignal(const QString &name, const QVariantList &arguments);

    QString m_connectionName;
    QDBusConnection m_bus;
    bool m_registered = false;
    Answer m_answer = Answer::Normally;
    uint m_lastId = 0;
    QList<uint> m_open;
    QList<NotifyCall> m_calls;
    QList<QDBusMessage> m_held;
};

} // namespace brimora

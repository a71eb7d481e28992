#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>

namespace brimora {

class DesktopBuses;

// One running client per settings file: a later start for the same file hands over to the running one and
// ends. Clients of different files run side by side.
//
// A lock file per settings file in the private runtime folder decides who is the one client, with or without
// a session bus: the kernel lets go of it when its holder dies, however that happens, so a stale lock never
// keeps the client from running, and nobody else can take it. The bus name, made from the file's path, only
// serves to bring the running client to the front: it owns the name and answers
// org.freedesktop.Application.Activate on it. A later start finds the lock held and asks the name's owner to
// come to the front; should none answer within the bound, it steps back all the same, and says so
// (unanswered()). A stranger holding the name keeps nobody from running. Nothing here ever blocks or writes
// to standard error.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString &settingsPath, QObject *parent = nullptr);
    ~SingleInstance() override;

    // The bus name for the settings file: one per file, whichever symbolic links lead to its folder.
    static QString busNameFor(const QString &settingsPath);

    // The lock file decides; the session bus, once it has answered, raises or is asked for the name. A second
    // call does nothing.
    void claim(DesktopBuses &buses);
    // The same with the given connection as the session bus (a disconnected one: none); tests pass their own.
    void claim(const QDBusConnection &bus);

Q_SIGNALS:
    // Always from the event loop, never from within claim(). True: this is the one client of the file (or
    // that could not be found out); false: another one runs, and has been asked to come to the front.
    void decided(bool first);
    // Just before decided(false): the running client did not answer within the bound, or could not be asked.
    void unanswered();
    // The one client could not have the bus name, which another program holds: a later start cannot raise it.
    void nameTaken();
    // A later start of the same file asked this one, the first, to come to the front.
    void activationRequested();

private:
    enum class Lock { Taken, Held, Unusable };
    Lock takeLock();
    void lockDecided(Lock lock);
    void withBus(const QDBusConnection &bus);
    void takeName();
    void activateOwner();
    void decide(bool first);
    void stepBack(bool answered);

    QString m_busName;
    QString m_objectPath;
    QString m_lockName;
    std::optional<QDBusConnection> m_bus;
    QObject *m_exported = nullptr; // while registered on m_bus
    bool m_claimed = false;
    bool m_lockHeld = false; // by another client: this start only raises it
    bool m_steppedBack = false;
    bool m_ownsName = false;
    int m_lockFd = -1; // held for the object's life; the kernel lets go however the process ends
};

} // namespace brimora

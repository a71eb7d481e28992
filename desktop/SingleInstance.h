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
// On the session bus the running client owns a name made from the file's path and answers
// org.freedesktop.Application.Activate on it; a later start finds the name taken, asks the owner to come
// to the front, and steps back. Without a session bus a lock file in the runtime folder stands in for the
// name; the running client cannot be raised then. Nothing here ever blocks or writes to standard error.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(const QString &settingsPath, QObject *parent = nullptr);
    ~SingleInstance() override;

    // The bus name for the settings file: one per file, whichever symbolic links lead to its folder.
    static QString busNameFor(const QString &settingsPath);

    // Through the session bus when it has answered, else through the lock file. A second call does nothing.
    void claim(DesktopBuses &buses);
    // Through the given bus connection; tests pass connections of their own.
    void claim(const QDBusConnection &bus);

Q_SIGNALS:
    // Always from the event loop, never from within claim(). True: this is the one client of the file (or
    // that could not be found out); false: another one runs and has been asked to come to the front.
    void decided(bool first);
    // A later start of the same file asked this one, the first, to come to the front.
    void activationRequested();

private:
    void claimLockFile();
    void nameRequestAnswered(uint answer, bool valid);
    void activateOwner();
    void decide(bool first);

    QString m_busName;
    QString m_objectPath;
    QString m_lockName;
    std::optional<QDBusConnection> m_bus;
    QObject *m_exported = nullptr; // while registered on m_bus
    bool m_claimed = false;
    bool m_ownsName = false;
    int m_lockFd = -1; // held for the object's life; the kernel lets go however the process ends
};

} // namespace brimora

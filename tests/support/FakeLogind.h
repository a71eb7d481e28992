#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace brimora {

// Stands in for logind on the system bus, as far as the client listens to it: it owns
// org.freedesktop.login1 and sends the manager's PrepareForSleep signal.
class FakeLogind : public QObject {
    Q_OBJECT
public:
    explicit FakeLogind(QObject *parent = nullptr);
    ~FakeLogind() override;

    // False when the name could not be taken: no system bus, or another owner.
    bool isRegistered() const { return m_registered; }

    // True: the machine is about to sleep; false: it has woken up.
    void emitPrepareForSleep(bool sleeping);

private:
    QString m_connectionName;
    QDBusConnection m_bus;
    bool m_registered = false;
};

} // namespace brimora

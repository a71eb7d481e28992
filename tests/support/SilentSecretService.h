#pragma once

#include <QDBusConnection>
#include <QString>

#include <memory>

namespace brimora {

// Owns org.freedesktop.secrets on the session bus and never answers anything sent to it, as a keyring that
// hangs would. It uses a bus connection of its own, so calls from the same process travel over the bus, and
// every call is held unanswered while it lives.
class SilentSecretService {
public:
    SilentSecretService();
    ~SilentSecretService();
    SilentSecretService(const SilentSecretService &) = delete;
    SilentSecretService &operator=(const SilentSecretService &) = delete;

    // False when the name could not be taken: no session bus, or another owner.
    bool isRegistered() const { return m_registered; }
    // Calls received and held so far.
    int held() const;

private:
    class Holder;
    QString m_connectionName;
    std::unique_ptr<Holder> m_holder;
    bool m_registered = false;
};

} // namespace brimora

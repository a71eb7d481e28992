#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace brimora {

// A keyring daemon of the test's own (gnome-keyring-daemon, its secrets part) on the test's private session
// bus, with a home and runtime folder of its own, so that the user's keyrings are never touched. Its login
// keyring is made and unlocked with a password given on standard input, and is the default collection. The
// daemon is ended with this object, and by the kernel should the test die first.
class KeyringDaemon {
public:
    KeyringDaemon() = default;
    ~KeyringDaemon();
    KeyringDaemon(const KeyringDaemon &) = delete;
    KeyringDaemon &operator=(const KeyringDaemon &) = delete;

    // Empty when the daemon can be run here, else why not (for QSKIP).
    static QString missing();

    // Starts it and waits until it owns org.freedesktop.secrets on the session bus; false with the reason.
    bool start(QString *why);
    void stop();

    // Daemons started by any KeyringDaemon that still run, found by the mark in their environment.
    static int stillRunning();

private:
    QTemporaryDir m_home;
    QProcess m_process;
};

} // namespace brimora

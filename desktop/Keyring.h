#pragma once

#include "SecretStore.h"

#include <QObject>

#include <chrono>
#include <memory>
#include <vector>

namespace brimora {

// The desktop's keyring (the freedesktop Secret Service: GNOME Keyring, KWallet, KeePassXC) through
// libsecret, which the first call loads (SecretLibrary). Its calls run on GLib's main context, which Qt's event loop on
// Linux iterates; where Qt runs without GLib, a timer of ours iterates it while a call is under way. GDBus does the bus
// work on a thread of its own, so a bus or service that never answers costs the main thread nothing: each call is cut
// at a bound of ours.
//
// Every call opens the service afresh (a new proxy and session), so a keyring that was restarted in
// between, as KeePassXC often is, is found again.
class Keyring : public QObject, public SecretStore {
    Q_OBJECT
public:
    struct Bounds {
        // Reaching the bus and the service and opening a session: nobody waits on the user here.
        std::chrono::milliseconds reach{5000};
        // The store or search itself, which may wait on the desktop's unlock prompt; a lookup unlocks too.
        std::chrono::milliseconds answer{60000};
    };

    explicit Keyring(QObject *parent = nullptr) : Keyring(Bounds(), parent) {}
    explicit Keyring(Bounds bounds, QObject *parent = nullptr);
    ~Keyring() override;

    void store(const Key &key, const QString &password, Stored done) override;
    void lookup(const Key &key, Found done) override;
    void cancelAll() override;

    // What a user sees as the item's name in the keyring's own tool.
    static QString label(const Key &key);

    // For tests: the file the first call loads instead of libsecret's. Without effect once loaded.
    static void setLibraryFileForTests(const char *fileName);

    struct Call; // shared with GLib's callbacks, which may come after the Keyring is gone

private:
    void start(const std::shared_ptr<Call> &call);
    void pumpWhileNeeded();

    Bounds m_bounds;
    std::vector<std::shared_ptr<Call>> m_calls;
    QObject *m_pump = nullptr; // the timer iterating GLib's context where Qt does not
};

} // namespace brimora

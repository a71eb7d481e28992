#pragma once

#include <QString>

#include <functional>

namespace brimora {

// Where the account's password may be kept instead of the settings file: the desktop's keyring. Every call
// ends with exactly one call of its callback, from the event loop and never from within the call itself,
// within the store's own bound; none follows once the store is gone or cancelAll() has run. Reasons are
// German, plain text, for the user, and never hold the password.
class SecretStore {
public:
    enum class Result {
        Done,        // stored; or found, with the password
        NotFound,    // a lookup the keyring answered: it holds no such item
        Unavailable, // no keyring answers, it refused (locked and its prompt dismissed), or it took too long
    };
    // One item per settings file and user name.
    struct Key {
        QString settingsPath; // absolute
        QString user;
    };
    using Stored = std::function<void(Result result, const QString &reason)>;
    using Found = std::function<void(Result result, const QString &password, const QString &reason)>;

    virtual ~SecretStore() = default;
    virtual void store(const Key &key, const QString &password, Stored done) = 0;
    virtual void lookup(const Key &key, Found done) = 0;
    // Drops every call under way: no callback follows. For the program's end.
    virtual void cancelAll() = 0;
};

} // namespace brimora

/*
 * Keeps passwords in a hash and answers store and lookup from a timer. Both calls count
 * themselves, remember the key and hand a closure to answerLater, which drops it if cancelAll has
 * raised the generation meanwhile. The mode is fixed when the call is made, while the items are
 * read or changed only when the answer runs.
 */
#include "FakeSecretStore.h"

#include <QTimer>

namespace brimora {

FakeSecretStore::FakeSecretStore(Mode mode, std::chrono::milliseconds bound) : m_mode(mode), m_bound(bound) {}

QString FakeSecretStore::itemName(const QString &settingsPath, const QString &user) {
    // A separator that neither a path nor a typed name holds.
    return settingsPath + QChar(0) + user;
}

QString FakeSecretStore::item(const QString &settingsPath, const QString &user) const {
    return m_items.value(itemName(settingsPath, user));
}

void FakeSecretStore::setItem(const QString &settingsPath, const QString &user, const QString &password) {
    m_items.insert(itemName(settingsPath, user), password);
}

void FakeSecretStore::answerLater(std::function<void()> answer) {
    ++m_pending;
    const std::chrono::milliseconds after = m_mode == Mode::NeverAnswers ? m_bound : std::chrono::milliseconds(0);
    // The closure keeps the generation of its call. After cancelAll the numbers differ, and the
    // answer is dropped without touching m_pending, which by then counts newer calls only.
    QTimer::singleShot(after, this, [this, generation = m_generation, answer = std::move(answer)] {
        if (generation != m_generation)
            return;
        // Counted down before the callback runs, so that a callback asking for pending() no longer
        // finds itself in it.
        --m_pending;
        answer();
    });
}

void FakeSecretStore::store(const Key &key, const QString &password, Stored done) {
    ++m_storeCalls;
    m_lastKey = key;
    const Mode mode = m_mode;
    answerLater([this, mode, key, password, done = std::move(done)] {
        switch (mode) {
        case Mode::Works:
            setItem(key.settingsPath, key.user, password);
            return done(Result::Done, QString());
        case Mode::NotFound:
            return done(Result::NotFound, QString());
        case Mode::Unavailable:
            return done(Result::Unavailable, UnavailableReason);
        case Mode::NeverAnswers:
            return done(Result::Unavailable, TooLateReason);
        }
    });
}

void FakeSecretStore::lookup(const Key &key, Found done) {
    ++m_lookupCalls;
    m_lastKey = key;
    const Mode mode = m_mode;
    answerLater([this, mode, key, done = std::move(done)] {
        const QString found = item(key.settingsPath, key.user);
        // A missing name gives a null string, so an empty but non-null password still counts as
        // found.
        if (mode == Mode::Works && !found.isNull())
            return done(Result::Done, found, QString());
        if (mode == Mode::Works || mode == Mode::NotFound)
            return done(Result::NotFound, QString(), QString());
        done(Result::Unavailable, QString(), mode == Mode::Unavailable ? UnavailableReason : TooLateReason);
    });
}

void FakeSecretStore::cancelAll() {
    ++m_generation;
    m_pending = 0;
}

} // namespace brimora

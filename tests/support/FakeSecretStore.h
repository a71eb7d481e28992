#pragma once

#include "SecretStore.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>

namespace brimora {

// A keyring in memory for the tests: answers from the event loop like the real one, never from within the
// call, and nothing after cancelAll() or its own end.
class FakeSecretStore : public QObject, public SecretStore {
public:
    enum class Mode {
        Works,        // stores and finds
        Unavailable,  // every call ends Unavailable
        NeverAnswers, // every call ends Unavailable once the bound has passed
        NotFound,     // every call ends NotFound
    };
    static inline const QString UnavailableReason = QStringLiteral("Der Schlüsselbund der Sitzung antwortet nicht.");
    static inline const QString TooLateReason =
        QStringLiteral("Der Schlüsselbund der Sitzung hat nicht rechtzeitig geantwortet.");

    explicit FakeSecretStore(Mode mode = Mode::Works, std::chrono::milliseconds bound = std::chrono::milliseconds(400));

    void setMode(Mode mode) { m_mode = mode; }
    std::chrono::milliseconds bound() const { return m_bound; }

    // The item for the settings file and user; a null text when there is none.
    QString item(const QString &settingsPath, const QString &user) const;
    void setItem(const QString &settingsPath, const QString &user, const QString &password);
    qsizetype itemCount() const { return m_items.size(); }

    int storeCalls() const { return m_storeCalls; }
    int lookupCalls() const { return m_lookupCalls; }
    const Key &lastKey() const { return m_lastKey; }
    // Calls whose callback has not run yet, cancelled ones not counted.
    int pending() const { return m_pending; }

    void store(const Key &key, const QString &password, Stored done) override;
    void lookup(const Key &key, Found done) override;
    void cancelAll() override;

private:
    static QString itemName(const QString &settingsPath, const QString &user);
    // Runs the answer from the event loop: at once, or after the bound when the mode never answers.
    void answerLater(std::function<void()> answer);

    Mode m_mode;
    std::chrono::milliseconds m_bound;
    QHash<QString, QString> m_items;
    int m_storeCalls = 0;
    int m_lookupCalls = 0;
    int m_pending = 0;
    quint64 m_generation = 0;
    Key m_lastKey;
};

} // namespace brimora

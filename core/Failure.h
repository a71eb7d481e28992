#pragma once

#include <QString>

#include <stdexcept>

namespace brimora {

// A failure that carries a German message for the user. Thrown where an operation cannot go on; the
// update cycle turns it into its failed() signal, the settings readers and the address query drop it
// without a word, and the login answers it with its own box.
class Failure : public std::runtime_error {
public:
    explicit Failure(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const noexcept { return m_message; }

private:
    QString m_message;
};

} // namespace brimora

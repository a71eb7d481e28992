#pragma once

#include <QString>

#include <stdexcept>

namespace brimora {

// A failure that carries a German message for the user. Thrown where an operation cannot go on;
// caught by whoever the design says handles it (a reader, the login, or the general report).
class Failure : public std::runtime_error {
public:
    explicit Failure(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) {}
    const QString &message() const noexcept { return m_message; }

private:
    QString m_message;
};

} // namespace brimora

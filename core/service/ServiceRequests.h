#pragma once

#include "HttpClient.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace brimora::service {

// What a request of the service brought: the text it yields, or the German message of its failure. No
// message contains the password.
struct Answer {
    std::optional<QString> text;
    QString failure;
    // After a failure: what the user can do about it, where there is something to do; else empty.
    QString advice;
    // The service answered: a failure lies in what it said, not in reaching it.
    bool reached = false;
    bool ok() const { return text.has_value(); }
};

// The three requests of the update service. Each is sent at once and answers through its callback from
// the event loop, never from inside the call; abort() ends every waiting request without an answer.
// configuredAddress is the Dienstadresse as the settings file gives it.
class ServiceClient : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const Answer &answer)>;

    // deadline: every request must be over within it, from sending to the last byte.
    explicit ServiceClient(std::chrono::milliseconds deadline = std::chrono::seconds(60), QObject *parent = nullptr);
    ~ServiceClient() override;

    // The address the first line of the reply names; a reply whose first line is no IPv4 or IPv6 address
    // fails, as does any answer whose status is not a success (2xx).
    // route: the family and source address the request leaves by; the service records the address it
    // comes from.
    void addressQuery(const QString &configuredAddress, Done done, const http::Route &route = {});
    // "OK" when the reply holds "OK" as a word of its own, else the reply text; the status must be 2xx.
    void updateRequest(const QString &configuredAddress, const QString &user, const QString &password,
                       const QString &host, Done done, const http::Route &route = {});
    // Whether the configured address names the service by an address literal rather than a host name; a
    // literal is reachable over its own family alone. False for an address that cannot be read.
    static bool namesAddressLiteral(const QString &configuredAddress);
    // The reply text; the status must be 2xx.
    void loginRequest(const QString &configuredAddress, const QString &user, const QString &password, Done done);

    bool underway() const { return !m_waiting.isEmpty(); }
    void abort();

private:
    using Reader = std::function<Answer(const QByteArray &body)>;
    void send(const QString &configuredAddress, const QString &path, const QByteArray &query, Reader read, Done done,
              const http::Route &route);
    void answer(quint64 id, const Answer &answer, const Done &done);

    http::HttpClient m_http;
    std::chrono::milliseconds m_deadline;
    // Requests not yet answered; an entry without a transfer answers from the queue (a refused address).
    QHash<quint64, QPointer<http::HttpRequest>> m_waiting;
    quint64 m_lastId = 0;
    // The last setting serviceBase() took, and its base.
    QString m_configured;
    QString m_base;
};

} // namespace brimora::service

#pragma once

#include "Clock.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>

// HTTP GET requests on one long-lived curl multi handle, driven by the thread's event loop: bounded in
// time, header and body, and never waited for. Each request ends with one finished() signal, or with
// abort(), which returns at once whatever the name lookup is doing.
namespace brimora::service::http {

struct Limits {
    std::chrono::milliseconds deadline; // from sending to the last byte, redirects included
    qsizetype maxBody;                  // body bytes of one answer
    qsizetype maxHeader;                // header bytes of all answers of the request together
    int maxRedirects;
};

// Which way a request leaves the machine: over which address family, and from which of its addresses. Every
// redirect hop goes the same way.
struct Route {
    enum class Family { Any, V4, V6 };
    Family family = Family::Any;
    // Numeric; the request is sent from it, or fails when the machine does not have it. Empty: the system
    // chooses. A source address also restricts the family to its own.
    QString sourceAddress;
};

struct Outcome {
    enum class Kind {
        Body,             // an answer arrived whole: body holds it, whatever its status
        Oversized,        // the answer was larger than the limits allow
        TooManyRedirects, // more than maxRedirects redirects in a row
        Failed,           // code and description say why; the description may quote addresses
    };
    // What a failed request ran into, for the user's next step.
    enum class Cause {
        Other,
        Network,    // no connection, or it broke off
        NameLookup, // the service's name is unknown, or no name service answers
        Timeout,    // no whole answer within the deadline
        Tls,        // the encrypted connection failed or the certificate is not trusted
        TrustStore, // the certificates to check against cannot be read
        Proxy,      // the proxy is unknown or refuses the connection
    };
    Kind kind = Kind::Failed;
    QByteArray body;
    int code = 0;
    QString description;
    Cause cause = Cause::Other;
    int status = 0; // Body: the answer's HTTP status
};

class HttpClient;

// One GET, a child of the client that made it; it deletes itself (deleteLater) once it has finished or
// been aborted, and goes with the client, without finished(), if that ends first. Hold it in a QPointer.
class HttpRequest : public QObject {
    Q_OBJECT
public:
    ~HttpRequest() override;

    // Ends the request now, without finished(). Never waits for a name lookup or a connection.
    void abort();

Q_SIGNALS:
    // Emitted exactly once unless aborted, never from inside get().
    void finished(const brimora::service::http::Outcome &outcome);

private:
    friend class HttpClient;
    struct State;
    HttpRequest(HttpClient &client, const QByteArray &address, const Limits &limits, const Route &route);
    std::unique_ptr<State> m_state;
};

// Sends the address exactly as encoded and follows redirects itself, so that every hop is checked:
// https anywhere, plain http only to a loopback host and never after https. TLS sessions are shared
// between its requests; connections are not.
class HttpClient : public QObject {
    Q_OBJECT
public:
    // The deadlines are measured on the clock's steady time.
    explicit HttpClient(const Clock &clock = Clock::system(), QObject *parent = nullptr);
    ~HttpClient() override; // aborts every request still running

    HttpRequest *get(const QByteArray &address, const Limits &limits, const Route &route = {});

private:
    friend class HttpRequest;
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace brimora::service::http

Q_DECLARE_METATYPE(brimora::service::http::Outcome)

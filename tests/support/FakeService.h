#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;
class TlsRelay;

// One request as it arrived: the request line and the header lines after it, both raw.
struct RecordedRequest {
    QByteArray requestLine;    // e.g. "GET /ip.php HTTP/1.1", without CR LF
    QByteArray headerBlock;    // the header lines, each ending in CR LF, without the empty line
    QHostAddress peer;         // where the request came from
    QByteArray target() const; // the second word of the request line
    QByteArray path() const;   // the target without "?" and what follows
    // When its head was complete, taken before it was recorded.
    std::chrono::steady_clock::time_point arrived;
};

// A stand-in for the update service on 127.0.0.1, over HTTP or HTTPS with the test certificate. It
// records every request and answers by path as configured; paths without a reply get a 404 page.
// Connections are kept alive between complete answers, as a real server does, unless set otherwise.
class FakeService : public QObject {
    Q_OBJECT
public:
    enum class Transport {
        Http,
        Tls, // Qt's TLS server: a TLS context per connection, so no session is ever resumed
        // A TLS front on OpenSSL before the plain service (see TlsRelay), one connection at a time:
        TlsResuming,       // sessions resume, as with a web server
        TlsFullHandshakes, // no tickets, no session cache: every handshake is a full one
    };
    enum class Behaviour {
        Answer,           // status, Content-Length and the body
        Chunked,          // the body in chunked transfer coding
        Hang,             // read the request and never answer
        CloseMidReply,    // promise the whole body, send half of it, close
        TruncatedChunked, // chunked, closed before the last chunk
        Stream,           // a body of streamLength bytes, written as fast as the client takes it
        // Hostile answers. The endless ones stop after streamLength bytes (unless set otherwise), far
        // beyond any sound limit.
        Raw,                   // the body is the whole answer, head included; the connection closes after it
        Trickle,               // the head at once, then the body one byte per trickle interval
        EndlessHeaderLine,     // a header line that never ends
        EndlessHeaders,        // header lines without end
        EndlessInterim,        // "100 Continue" answers without end
        OneByteChunks,         // a chunked body in chunks of one byte, without end
        EndlessChunkExtension, // a chunk size line whose extension never ends
    };
    static constexpr qint64 streamLength = qint64(64) * 1024 * 1024;

    // What a responder makes of one request.
    struct Reply {
        QByteArray body;
        int status = 200;
    };
    using Responder = std::function<Reply(const RecordedRequest &request)>;

    explicit FakeService(QObject *parent = nullptr);
    ~FakeService() override;

    // Listens on 127.0.0.1 at a free port (or the given one); over TLS, the test certificate serves.
    bool listen(Transport transport, quint16 port = 0);
    bool listen(bool tls = false, quint16 port = 0) { return listen(tls ? Transport::Tls : Transport::Http, port); }
    // The same on another local address, such as ::1 or 127.0.0.2; the TLS front (TlsResuming,
    // TlsFullHandshakes) only on 127.0.0.1.
    bool listenAt(const QHostAddress &address, Transport transport = Transport::Http, quint16 port = 0);
    quint16 port() const;
    // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>" (or the address listened at, "[::1]" for
    // an IPv6 one), without a trailing slash.
    QString baseUrl() const;

    void setReply(const QString &path, const QByteArray &body, int status = 200);
    void setBehaviour(const QString &path, Behaviour behaviour);
    // The path answers with that many redirects in a row before its reply.
    void setRedirects(const QString &path, int count);
    // The path answers only after the delay.
    void setDelay(const QString &path, std::chrono::milliseconds delay);
    // How long Behaviour::Trickle waits between two bytes (1 s unless set).
    void setTrickleInterval(std::chrono::milliseconds interval) { m_trickleInterval = interval; }
    // How many bytes an endless answer sends before it closes the connection.
    void setStreamLength(qint64 length) { m_streamLength = length; }
    // The path's body and status come from the responder, request by request; its behaviour, redirects
    // and delay stay as set.
    void setResponder(const QString &path, Responder responder);
    // Every complete answer then says "Connection: close" and the connection ends after it, so that each
    // request of a client comes on a connection of its own.
    void setCloseAfterAnswer(bool close) { m_closeAfterAnswer = close; }

    QList<RecordedRequest> requests() const { return m_requests; }
    // The paths of the requests so far, in order of arrival.
    QStringList requestPaths() const;
    void clearRequests() { m_requests.clear(); }
    // How many requests for the path have arrived so far, and when the first of them did.
    int count(const QString &path) const;
    std::optional<std::chrono::steady_clock::time_point> firstArrival(const QString &path) const;
    // Connections the client has not closed yet.
    qsizetype openConnections() const { return m_connections.size(); }
    // Bytes written by Behaviour::Stream and the endless behaviours so far.
    qint64 bytesStreamed() const { return m_bytesStreamed; }
    // Handshakes the TLS front has done so far, and how many of them resumed a session.
    int handshakes() const;
    int resumedHandshakes() const;

    static QString certificatePath();
    static QString privateKeyPath();
    // Transport::Tls serves this certificate and RSA key (PEM files) from the next listen on, in place of the
    // test certificate, e.g. one made for a name other than localhost.
    void setCertificate(const QString &certificateFile, const QString &keyFile) {
        m_certificatePath = certificateFile;
        m_privateKeyPath = keyFile;
    }

signals:
    // Emitted for every request as soon as its head is complete, before it is answered.
    void requestArrived(const RecordedRequest &request);

private:
    struct Route {
        QByteArray body;
        int status = 404;
        Behaviour behaviour = Behaviour::Answer;
        int redirects = 0;
        std::chrono::milliseconds delay{0};
        Responder responder;
    };

    struct Connection {
        QByteArray received; // what has arrived and is not yet answered
        bool answering = false;
        qint64 streamed = 0;
        QByteArray unit; // what an endless answer repeats
    };

    void acceptPending();
    void serveNext(QTcpSocket *socket);
    void dispatch(QTcpSocket *socket, const RecordedRequest &request);
    void answer(QTcpSocket *socket, const Route &route);
    void redirect(QTcpSocket *socket, int hopsLeft, const QByteArray &path);
    void answered(QTcpSocket *socket);
    void startStream(QTcpSocket *socket, const QByteArray &head, const QByteArray &unit);
    void stream(QTcpSocket *socket);
    void trickle(QTcpSocket *socket, const QByteArray &rest);

    std::unique_ptr<QTcpServer> m_server;
    std::unique_ptr<TlsRelay> m_relay;
    QHash<QTcpSocket *, Connection> m_connections;
    Transport m_transport = Transport::Http;
    QHostAddress m_address{QHostAddress::LocalHost};
    bool m_closeAfterAnswer = false;
    QHash<QString, Route> m_routes;
    QList<RecordedRequest> m_requests;
    qint64 m_bytesStreamed = 0;
    std::chrono::milliseconds m_trickleInterval{1000};
    qint64 m_streamLength = streamLength;
    QString m_certificatePath = certificatePath();
    QString m_privateKeyPath = privateKeyPath();
};

// Writes <folder>/Settings.cfg naming the service address, and points the start path into the folder,
// so that the requests go to that address.
void useServiceAddress(const QString &folder, const QString &serviceAddress);

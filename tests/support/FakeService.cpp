/*
 * Serves scripted HTTP answers and records what was asked. The bytes of each socket gather in its
 * Connection until serveNext finds a complete head, records it and passes it to dispatch, which
 * picks a redirect or a route, and answer then writes the reply. Complete answers go through
 * answered, which closes the connection or looks for the next request; the other behaviours close
 * it themselves or leave it open. Routes are looked up afresh for each request, so a change to one
 * counts from the next request on.
 */
#include "FakeService.h"

#include "SettingsLocation.h"
#include "TlsRelay.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

constexpr QByteArrayView headerEnd = "\r\n\r\n";
constexpr QByteArrayView hopPrefix = "/__hop/";
// Both the size of one streamed block and the amount of unsent data above which stream() writes no
// more.
constexpr qint64 streamBlock = 64 * 1024;

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

// Ends after a header line and not after the empty line, so callers add their own headers and the
// end of the head.
QByteArray statusLine(int status, bool close) {
    return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n" +
           (close ? "Connection: close\r\n" : "");
}

// The size is hexadecimal: 26 bytes of data start with "1a". Empty data would give "0", which is
// the mark of the last chunk, so the Chunked answer leaves this call out for an empty body.
QByteArray chunkOf(QByteArrayView data) {
    return QByteArray::number(data.size(), 16) + "\r\n" + data.toByteArray() + "\r\n";
}

// A file that cannot be opened reads as empty, which leaves the certificate or key null and makes
// listenAt return false.
QByteArray readAll(const QString &path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

QByteArray RecordedRequest::target() const {
    const QList<QByteArray> words = requestLine.split(' ');
    return words.size() > 1 ? words.at(1) : QByteArray();
}

QByteArray RecordedRequest::path() const {
    const QByteArray full = target();
    const qsizetype question = full.indexOf('?');
    return question < 0 ? full : full.left(question);
}

FakeService::FakeService(QObject *parent) : QObject(parent) {}

FakeService::~FakeService() {
    m_relay.reset();
    // The sockets die with the server; their signals must not reach a half-destroyed service.
    for (QTcpSocket *socket : m_connections.keys())
        disconnect(socket, nullptr, this, nullptr);
    m_server.reset();
}

QString FakeService::certificatePath() {
    return QStringLiteral(BRIMORA_TEST_DATA_DIR "/fake-service-cert.pem");
}

QString FakeService::privateKeyPath() {
    return QStringLiteral(BRIMORA_TEST_DATA_DIR "/fake-service-key.pem");
}

bool FakeService::listen(Transport transport, quint16 port) {
    return listenAt(QHostAddress::LocalHost, transport, port);
}

bool FakeService::listenAt(const QHostAddress &address, Transport transport, quint16 port) {
    const bool relayed = transport == Transport::TlsResuming || transport == Transport::TlsFullHandshakes;
    if (relayed && address != QHostAddress(QHostAddress::LocalHost))
        return false;
    m_transport = transport;
    m_address = address;
    // port() prefers the relay, so one left over from an earlier listen would hide the port of the
    // new server.
    m_relay.reset();
    if (transport == Transport::Tls) {
        const QSslCertificate certificate(readAll(m_certificatePath), QSsl::Pem);
        const QSslKey key(readAll(m_privateKeyPath), QSsl::Rsa, QSsl::Pem);
        if (certificate.isNull() || key.isNull())
            return false;
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(certificate);
        configuration.setPrivateKey(key);
        // As the server side, this asks the client for no certificate.
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        auto server = std::make_unique<QSslServer>();
        server->setSslConfiguration(configuration);
        m_server = std::move(server);
    } else {
        m_server = std::make_unique<QTcpServer>();
    }
    // TLS connections become pending only once their handshake is done.
    connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, this, &FakeService::acceptPending);
    if (transport == Transport::Http || transport == Transport::Tls)
        return m_server->listen(m_address, port);
    // The front takes the public port and hands the plain bytes on to this service behind it.
    if (!m_server->listen(QHostAddress::LocalHost))
        return false;
    m_relay = std::make_unique<TlsRelay>(m_server->serverPort(), transport == Transport::TlsResuming);
    return m_relay->listen(port, certificatePath(), privateKeyPath());
}

// Gives the port a client must use: the relay's when there is one, else the server's, and 0 before
// the first listen.
quint16 FakeService::port() const {
    if (m_relay)
        return m_relay->port();
    return m_server ? m_server->serverPort() : 0;
}

QString FakeService::baseUrl() const {
    const QString host = m_address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QStringLiteral("[%1]").arg(m_address.toString())
                             : m_address.toString();
    return QStringLiteral("%1://%2:%3").arg(m_transport == Transport::Http ? "http" : "https", host).arg(port());
}

int FakeService::handshakes() const {
    return m_relay ? m_relay->handshakes() : 0;
}

int FakeService::resumedHandshakes() const {
    return m_relay ? m_relay->resumedHandshakes() : 0;
}

void FakeService::setReply(const QString &path, const QByteArray &body, int status) {
    // Like the other setters, this creates the route if it is missing and changes only its own
    // fields. A path given just a behaviour or a delay therefore keeps the default status 404.
    Route &route = m_routes[path];
    route.body = body;
    route.status = status;
}

void FakeService::setBehaviour(const QString &path, Behaviour behaviour) {
    m_routes[path].behaviour = behaviour;
}

void FakeService::setRedirects(const QString &path, int count) {
    m_routes[path].redirects = count;
}

void FakeService::setDelay(const QString &path, std::chrono::milliseconds delay) {
    m_routes[path].delay = delay;
}

void FakeService::setResponder(const QString &path, Responder responder) {
    m_routes[path].responder = std::move(responder);
}

void FakeService::acceptPending() {
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        m_connections.insert(socket, Connection());
        // Removes the entry at once, so openConnections() drops, but puts off deleting the socket
        // because its own signal is still being delivered.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_connections.remove(socket);
            socket->deleteLater();
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
            m_connections[socket].received += socket->readAll();
            serveNext(socket);
        });
        // Bytes may have arrived before readyRead was connected, and no signal would come for them
        // again, so they are fetched by hand once.
        m_connections[socket].received += socket->readAll();
        serveNext(socket);
    }
}

void FakeService::serveNext(QTcpSocket *socket) {
    // Before any work of ours, so that a bench's timing holds as little of it as possible.
    const auto now = std::chrono::steady_clock::now();
    Connection &connection = m_connections[socket];
    // One request at a time; a pipelined one waits until the answer before it is complete.
    if (connection.answering)
        return;
    const qsizetype end = connection.received.indexOf(headerEnd);
    if (end < 0)
        return;
    // Keeps the CR LF of the last header line, while the next step removes all four bytes of the
    // end mark. "GET /a HTTP/1.1" with the header "Host: h" gives that request line and the block
    // "Host: h" with its CR LF. Without headers the request line still ends in CR LF, so lineEnd
    // is found and the block is empty.
    const QByteArray head = connection.received.left(end + 2);
    connection.received.remove(0, end + headerEnd.size());
    // Must be set before dispatch: a short answer is finished within that call, and answered()
    // then clears the flag and may already serve the next request.
    connection.answering = true;
    const qsizetype lineEnd = head.indexOf("\r\n");
    const RecordedRequest request{head.left(lineEnd), head.mid(lineEnd + 2), socket->peerAddress(), now};
    m_requests.append(request);
    emit requestArrived(request);
    dispatch(socket, request);
}

void FakeService::answered(QTcpSocket *socket) {
    if (m_closeAfterAnswer) {
        // Lets the bytes already written go out before the connection ends. The answering flag
        // stays set, so no further request is served meanwhile.
        socket->disconnectFromHost();
        return;
    }
    m_connections[socket].answering = false;
    serveNext(socket);
}

void FakeService::dispatch(QTcpSocket *socket, const RecordedRequest &request) {
    const QByteArray path = request.path();
    QByteArray routePath = path;
    // -1 marks a path that is no hop. With two redirects set for "/a", the request for "/a" leads
    // to "/__hop/1/a", that one to "/__hop/0/a", and there the reply comes. Hop 0 must stay
    // distinct from -1, or the chain would start over at its end.
    int hopsLeft = -1;
    if (path.startsWith(hopPrefix)) {
        // "/__hop/<hops left>/<path>": one link of a redirect chain.
        const QByteArray rest = path.mid(hopPrefix.size());
        const qsizetype slash = rest.indexOf('/');
        hopsLeft = rest.left(slash).toInt();
        routePath = rest.mid(slash);
    }
    // A copy, so what the responder returns holds for this request alone. An unknown path gets a
    // default route with status 404.
    Route route = m_routes.value(QString::fromUtf8(routePath));
    if (hopsLeft < 0)
        hopsLeft = route.redirects;
    if (hopsLeft > 0) {
        redirect(socket, hopsLeft - 1, routePath);
        return;
    }
    if (route.responder) {
        // Runs once per request and before any delay, since the delayed call goes back to answer()
        // and not to dispatch(). Redirects return earlier and never reach it.
        const Reply reply = route.responder(request);
        route.body = reply.body;
        route.status = reply.status;
    }
    answer(socket, route);
}

void FakeService::redirect(QTcpSocket *socket, int hopsLeft, const QByteArray &path) {
    const QByteArray location = baseUrl().toUtf8() + hopPrefix.toByteArray() + QByteArray::number(hopsLeft) + path;
    socket->write(statusLine(302, m_closeAfterAnswer) + "Location: " + location + "\r\nContent-Length: 0\r\n\r\n");
    answered(socket);
}

void FakeService::answer(QTcpSocket *socket, const Route &route) {
    if (route.delay.count() > 0) {
        Route now = route;
        // Without clearing the delay in the copy, the timer would start itself again and again.
        // The socket is the timer's context, so a connection that is gone gets no late answer.
        now.delay = std::chrono::milliseconds(0);
        QTimer::singleShot(route.delay, socket, [this, socket, now] { answer(socket, now); });
        return;
    }
    Route shown = route;
    if (shown.status == 404 && shown.body.isEmpty())
        shown.body = "<html><body>404 Not Found</body></html>\n";
    const QByteArray head = statusLine(shown.status, m_closeAfterAnswer) + "Content-Type: text/plain\r\n";
    switch (shown.behaviour) {
    case Behaviour::Answer:
        socket->write(head + "Content-Length: " + QByteArray::number(shown.body.size()) + "\r\n\r\n" + shown.body);
        answered(socket);
        return;
    case Behaviour::Chunked:
        socket->write(head + "Transfer-Encoding: chunked\r\n\r\n");
        if (!shown.body.isEmpty())
            socket->write(chunkOf(shown.body));
        socket->write("0\r\n\r\n");
        answered(socket);
        return;
    case Behaviour::Hang:
        // The answering flag stays set, so later requests on this connection are gathered but not
        // served.
        return;
    case Behaviour::CloseMidReply:
        // A body of 10 bytes is announced with Content-Length 10, and 5 of them are sent before
        // the close below.
        socket->write(head + "Content-Length: " + QByteArray::number(shown.body.size()) + "\r\n\r\n" +
                      shown.body.left(shown.body.size() / 2));
        break;
    case Behaviour::TruncatedChunked:
        socket->write(head + "Transfer-Encoding: chunked\r\n\r\n" + chunkOf(shown.body.left(shown.body.size() / 2)));
        break;
    case Behaviour::Stream:
        // Content-Length matches what stream() sends, because the head is not counted in the
        // streamed bytes.
        startStream(socket, head + "Content-Length: " + QByteArray::number(m_streamLength) + "\r\n\r\n", "x");
        return;
    case Behaviour::Raw:
        socket->write(shown.body);
        break;
    case Behaviour::Trickle:
        socket->write(head + "Content-Length: " + QByteArray::number(shown.body.size()) + "\r\n\r\n");
        trickle(socket, shown.body);
        return;
    case Behaviour::EndlessHeaderLine:
        startStream(socket, head + "X-Flood: ", "a");
        return;
    case Behaviour::EndlessHeaders:
        startStream(socket, head, "X-Flood: 1\r\n");
        return;
    case Behaviour::EndlessInterim:
        startStream(socket, {}, "HTTP/1.1 100 Continue\r\n\r\n");
        return;
    case Behaviour::OneByteChunks:
        startStream(socket, head + "Transfer-Encoding: chunked\r\n\r\n", "1\r\nx\r\n");
        return;
    case Behaviour::EndlessChunkExtension:
        startStream(socket, head + "Transfer-Encoding: chunked\r\n\r\n1;x=", "a");
        return;
    }
    // Reached by the behaviours that break out of the switch; what they wrote is still sent before
    // the connection closes.
    socket->disconnectFromHost();
}

void FakeService::startStream(QTcpSocket *socket, const QByteArray &head, const QByteArray &unit) {
    socket->write(head);
    // Set before the first stream() call, which divides by the unit's length, so a unit must not
    // be empty. A streaming connection never goes through answered(), so it carries one stream
    // only and its count starts at 0.
    m_connections[socket].unit = unit;
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { stream(socket); });
    // The first block is written by hand; after that, bytesWritten asks for the next one as the
    // data drains.
    stream(socket);
}

void FakeService::stream(QTcpSocket *socket) {
    // Keep only a little in flight, so the count tells how much the client really took.
    if (socket->state() != QAbstractSocket::ConnectedState || socket->bytesToWrite() > streamBlock)
        return;
    Connection &connection = m_connections[socket];
    // The last block is cut to what is left of the stream length; at zero the connection closes.
    const qint64 size = std::min(m_streamLength - connection.streamed, streamBlock);
    if (size <= 0) {
        socket->disconnectFromHost();
        return;
    }
    // Each block goes on where the last one stopped within the unit, so the framing stays whole.
    QByteArray block = connection.unit.mid(connection.streamed % connection.unit.size());
    // Room for one unit more than the block, since the loop below can overshoot by less than a
    // unit before the cut. With the 6-byte unit of OneByteChunks, the second block starts at 65536
    // % 6 = 4, with the CR LF that ends the chunk.
    block.reserve(size + connection.unit.size());
    while (block.size() < size)
        block += connection.unit;
    block.truncate(size);
    socket->write(block);
    connection.streamed += size;
    // Counts bytes handed to the socket, so it can run ahead of the client by what is still
    // buffered.
    m_bytesStreamed += size;
}

void FakeService::trickle(QTcpSocket *socket, const QByteArray &rest) {
    if (rest.isEmpty()) {
        answered(socket);
        return;
    }
    // Each byte has a timer of its own, so a body of 3 bytes takes three intervals, the first of
    // them before the first byte. The chain ends when the client has left.
    QTimer::singleShot(m_trickleInterval, socket, [this, socket, rest] {
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
        socket->write(rest.left(1));
        m_bytesStreamed += 1;
        trickle(socket, rest.mid(1));
    });
}

// Redirect hops are listed under their own "/__hop/" paths, so count() of the original path does
// not include them.
QStringList FakeService::requestPaths() const {
    QStringList paths;
    for (const RecordedRequest &request : m_requests)
        paths << QString::fromLatin1(request.path());
    return paths;
}

int FakeService::count(const QString &path) const {
    return int(requestPaths().count(path));
}

std::optional<std::chrono::steady_clock::time_point> FakeService::firstArrival(const QString &path) const {
    // The paths are built one for one from m_requests, so an index in one list fits the other.
    const qsizetype first = requestPaths().indexOf(path);
    return first < 0 ? std::nullopt : std::optional(m_requests.at(first).arrived);
}

void useServiceAddress(const QString &folder, const QString &serviceAddress) {
    QFile file(folder + QStringLiteral("/Settings.cfg"));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write("\xEF\xBB\xBF[Brimora]\r\nDienstadresse=" + serviceAddress.toUtf8() + "\r\n");
    brimora::setStartPath(folder + QStringLiteral("/Brimora"));
}

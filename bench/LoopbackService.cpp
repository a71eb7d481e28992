/*
 * Answers HTTP requests on a loopback port from a table of set replies and keeps, for each path,
 * the number of requests and the time of the first. A new connection goes from accept to read,
 * which gathers the request head, notes the arrival and signals it; answer then writes the reply,
 * at once or after its delay. All of this runs on the event loop, so a caller that blocks the loop
 * also holds up answers and time stamps.
 */
#include "LoopbackService.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

LoopbackService::LoopbackService(QObject *parent) : QObject(parent), m_server(new QTcpServer(this)) {
    connect(m_server, &QTcpServer::newConnection, this, &LoopbackService::accept);
}

LoopbackService::~LoopbackService() = default;

bool LoopbackService::listen() {
    // With no port given the system picks a free one, so baseUrl is of use only after this has
    // succeeded.
    return m_server->listen(QHostAddress::LocalHost);
}

QString LoopbackService::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server->serverPort());
}

void LoopbackService::setReply(const QByteArray &path, const QByteArray &body, std::chrono::milliseconds delay) {
    m_replies.insert(path, Reply{body, delay});
}

std::optional<BenchClock::time_point> LoopbackService::firstArrival(const QByteArray &path) const {
    const auto it = m_arrivals.constFind(path);
    if (it == m_arrivals.cend())
        return std::nullopt;
    return it->first;
}

void LoopbackService::accept() {
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        // Bytes may have come in before readyRead was connected, and they would raise no new
        // signal.
        read(socket);
    }
}

void LoopbackService::read(QTcpSocket *socket) {
    if (socket->property("answered").toBool())
        return;
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    // A head can arrive in pieces; what has come so far stays on the socket until the blank line
    // ends it.
    if (!head.contains("\r\n\r\n")) {
        socket->setProperty("head", head);
        return;
    }
    // Stamp before anything else, so the figure holds as little of our own work as possible.
    const BenchClock::time_point now = BenchClock::now();
    socket->setProperty("answered", true);

    const QByteArray requestLine = head.left(head.indexOf("\r\n"));
    // "GET /ip.php?a=1 HTTP/1.1" gives "/ip.php"; a line of one word gives an empty path, which is
    // answered with 404.
    QByteArray path = requestLine.split(' ').value(1);
    if (const qsizetype question = path.indexOf('?'); question >= 0)
        path.truncate(question);

    Arrivals &arrivals = m_arrivals[path];
    if (arrivals.count++ == 0)
        arrivals.first = now;
    emit arrived(path);

    const std::chrono::milliseconds delay = m_replies.value(path).delay;
    if (delay.count() > 0) {
        // The peer may hang up during the delay, which deletes the socket. The body is looked up
        // when the timer fires, so a setReply made meanwhile still counts.
        QPointer<QTcpSocket> guarded(socket);
        QTimer::singleShot(delay, Qt::PreciseTimer, this, [this, guarded, path] {
            if (guarded)
                answer(guarded, path);
        });
    } else {
        answer(socket, path);
    }
}

void LoopbackService::answer(QTcpSocket *socket, const QByteArray &path) {
    const auto it = m_replies.constFind(path);
    const int status = it == m_replies.cend() ? 404 : 200;
    const QByteArray body = it == m_replies.cend() ? QByteArray("not found\n") : it->body;
    socket->write("HTTP/1.1 " + QByteArray::number(status) + (status == 200 ? " OK" : " Not Found") +
                  "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + QByteArray::number(body.size()) +
                  "\r\nConnection: close\r\n\r\n" + body);
    socket->disconnectFromHost();
}

/*
 * Holds client connections on a local socket and, once told to, connects them to a real bus.
 * SilentBus is the caller's side and passes its calls to a Server living on m_thread, which
 * accepts the clients and keeps them in order of arrival. For each client passed on, a second
 * socket goes to the real bus, and a ClientStream decides which of the client's messages reach it.
 * Replies go back unfiltered, delayed if the Relay says so.
 */
#include "SilentBus.h"

#include <QFile>
#include <QList>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <QtEndian>

#include <memory>

namespace brimora {

namespace {

// What a client sends: authentication lines up to BEGIN, then messages, each let through or dropped.
class ClientStream {
public:
    explicit ClientStream(int messages) : m_messages(messages) {}

    // The part of the data that goes on to the bus.
    QByteArray take(const QByteArray &data) {
        m_buffer += data;
        QByteArray out;
        // Authentication is passed on line by line, and an incomplete line waits in the buffer for
        // more data. Whatever follows BEGIN in the same data is already treated as messages.
        while (!m_begun) {
            const qsizetype end = m_buffer.indexOf("\r\n");
            if (end < 0)
                return out;
            const QByteArray line = m_buffer.left(end + 2);
            m_buffer.remove(0, end + 2);
            out += line;
            m_begun = line == "BEGIN\r\n";
        }
        // The length can be read only once the 16 fixed bytes are there; a message still
        // incomplete stays buffered for the next call.
        while (m_buffer.size() >= 16) {
            const qsizetype length = messageLength();
            if (m_buffer.size() < length)
                break;
            if (m_messages < 0 || m_passed < m_messages) {
                out += m_buffer.left(length);
                ++m_passed;
            }
            // Removed whether passed on or dropped, so that the next message starts at the front
            // of the buffer.
            m_buffer.remove(0, length);
        }
        return out;
    }

private:
    // Fixed head of 16 bytes, the header fields padded to 8, the body.
    qsizetype messageLength() const {
        // The first byte gives the byte order, 'l' for little endian. The body length is at offset
        // 4 and that of the header fields at 12. With 109 bytes of fields and a body of 5, the
        // fields are padded to 112 and the message has 16 + 112 + 5 = 133 bytes.
        const auto *head = reinterpret_cast<const uchar *>(m_buffer.constData());
        const bool little = head[0] == 'l';
        const quint32 body = little ? qFromLittleEndian<quint32>(head + 4) : qFromBigEndian<quint32>(head + 4);
        const quint32 fields = little ? qFromLittleEndian<quint32>(head + 12) : qFromBigEndian<quint32>(head + 12);
        return 16 + ((qsizetype(fields) + 7) & ~qsizetype(7)) + qsizetype(body);
    }

    const int m_messages;
    int m_passed = 0;
    bool m_begun = false;
    QByteArray m_buffer;
};

} // namespace

class SilentBus::Server : public QObject {
public:
    explicit Server(std::atomic<int> &taken) : m_taken(taken) {
        connect(&m_server, &QLocalServer::newConnection, this, &Server::take);
    }

    bool listen(const QString &path) { return m_server.listen(path); }

    void relayTo(const QString &socketPath, Relay relay) {
        m_relayPath = socketPath;
        m_relay = relay;
        // The position in m_held is the connection's number, counted from 0, so entries are never
        // taken out. Clients relayed by an earlier call are skipped.
        for (qsizetype i = 0; i < m_held.size(); ++i) {
            if (m_held.at(i) && !m_relayed.contains(m_held.at(i)))
                relayOne(m_held.at(i), i);
        }
    }

private:
    void take() {
        while (QLocalSocket *client = m_server.nextPendingConnection()) {
            m_held.append(client);
            ++m_taken;
            if (!m_relayPath.isEmpty())
                relayOne(client, m_held.size() - 1);
        }
    }

    void relayOne(QLocalSocket *client, qsizetype index) {
        // With connections at 1, only index 0 passes; index 1 and later stay held without an
        // answer.
        if (m_relay.connections >= 0 && index >= m_relay.connections)
            return;
        m_relayed.append(client);
        auto *bus = new QLocalSocket(client);
        auto stream = std::make_shared<ClientStream>(m_relay.messages);
        const auto delay = m_relay.replyDelay;
        // What the client sent while it was held goes first.
        connect(bus, &QLocalSocket::connected, client, [client, bus, stream] {
            bus->write(stream->take(client->readAll()));
            // Connected only now, so that earlier data stays in the client's socket until the bus
            // can take it.
            connect(client, &QLocalSocket::readyRead, bus,
                    [client, bus, stream] { bus->write(stream->take(client->readAll())); });
        });
        connect(bus, &QLocalSocket::readyRead, client, [client, bus, delay] {
            const QByteArray data = bus->readAll();
            if (delay.count() <= 0)
                return void(client->write(data));
            QPointer<QLocalSocket> to(client);
            QTimer::singleShot(delay, Qt::PreciseTimer, client, [to, data] {
                if (to)
                    to->write(data);
            });
        });
        // An end on either side closes the other, so neither is left waiting on a dead connection.
        connect(bus, &QLocalSocket::disconnected, client, &QLocalSocket::disconnectFromServer);
        connect(client, &QLocalSocket::disconnected, bus, &QLocalSocket::disconnectFromServer);
        bus->connectToServer(m_relayPath);
    }

    std::atomic<int> &m_taken;
    // A child of the Server, so that moveToThread() takes it along.
    QLocalServer m_server{this};
    QList<QPointer<QLocalSocket>> m_held;
    QList<QPointer<QLocalSocket>> m_relayed;
    QString m_relayPath;
    Relay m_relay;
};

SilentBus::SilentBus() {
    m_server = new Server(m_taken);
    m_server->moveToThread(&m_thread);
    // The Server is deleted on its own thread as that thread ends.
    QObject::connect(&m_thread, &QThread::finished, m_server, &QObject::deleteLater);
    m_thread.start();
}

SilentBus::~SilentBus() {
    // The thread must have ended before the members go, since the Server writes to m_taken.
    m_thread.quit();
    m_thread.wait();
}

bool SilentBus::listen() {
    bool listening = false;
    const QString path = m_dir.filePath(QStringLiteral("bus"));
    // Blocks until the Server has run the call, which keeps the reference to the local variable
    // valid.
    QMetaObject::invokeMethod(
        m_server, [this, path, &listening] { listening = m_server->listen(path); }, Qt::BlockingQueuedConnection);
    return m_dir.isValid() && listening;
}

QByteArray SilentBus::address() const {
    return "unix:path=" + QFile::encodeName(m_dir.filePath(QStringLiteral("bus")));
}

QString SilentBus::socketPathOf(const QByteArray &address) {
    const QByteArray key = "unix:path=";
    if (!address.startsWith(key))
        return {};
    // Cuts off further keys: "unix:path=/tmp/bus,guid=1" gives "/tmp/bus".
    return QFile::decodeName(address.mid(key.size()).split(',').first());
}

void SilentBus::relayTo(const QString &socketPath, Relay relay) {
    // Queued to the Server's thread, so the call may return before any connection is passed on.
    QMetaObject::invokeMethod(m_server, [this, socketPath, relay] { m_server->relayTo(socketPath, relay); });
}

} // namespace brimora

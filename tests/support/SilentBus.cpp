#include "SilentBus.h"

#include <QFile>
#include <QList>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

namespace brimora {

class SilentBus::Server : public QObject {
public:
    explicit Server(std::atomic<int> &taken) : m_taken(taken) {
        connect(&m_server, &QLocalServer::newConnection, this, &Server::take);
    }

    bool listen(const QString &path) { return m_server.listen(path); }

    void relayTo(const QString &socketPath) {
        m_relayPath = socketPath;
        for (const QPointer<QLocalSocket> &client : std::as_const(m_held)) {
            if (client)
                relay(client);
        }
    }

private:
    void take() {
        while (QLocalSocket *client = m_server.nextPendingConnection()) {
            m_held.append(client);
            ++m_taken;
            if (!m_relayPath.isEmpty())
                relay(client);
        }
    }

    void relay(QLocalSocket *client) {
        auto *bus = new QLocalSocket(client);
        // What the client sent while it was held goes first.
        connect(bus, &QLocalSocket::connected, client, [client, bus] {
            bus->write(client->readAll());
            connect(client, &QLocalSocket::readyRead, bus, [client, bus] { bus->write(client->readAll()); });
        });
        connect(bus, &QLocalSocket::readyRead, client, [client, bus] { client->write(bus->readAll()); });
        connect(bus, &QLocalSocket::disconnected, client, &QLocalSocket::disconnectFromServer);
        connect(client, &QLocalSocket::disconnected, bus, &QLocalSocket::disconnectFromServer);
        bus->connectToServer(m_relayPath);
    }

    std::atomic<int> &m_taken;
    QLocalServer m_server{this};
    QList<QPointer<QLocalSocket>> m_held;
    QString m_relayPath;
};

SilentBus::SilentBus() {
    m_server = new Server(m_taken);
    m_server->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_server, &QObject::deleteLater);
    m_thread.start();
}

SilentBus::~SilentBus() {
    m_thread.quit();
    m_thread.wait();
}

bool SilentBus::listen() {
    bool listening = false;
    const QString path = m_dir.filePath(QStringLiteral("bus"));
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
    return QFile::decodeName(address.mid(key.size()).split(',').first());
}

void SilentBus::relayTo(const QString &socketPath) {
    QMetaObject::invokeMethod(m_server, [this, socketPath] { m_server->relayTo(socketPath); });
}

} // namespace brimora

#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

class QTcpServer;
class QTcpSocket;

using BenchClock = std::chrono::steady_clock;

// A plain-HTTP stand-in for the update service on 127.0.0.1 that notes when each request arrived, so
// that start-up can be timed to the moment the request reaches the service. Every answer closes the
// connection.
class LoopbackService : public QObject {
    Q_OBJECT
public:
    explicit LoopbackService(QObject *parent = nullptr);
    ~LoopbackService() override;

    bool listen();
    // "http://127.0.0.1:<port>"
    QString baseUrl() const;

    void setReply(const QByteArray &path, const QByteArray &body,
                  std::chrono::milliseconds delay = std::chrono::milliseconds(0));

    int count(const QByteArray &path) const { return m_arrivals.value(path).count; }
    std::optional<BenchClock::time_point> firstArrival(const QByteArray &path) const;
    void forget() { m_arrivals.clear(); }

Q_SIGNALS:
    // A request's head has been read.
    void arrived(const QByteArray &path);

private:
    struct Reply {
        QByteArray body;
        std::chrono::milliseconds delay{0};
    };
    struct Arrivals {
        int count = 0;
        BenchClock::time_point first;
    };

    void accept();
    void read(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const QByteArray &path);

    QTcpServer *m_server;
    QHash<QByteArray, Reply> m_replies;
    QHash<QByteArray, Arrivals> m_arrivals;
};

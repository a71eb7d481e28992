#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <thread>

struct ssl_ctx_st;
struct ssl_st;

// A TLS front on OpenSSL itself for a plain service on 127.0.0.1: it accepts on a port of its own, does the
// handshake and relays the bytes both ways to the service's port, one connection after the other, on a
// thread of its own. All connections share one TLS context, so a client can resume its session as with a web
// server (Qt's TLS server makes a context per connection and never resumes); made without resumption it
// issues no tickets and keeps no session cache, so every handshake is a full one. A connection quiet for
// stallMs is closed, so that a stalled client does not hold up the next ones for long.
class TlsRelay {
public:
    static constexpr int stallMs = 5000;

    TlsRelay(quint16 servicePort, bool resumption);
    ~TlsRelay();
    TlsRelay(const TlsRelay &) = delete;
    TlsRelay &operator=(const TlsRelay &) = delete;

    // Listens on 127.0.0.1 at the port, or a free one for 0; false when that or the certificate fails.
    bool listen(quint16 port, const QString &certificatePath, const QString &keyPath);
    quint16 port() const { return m_port; }

    int handshakes() const { return m_handshakes; }
    int resumedHandshakes() const { return m_resumed; }

private:
    void serve();
    void relay(ssl_st *tls, int client);
    bool wait(int fd, short events, int timeoutMs = stallMs) const;
    bool sendAll(int fd, const char *data, int size) const;

    quint16 m_servicePort;
    bool m_resumption;
    ssl_ctx_st *m_context = nullptr;
    int m_listener = -1;
    int m_wake[2] = {-1, -1}; // written to end the thread at once, whatever it waits for
    quint16 m_port = 0;
    std::thread m_thread;
    std::atomic<int> m_handshakes = 0;
    std::atomic<int> m_resumed = 0;
};

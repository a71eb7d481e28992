#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <thread>

struct ssl_ctx_st;

// A loopback HTTPS service on OpenSSL itself, for the ticks over TLS: it answers every request as an
// unchanged service does, one connection after the other, on a thread of its own. All connections share
// one TLS context, so a client can resume the session of its previous request, as it can with a web
// server; Qt's TLS server makes a context per connection and never resumes. Made without resumption it
// issues no tickets and keeps no session cache: every handshake is a full one.
class ResumingTlsService {
public:
    explicit ResumingTlsService(bool resumption);
    ~ResumingTlsService();
    ResumingTlsService(const ResumingTlsService &) = delete;
    ResumingTlsService &operator=(const ResumingTlsService &) = delete;

    // Listens on 127.0.0.1 with the tests' certificate; false when that fails.
    bool listen();
    QString baseUrl() const;

    int addressQueries() const { return m_addressQueries; }
    int handshakes() const { return m_handshakes; }
    int resumedHandshakes() const { return m_resumed; }

private:
    void serve();
    void answer(int connection);

    bool m_resumption;
    ssl_ctx_st *m_context = nullptr;
    int m_listener = -1;
    int m_wake[2] = {-1, -1}; // written to end the thread
    quint16 m_port = 0;
    std::thread m_thread;
    std::atomic<int> m_addressQueries = 0;
    std::atomic<int> m_handshakes = 0;
    std::atomic<int> m_resumed = 0;
};

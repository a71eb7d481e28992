/*
 * Runs a small HTTPS server on one background thread. listen() builds the TLS context, binds a
 * loopback port and starts serve(), which accepts one connection at a time and hands it to
 * answer() for the handshake, one request and one reply. The bench's thread and the server's share
 * the atomic counters, which answer() raises and the getters read. The destructor wakes the thread
 * through a pipe and joins it before it releases what the thread uses.
 */
#include "ResumingTlsService.h"

#include "BenchContext.h"
#include "FakeService.h"

#include <QFile>

#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

ResumingTlsService::ResumingTlsService(bool resumption) : m_resumption(resumption) {}

ResumingTlsService::~ResumingTlsService() {
    // serve() polls without a timeout, so a byte in the pipe is what ends it. The join comes
    // before the closes and SSL_CTX_free because the thread still uses the descriptors and the
    // context until then. When listen() failed there is no thread to stop.
    if (m_thread.joinable()) {
        const char stop = 0;
        [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &stop, 1);
        m_thread.join();
    }
    for (const int fd : {m_listener, m_wake[0], m_wake[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
    SSL_CTX_free(m_context);
}

bool ResumingTlsService::listen() {
    m_context = SSL_CTX_new(TLS_server_method());
    if (!m_context)
        return false;
    const QByteArray certificate = QFile::encodeName(FakeService::certificatePath());
    const QByteArray key = QFile::encodeName(FakeService::privateKeyPath());
    if (SSL_CTX_use_certificate_chain_file(m_context, certificate.constData()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_context, key.constData(), SSL_FILETYPE_PEM) != 1)
        return false;
    if (m_resumption) {
        static const unsigned char context[] = "brimora-bench";
        // The length leaves out the terminating null, so the id is 13 bytes long.
        SSL_CTX_set_session_id_context(m_context, context, sizeof context - 1);
    } else {
        SSL_CTX_set_options(m_context, SSL_OP_NO_TICKET);
        SSL_CTX_set_session_cache_mode(m_context, SSL_SESS_CACHE_OFF);
        // Under TLS 1.3, SSL_OP_NO_TICKET only turns off stateless tickets; a count of zero keeps
        // the server from sending stateful ones as well.
        SSL_CTX_set_num_tickets(m_context, 0);
    }

    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0 || ::pipe2(m_wake, O_CLOEXEC) != 0)
        return false;
    // The port stays zero, so the kernel picks a free one and getsockname() reads it back for
    // baseUrl().
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 16) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return false;
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
    return true;
}

QString ResumingTlsService::baseUrl() const {
    return QStringLiteral("https://127.0.0.1:%1").arg(m_port);
}

void ResumingTlsService::serve() {
    pollfd watched[] = {{m_listener, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    while (::poll(watched, 2, -1) >= 0 && !(watched[1].revents & POLLIN)) {
        if (!(watched[0].revents & POLLIN))
            continue;
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        // A client that stalls holds up the others only this long.
        const timeval limit{5, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        answer(connection);
        ::close(connection);
    }
}

void ResumingTlsService::answer(int connection) {
    SSL *tls = SSL_new(m_context);
    if (!tls)
        return;
    SSL_set_fd(tls, connection);
    if (SSL_accept(tls) == 1) {
        ++m_handshakes;
        if (SSL_session_reused(tls))
            ++m_resumed;
        QByteArray request;
        char buffer[4096];
        // Headers may arrive in several reads, so they are gathered until the blank line; the size
        // check stops a request that never ends them, at most one buffer past 65536 bytes.
        while (!request.contains("\r\n\r\n") && request.size() < 65536) {
            const int got = SSL_read(tls, buffer, int(sizeof buffer));
            if (got <= 0)
                break;
            request.append(buffer, got);
        }
        // The count rises before the reply is written, so whoever waits for it may go on while the
        // client is still reading its answer.
        const bool addressQuery = request.startsWith("GET /ip.php");
        if (addressQuery)
            ++m_addressQueries;
        const QByteArray body = addressQuery ? UnchangedAddressReply : UpdateDoneReply;
        const QByteArray reply =
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(body.size()) +
            "\r\nConnection: close\r\n\r\n" + body;
        if (request.contains("\r\n\r\n") && SSL_write(tls, reply.constData(), int(reply.size())) > 0)
            SSL_shutdown(tls);
    }
    SSL_free(tls);
}

/*
 * Ends TLS for one client at a time and passes the plaintext to and from a loopback service.
 * listen() prepares the context, the socket and the wake pipe before it starts the thread, which
 * then runs serve() and, for each accepted client, relay(). The waits poll the pipe beside the
 * sockets, so one byte from the destructor ends them; that byte is never read, so later waits end
 * at once too. The handshake counters are atomic because the thread writes them while a test reads
 * them.
 */
#include "TlsRelay.h"

#include "FileDescriptor.h"

#include <QFile>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>

namespace {

sockaddr_in loopback(quint16 port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

} // namespace

TlsRelay::TlsRelay(quint16 servicePort, bool resumption) : m_servicePort(servicePort), m_resumption(resumption) {}

TlsRelay::~TlsRelay() {
    if (m_thread.joinable()) {
        const char stop = 0;
        [[maybe_unused]] const ssize_t written = ::write(m_wake[1], &stop, 1);
        m_thread.join();
    }
    // Only after the join, as the thread uses these and the context until it ends. When listen()
    // failed early there is no thread, and descriptors still at -1 are skipped.
    for (const int fd : {m_listener, m_wake[0], m_wake[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
    SSL_CTX_free(m_context);
}

bool TlsRelay::listen(quint16 port, const QString &certificatePath, const QString &keyPath) {
    m_context = SSL_CTX_new(TLS_server_method());
    if (!m_context ||
        SSL_CTX_use_certificate_chain_file(m_context, QFile::encodeName(certificatePath).constData()) != 1 ||
        SSL_CTX_use_PrivateKey_file(m_context, QFile::encodeName(keyPath).constData(), SSL_FILETYPE_PEM) != 1)
        return false;
    if (m_resumption) {
        // OpenSSL resumes a session only under the context name it was made with. The size less
        // one leaves out the closing zero: 12 bytes.
        static const unsigned char sessionContext[] = "brimora-test";
        SSL_CTX_set_session_id_context(m_context, sessionContext, sizeof sessionContext - 1);
    } else {
        // The option alone is not enough: TLS 1.3 would still send tickets that refer to the
        // server's cache, hence the count of 0 as well.
        SSL_CTX_set_options(m_context, SSL_OP_NO_TICKET);
        SSL_CTX_set_session_cache_mode(m_context, SSL_SESS_CACHE_OFF);
        SSL_CTX_set_num_tickets(m_context, 0);
    }

    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0 || ::pipe2(m_wake, O_CLOEXEC) != 0)
        return false;
    // As Qt's servers do, so that a fixed port can be taken again at once.
    const int reuse = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address = loopback(port);
    socklen_t length = sizeof address;
    if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 16) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return false;
    // Read back from the socket, since for port 0 the kernel chose the number.
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
    return true;
}

void TlsRelay::serve() {
    // Signals go to the other threads: no wait here ends early, and a write to a closed connection fails
    // with EPIPE instead of ending the process.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    while (wait(m_listener, POLLIN, -1)) {
        // Declared before the SSL object, so that this is destroyed after it. A failed accept
        // yields no SSL object, and the loop waits for the next client.
        const brimora::Descriptor client(::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        const std::unique_ptr<SSL, decltype(&SSL_free)> tls(client.get() >= 0 ? SSL_new(m_context) : nullptr,
                                                            &SSL_free);
        if (tls && SSL_set_fd(tls.get(), client.get()) == 1)
            relay(tls.get(), client.get());
    }
}

void TlsRelay::relay(SSL *tls, int client) {
    // Takes an OpenSSL call on the non-blocking socket to its end, waiting for the socket as it asks.
    const auto complete = [&](auto call) {
        for (;;) {
            // SSL_get_error also looks at the thread's error queue, where a leftover entry would
            // turn a mere "wait" into a failure.
            ERR_clear_error();
            const int result = call();
            if (result > 0)
                return true;
            const int error = SSL_get_error(tls, result);
            // The error decides the direction, not the call, as a TLS write may first need to
            // read.
            if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) ||
                !wait(client, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT))
                return false;
        }
    };
    if (!complete([&] { return SSL_accept(tls); }))
        return;
    ++m_handshakes;
    if (SSL_session_reused(tls))
        ++m_resumed;

    // The connect ends while the request is on its way; sends wait for it.
    const brimora::Descriptor service(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const sockaddr_in address = loopback(m_servicePort);
    if (service.get() < 0 ||
        (::connect(service.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 &&
         errno != EINPROGRESS))
        return;
    // One TLS record's plaintext: a read takes all OpenSSL holds of the client's, so the poll misses nothing.
    char buffer[16384];
    pollfd watched[] = {{client, POLLIN, 0}, {service.get(), POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    bool serviceClosed = false;
    // The time limit starts anew each round, so only a connection quiet both ways runs into it.
    while (::poll(watched, 3, stallMs) > 0 && !watched[2].revents) {
        if (watched[0].revents) {
            ERR_clear_error();
            const int got = SSL_read(tls, buffer, sizeof buffer);
            // Part of a record gives WANT_READ and goes back to the poll; the client's close or an
            // error ends the relay.
            if (got > 0 ? !sendAll(service.get(), buffer, got) : SSL_get_error(tls, got) != SSL_ERROR_WANT_READ)
                break;
        }
        if (watched[1].revents) {
            const ssize_t got = ::recv(service.get(), buffer, sizeof buffer, 0);
            // Stays false when a stall, the wake byte or the client ends the loop; the client then
            // gets no TLS closing message.
            serviceClosed = got <= 0;
            if (serviceClosed || !complete([&] { return SSL_write(tls, buffer, int(got)); }))
                break;
        }
    }
    // The service ended the connection: tell the client that what it got was all.
    if (serviceClosed)
        SSL_shutdown(tls);
}

// The wake byte wins even when the descriptor is ready. An error or hang-up counts as ready too,
// and the caller's next call on the descriptor reports it.
bool TlsRelay::wait(int fd, short events, int timeoutMs) const {
    pollfd watched[] = {{fd, events, 0}, {m_wake[0], POLLIN, 0}};
    return ::poll(watched, 2, timeoutMs) > 0 && watched[0].revents && !watched[1].revents;
}

// A short send moves on by what was taken: 10000 of 16384 bytes leaves 6384. EAGAIN, from a full
// buffer or a connect still under way, waits for up to stallMs.
bool TlsRelay::sendAll(int fd, const char *data, int size) const {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size_t(size), 0);
        if (sent < 0 && (errno != EAGAIN || !wait(fd, POLLOUT)))
            return false;
        if (sent > 0) {
            data += sent;
            size -= int(sent);
        }
    }
    return true;
}

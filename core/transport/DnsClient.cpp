#include "DnsClient.h"

#include <QFile>
#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QSet>
#include <QSocketNotifier>
#include <QTimer>

#include <ares.h>
#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

// c-ares 1.18 runs no threads of its own and every socket is ours (non-blocking, no linger), so
// ares_cancel and ares_destroy only close sockets and call back at once: nothing is ever waited for.
namespace brimora::dns {

namespace {

void initLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
}

// What the byte-capped reads saw for a question, to tell why it ended: with c-ares checking the answers,
// REFUSED and SERVFAIL only move a question on to the next try, and its end status then says "no server".
enum class Note { None, Refused, ServerFailure, TooLarge };

// A name as c-ares compares them: ASCII lower case, no final dot.
QByteArray comparable(QByteArray name) {
    if (name.endsWith('.'))
        name.chop(1);
    return name.toLower();
}

QString reasonFor(int status, Note note) {
    switch (note) {
    case Note::Refused:
        return QStringLiteral("Der Namensserver verweigert die Antwort");
    case Note::ServerFailure:
        return QStringLiteral("Der Namensserver meldet einen eigenen Fehler");
    case Note::TooLarge:
        return QStringLiteral("Die Antwort ist zu groß");
    case Note::None:
        break;
    }
    switch (status) {
    case ARES_ETIMEOUT:
        return QStringLiteral("Der Namensserver antwortet nicht");
    case ARES_EREFUSED:
    case ARES_ENOTIMP:
        return QStringLiteral("Der Namensserver verweigert die Antwort");
    case ARES_ESERVFAIL:
        return QStringLiteral("Der Namensserver meldet einen eigenen Fehler");
    case ARES_EBADNAME:
        return QStringLiteral("Der Name kann so nicht erfragt werden");
    case ARES_ENOMEM:
        return QStringLiteral("Zu wenig Speicher für die Namensabfrage");
    case ARES_ECONNREFUSED:
    default:
        return QStringLiteral("Der Namensserver ist nicht erreichbar");
    }
}

const QString unreadable = QStringLiteral("Die Antwort des Namensservers ist nicht lesbar");

// A name as the answer gives it: lower case, no final dot; empty when it is too long to be a host name.
QString hostName(const char *text) {
    QString name = QString::fromLatin1(text).toLower();
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name.isEmpty() || name.size() > 253)
        return {};
    const auto labels = QStringView(name).split(QLatin1Char('.'));
    for (const auto &label : labels) {
        if (label.isEmpty() || label.size() > 63)
            return {};
    }
    return name;
}

// The smallest TTL among the answer section's records of the type; ares_parse_ns_reply gives none.
std::chrono::seconds smallestTtl(const unsigned char *abuf, int alen, int type) {
    if (alen < HFIXEDSZ)
        return std::chrono::seconds(0);
    const int questions = (abuf[4] << 8) | abuf[5];
    const int answers = (abuf[6] << 8) | abuf[7];
    const unsigned char *at = abuf + HFIXEDSZ;
    const unsigned char *end = abuf + alen;
    auto skipName = [&]() {
        char *name = nullptr;
        long length = 0;
        if (ares_expand_name(at, abuf, alen, &name, &length) != ARES_SUCCESS)
            return false;
        ares_free_string(name);
        at += length;
        return at <= end;
    };
    for (int i = 0; i < questions; ++i) {
        if (!skipName() || end - at < QFIXEDSZ)
            return std::chrono::seconds(0);
        at += QFIXEDSZ;
    }
    std::optional<quint32> smallest;
    for (int i = 0; i < answers; ++i) {
        if (!skipName() || end - at < RRFIXEDSZ)
            break;
        const int rrType = (at[0] << 8) | at[1];
        const quint32 ttl = (quint32(at[4]) << 24) | (quint32(at[5]) << 16) | (quint32(at[6]) << 8) | at[7];
        const int length = (at[8] << 8) | at[9];
        at += RRFIXEDSZ;
        if (end - at < length)
            break;
        at += length;
        if (rrType == type)
            smallest = std::min(smallest.value_or(ttl), ttl);
    }
    return std::chrono::seconds(smallest.value_or(0));
}

} // namespace

struct DnsClient::State {
    DnsClient *owner = nullptr;
    Limits limits;
    ares_channel channel = nullptr;
    bool initialised = false;
    QTimer timer;

    struct Watch {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
    };
    QHash<int, Watch> watches;

    // Our view of each socket c-ares opened, to cap what it reads.
    struct Socket {
        bool tcp = false;
        unsigned char length[2] = {};
        int lengthRead = 0; // of the answer's two-byte length word
        int bodyLeft = 0;   // of the answer after it
    };
    QHash<int, Socket> sockets;

    // Bumped by cancelAll(): answers queued before it are dropped.
    quint64 epoch = 0;
    struct Question {
        State *state;
        RecordType type;
        int dnsType;
        QByteArray name; // comparable()
        Answered done;
        quint64 epoch;
        Note note = Note::None;
    };
    // Asked and not yet answered by c-ares.
    QList<Question *> pending;

    // A refusal or server failure read for a question under way (its name and type; the id is c-ares's
    // secret): remembered for the reason, should the question end without an answer.
    void noteDatagram(const unsigned char *bytes, qsizetype length) {
        if (length < HFIXEDSZ || !(bytes[2] & 0x80) || ((bytes[4] << 8) | bytes[5]) != 1)
            return;
        const int rcode = bytes[3] & 0x0f;
        if (rcode != ns_r_refused && rcode != ns_r_servfail)
            return;
        QByteArray name;
        qsizetype at = HFIXEDSZ;
        while (at < length && bytes[at] != 0) {
            const int label = bytes[at];
            if (label > 63 || at + 1 + label >= length)
                return;
            if (!name.isEmpty())
                name.append('.');
            name.append(reinterpret_cast<const char *>(bytes + at + 1), label);
            at += 1 + label;
        }
        if (at + QFIXEDSZ >= length)
            return;
        const int type = (bytes[at + 1] << 8) | bytes[at + 2];
        name = comparable(name);
        for (Question *question : std::as_const(pending)) {
            if (question->dnsType == type && question->name == name)
                question->note = rcode == ns_r_refused ? Note::Refused : Note::ServerFailure;
        }
    }

    void rearmTimer() {
        timeval wait{};
        if (!ares_timeout(channel, nullptr, &wait)) {
            timer.stop();
            return;
        }
        // Rounded up, so that c-ares finds the try's time over when the timer fires.
        const qint64 ms = qint64(wait.tv_sec) * 1000 + (wait.tv_usec + 999) / 1000 + 1;
        timer.start(int(std::min<qint64>(ms, 60 * 60 * 1000)));
    }

    void process(ares_socket_t readFd, ares_socket_t writeFd) {
        ares_process_fd(channel, readFd, writeFd);
        rearmTimer();
    }

    // A notifier is never deleted inside its own signal: disabled at once, deleted later.
    static void drop(QSocketNotifier *&notifier) {
        if (!notifier)
            return;
        notifier->setEnabled(false);
        notifier->deleteLater();
        notifier = nullptr;
    }

    void watch(int fd, bool readable, bool writable) {
        Watch &w = watches[fd];
        auto arm = [&](QSocketNotifier *&notifier, bool wanted, QSocketNotifier::Type type) {
            if (!wanted) {
                drop(notifier);
                return;
            }
            if (notifier)
                return;
            notifier = new QSocketNotifier(fd, type, owner);
            QObject::connect(notifier, &QSocketNotifier::activated, owner, [this, fd, type] {
                if (type == QSocketNotifier::Read)
                    process(fd, ARES_SOCKET_BAD);
                else
                    process(ARES_SOCKET_BAD, fd);
            });
        };
        arm(w.read, readable, QSocketNotifier::Read);
        arm(w.write, writable, QSocketNotifier::Write);
        if (!w.read && !w.write)
            watches.remove(fd);
    }

    static void socketState(void *data, ares_socket_t fd, int readable, int writable) {
        static_cast<State *>(data)->watch(fd, readable != 0, writable != 0);
    }

    // The socket functions: plain system calls, non-blocking, with the reads capped.
    static ares_socket_t openSocket(int family, int type, int protocol, void *data) {
        const int fd = ::socket(family, type | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
        if (fd < 0)
            return ARES_SOCKET_BAD;
        Socket socket;
        socket.tcp = (type == SOCK_STREAM);
        static_cast<State *>(data)->sockets.insert(fd, socket);
        return fd;
    }

    static int closeSocket(ares_socket_t fd, void *data) {
        static_cast<State *>(data)->sockets.remove(fd);
        return ::close(fd);
    }

    static int connectSocket(ares_socket_t fd, const sockaddr *address, ares_socklen_t length, void *) {
        return ::connect(fd, address, length);
    }

    static ares_ssize_t send(ares_socket_t fd, const iovec *parts, int count, void *) {
        return ::writev(fd, parts, count);
    }

    static ares_ssize_t receive(ares_socket_t fd, void *buffer, size_t length, int flags, sockaddr *from,
                                ares_socklen_t *fromLength, void *data) {
        auto *state = static_cast<State *>(data);
        auto found = state->sockets.find(fd);
        auto *bytes = static_cast<unsigned char *>(buffer);
        if (found == state->sockets.end() || !found->tcp) {
            // A larger datagram is cut to one byte over the limit: c-ares then finds it longer than 512 bytes
            // and asks again over TCP; the rest of it is dropped by the system.
            const size_t cap = std::min(length, size_t(state->limits.maxUdpAnswer) + 1);
            const ares_ssize_t got = ::recvfrom(fd, buffer, cap, flags, from, fromLength);
            if (got > 0)
                state->noteDatagram(bytes, got);
            return got;
        }
        // TCP: c-ares reads the length word, then exactly that many bytes; follow it, and refuse an answer
        // over the limit as soon as its length word is known, before c-ares allocates room for it.
        Socket &socket = *found;
        if (socket.lengthRead < 2) {
            const size_t want = std::min(length, size_t(2 - socket.lengthRead));
            const ares_ssize_t got = ::recv(fd, buffer, want, flags);
            if (got <= 0)
                return got;
            std::copy(bytes, bytes + got, socket.length + socket.lengthRead);
            socket.lengthRead += int(got);
            if (socket.lengthRead == 2) {
                const int answerLength = (socket.length[0] << 8) | socket.length[1];
                if (answerLength > state->limits.maxTcpAnswer) {
                    // The answer's question is unknown before it is read: every question under way may
                    // have waited for it, and c-ares moves them all on from this connection.
                    for (Question *question : std::as_const(state->pending))
                        question->note = Note::TooLarge;
                    errno = ECONNRESET; // not EAGAIN: c-ares drops the connection and moves the question on
                    return -1;
                }
                socket.bodyLeft = answerLength;
                if (answerLength == 0)
                    socket.lengthRead = 0;
            }
            return got;
        }
        const size_t want = std::min(length, size_t(socket.bodyLeft));
        const ares_ssize_t got = ::recv(fd, buffer, want, flags);
        if (got <= 0)
            return got;
        socket.bodyLeft -= int(got);
        if (socket.bodyLeft == 0)
            socket.lengthRead = 0;
        return got;
    }

    static const ares_socket_functions *socketFunctions() {
        static const ares_socket_functions functions = {&openSocket, &closeSocket, &connectSocket, &receive, &send};
        return &functions;
    }

    static void answered(void *arg, int status, int, unsigned char *abuf, int alen) {
        auto *question = static_cast<Question *>(arg);
        std::unique_ptr<Question> owned(question);
        State *state = question->state;
        state->pending.removeOne(question);
        // Dropped by ares_cancel or ares_destroy: no call back.
        if (status == ARES_ECANCELLED || status == ARES_EDESTRUCTION)
            return;
        Answer answer = read(*question, status, abuf, alen);
        // Always from the event loop, never from within ask() or from inside c-ares.
        QMetaObject::invokeMethod(
            state->owner,
            [state, epoch = question->epoch, done = std::move(question->done), answer = std::move(answer)] {
                if (epoch == state->epoch && done)
                    done(answer);
            },
            Qt::QueuedConnection);
    }

    static Answer read(const Question &question, int status, const unsigned char *abuf, int alen) {
        Answer answer;
        if (abuf && alen >= HFIXEDSZ)
            answer.authoritative = (abuf[2] & 0x04) != 0;
        const Note note = question.note;

        switch (status) {
        case ARES_SUCCESS:
            break;
        case ARES_ENODATA:
            answer.outcome = Answer::Outcome::Records;
            return answer;
        case ARES_ENOTFOUND:
            answer.outcome = Answer::Outcome::NameUnknown;
            return answer;
        case ARES_EBADRESP:
        case ARES_EFORMERR:
            answer.outcome = Answer::Outcome::Broken;
            answer.reason = unreadable;
            return answer;
        default:
            answer.outcome = Answer::Outcome::NoAnswer;
            answer.authoritative = false;
            answer.reason =
                reasonFor(status, status == ARES_ETIMEOUT || status == ARES_ECONNREFUSED ? note : Note::None);
            return answer;
        }

        return recordsIn(question.type, abuf, alen);
    }
};

Answer recordsIn(RecordType type, const unsigned char *abuf, int alen) {
    Answer answer;
    if (!abuf || alen < HFIXEDSZ) {
        answer.outcome = Answer::Outcome::Broken;
        answer.reason = unreadable;
        return answer;
    }
    answer.authoritative = (abuf[2] & 0x04) != 0;
    int parsed = ARES_EBADRESP;
    if (type == RecordType::A || type == RecordType::AAAA) {
        // Each record takes at least 16 bytes of the answer.
        const int room = std::max(1, alen / 16 + 1);
        char text[INET6_ADDRSTRLEN] = {};
        if (type == RecordType::A) {
            std::vector<ares_addrttl> records(static_cast<size_t>(room));
            int count = room;
            parsed = ares_parse_a_reply(abuf, alen, nullptr, records.data(), &count);
            for (int i = 0; parsed == ARES_SUCCESS && i < count; ++i) {
                if (inet_ntop(AF_INET, &records[size_t(i)].ipaddr, text, sizeof text))
                    answer.addresses.append(QString::fromLatin1(text));
                const auto ttl = std::chrono::seconds(std::max(0, records[size_t(i)].ttl));
                answer.ttl = i == 0 ? ttl : std::min(answer.ttl, ttl);
            }
        } else {
            std::vector<ares_addr6ttl> records(static_cast<size_t>(room));
            int count = room;
            parsed = ares_parse_aaaa_reply(abuf, alen, nullptr, records.data(), &count);
            for (int i = 0; parsed == ARES_SUCCESS && i < count; ++i) {
                if (inet_ntop(AF_INET6, &records[size_t(i)].ip6addr, text, sizeof text))
                    answer.addresses.append(QString::fromLatin1(text));
                const auto ttl = std::chrono::seconds(std::max(0, records[size_t(i)].ttl));
                answer.ttl = i == 0 ? ttl : std::min(answer.ttl, ttl);
            }
        }
    } else {
        hostent *host = nullptr;
        parsed = ares_parse_ns_reply(abuf, alen, &host);
        if (parsed == ARES_SUCCESS && host) {
            for (char **alias = host->h_aliases; alias && *alias; ++alias) {
                const QString name = hostName(*alias);
                if (!name.isEmpty() && !answer.nameServers.contains(name))
                    answer.nameServers.append(name);
            }
            if (!answer.nameServers.isEmpty())
                answer.ttl = smallestTtl(abuf, alen, ns_t_ns);
        }
        if (host)
            ares_free_hostent(host);
    }
    if (parsed == ARES_SUCCESS || parsed == ARES_ENODATA) {
        answer.outcome = Answer::Outcome::Records;
        return answer;
    }
    answer = Answer();
    answer.outcome = Answer::Outcome::Broken;
    answer.reason = unreadable;
    return answer;
}

QList<Server> DnsClient::systemServers() {
    return serversIn(QStringLiteral("/etc/resolv.conf"));
}

QList<Server> DnsClient::serversIn(const QString &resolvConf) {
    // c-ares takes 127.0.0.1 when the file names no server it can read, or when the file cannot be read:
    // only the servers the file names count, none otherwise.
    QFile file(resolvConf);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QSet<QString> named;
    for (const QByteArray &line : file.read(64 * 1024).split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() < 2 || words[0] != "nameserver")
            continue;
        in6_addr address{};
        char text[INET6_ADDRSTRLEN] = {};
        for (const int family : {AF_INET, AF_INET6}) {
            if (inet_pton(family, words[1].constData(), &address) == 1 &&
                inet_ntop(family, &address, text, sizeof text))
                named.insert(QString::fromLatin1(text));
        }
    }
    if (named.isEmpty())
        return {};

    initLibrary();
    ares_channel channel = nullptr;
    ares_options options{};
    options.flags = ARES_FLAG_NOSEARCH | ARES_FLAG_NOALIASES;
    QByteArray path = QFile::encodeName(resolvConf);
    options.resolvconf_path = path.data();
    if (ares_init_options(&channel, &options, ARES_OPT_FLAGS | ARES_OPT_RESOLVCONF) != ARES_SUCCESS)
        return {};
    QList<Server> servers;
    ares_addr_port_node *nodes = nullptr;
    if (ares_get_servers_ports(channel, &nodes) == ARES_SUCCESS) {
        char text[INET6_ADDRSTRLEN] = {};
        for (const ares_addr_port_node *node = nodes; node; node = node->next) {
            if (!inet_ntop(node->family, &node->addr, text, sizeof text) || !named.contains(QString::fromLatin1(text)))
                continue;
            const int port = node->udp_port != 0 ? node->udp_port : 53;
            servers.append({QString::fromLatin1(text), quint16(port)});
        }
        ares_free_data(nodes);
    }
    ares_destroy(channel);
    return servers;
}

DnsClient::DnsClient(const QList<Server> &servers, Mode mode, const Limits &limits, QObject *parent)
    : QObject(parent), m_state(std::make_unique<State>()) {
    initLibrary();
    State &state = *m_state;
    state.owner = this;
    state.limits = limits;
    state.timer.setSingleShot(true);
    connect(&state.timer, &QTimer::timeout, this, [this] { m_state->process(ARES_SOCKET_BAD, ARES_SOCKET_BAD); });

    ares_options options{};
    options.flags = ARES_FLAG_NOSEARCH | ARES_FLAG_NOALIASES | (mode == Mode::Direct ? ARES_FLAG_NORECURSE : 0);
    options.timeout = int(std::max<qint64>(1, limits.perTry.count()));
    options.tries = std::max(1, limits.tries);
    options.sock_state_cb = &State::socketState;
    options.sock_state_cb_data = &state;
    const int mask = ARES_OPT_FLAGS | ARES_OPT_TIMEOUTMS | ARES_OPT_TRIES | ARES_OPT_SOCK_STATE_CB;
    if (ares_init_options(&state.channel, &options, mask) != ARES_SUCCESS) {
        state.channel = nullptr;
        return;
    }
    state.initialised = true;
    ares_set_socket_functions(state.channel, State::socketFunctions(), &state);

    if (!servers.isEmpty()) {
        std::vector<ares_addr_port_node> nodes(size_t(servers.size()));
        int used = 0;
        for (const Server &server : servers) {
            ares_addr_port_node &node = nodes[size_t(used)];
            node = {};
            const QByteArray address = server.address.toLatin1();
            if (inet_pton(AF_INET, address.constData(), &node.addr.addr4) == 1)
                node.family = AF_INET;
            else if (inet_pton(AF_INET6, address.constData(), &node.addr.addr6) == 1)
                node.family = AF_INET6;
            else
                continue;
            node.udp_port = server.port;
            node.tcp_port = server.port;
            ++used;
        }
        for (int i = 0; i + 1 < used; ++i)
            nodes[size_t(i)].next = &nodes[size_t(i + 1)];
        // None of the given servers is usable: ask none rather than the system's.
        if (used == 0 || ares_set_servers_ports(state.channel, nodes.data()) != ARES_SUCCESS) {
            ares_destroy(state.channel);
            state.channel = nullptr;
            state.initialised = false;
        }
    }
}

DnsClient::~DnsClient() {
    State &state = *m_state;
    state.timer.stop();
    if (state.initialised) {
        // Calls back every question with ARES_EDESTRUCTION, at once; answered() swallows those.
        ares_destroy(state.channel);
        state.channel = nullptr;
    }
    ++state.epoch;
    for (auto &w : state.watches) {
        delete w.read;
        delete w.write;
    }
    state.watches.clear();
}

void DnsClient::ask(const QString &name, RecordType type, Answered done) {
    State &state = *m_state;
    if (!state.initialised) {
        Answer answer;
        answer.reason = QStringLiteral("Die Namensabfrage ist nicht einsatzbereit");
        QMetaObject::invokeMethod(
            this,
            [epoch = state.epoch, state = &state, done = std::move(done), answer] {
                if (epoch == state->epoch && done)
                    done(answer);
            },
            Qt::QueuedConnection);
        return;
    }
    const int dnsType = type == RecordType::A ? ns_t_a : type == RecordType::AAAA ? ns_t_aaaa : ns_t_ns;
    const QByteArray wireName = name.toUtf8();
    auto *question = new State::Question{&state, type, dnsType, comparable(wireName), std::move(done), state.epoch};
    state.pending.append(question);
    // May call answered() right here (a name c-ares refuses); answered() then queues the call.
    ares_query(state.channel, wireName.constData(), ns_c_in, dnsType, &State::answered, question);
    state.rearmTimer();
}

void DnsClient::cancelAll() {
    State &state = *m_state;
    ++state.epoch;
    if (state.initialised) {
        ares_cancel(state.channel);
        state.rearmTimer();
    }
}

} // namespace brimora::dns

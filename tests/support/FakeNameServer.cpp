/*
 * Plays a small DNS server for tests and builds its messages byte by byte, so that an answer can
 * be spoiled in one chosen way. Datagrams and TCP messages both end in State::handle, which parses
 * the question, logs it, emits questionArrived and passes the bytes made by answer() to the reply
 * callback of the transport. State holds the sockets, the record table, the zone and the current
 * behaviour, and the public setters write straight into it. The sockets are driven by signals, so
 * the thread of the object needs a running event loop.
 */
#include "FakeNameServer.h"

#include <QHostAddress>
#include <QMap>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>

using brimora::dns::RecordType;

namespace {

constexpr quint16 typeA = 1, typeNs = 2, typeAaaa = 28, classIn = 1, classCh = 3;
constexpr quint16 flagAnswer = 0x8000, flagAa = 0x0400, flagTc = 0x0200, flagRd = 0x0100, flagRa = 0x0080;
constexpr quint16 rcodeNxDomain = 3, rcodeServFail = 2, rcodeRefused = 5;

quint16 wireType(RecordType type) {
    return type == RecordType::A ? typeA : type == RecordType::AAAA ? typeAaaa : typeNs;
}

// Table keys and zone checks both go through this form, so "Example.ORG." and "example.org" are
// the same name. One final dot is removed, no more.
QString key(QString name) {
    name = name.toLower();
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    return name;
}

// DNS numbers travel with the high byte first: 0x1234 is appended as 0x12, 0x34.
void put16(QByteArray &out, quint16 value) {
    out.append(char(value >> 8));
    out.append(char(value & 0xff));
}

void put32(QByteArray &out, quint32 value) {
    put16(out, quint16(value >> 16));
    put16(out, quint16(value & 0xffff));
}

// A name as labels, without compression, in the case given.
void putName(QByteArray &out, QString name) {
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    const QByteArray text = name.toLatin1();
    for (const QByteArray &label : text.split('.')) {
        // A zero length byte ends a name, so an empty label written out would cut the name short.
        // An empty name thus becomes the closing zero byte alone.
        if (label.isEmpty())
            continue;
        // "ns1.example" becomes 3, "ns1", 7, "example", 0. The length is written as given, so
        // labels have to stay within the 63 bytes that DNS allows.
        out.append(char(label.size()));
        out.append(label);
    }
    out.append('\0');
}

// The question as it came: id, flags, the name's wire form, type, class.
struct Parsed {
    quint16 id = 0;
    quint16 flags = 0;
    // Kept byte for byte, closing zero included, so that the answer can repeat the name in the
    // letter case it was asked in.
    QByteArray nameWire;
    QString name;
    quint16 type = 0;
    quint16 klass = 0;
};

// Accepts a message with exactly one question and gives nullopt for a short header, another
// question count or a name that is cut off. Bytes after the question are ignored.
std::optional<Parsed> parseQuestion(const QByteArray &message) {
    if (message.size() < 12)
        return std::nullopt;
    // The casts to quint8 matter where char is signed: a byte such as 0x80 would otherwise become
    // negative and spill ones into the upper half.
    auto at16 = [&](qsizetype i) {
        return quint16((quint8(message[i]) << 8) | quint8(message[i + 1]));
    };
    Parsed parsed;
    parsed.id = at16(0);
    parsed.flags = at16(2);
    if (at16(4) != 1)
        return std::nullopt;
    qsizetype i = 12;
    QStringList labels;
    while (i < message.size()) {
        const int length = quint8(message[i]);
        if (length == 0)
            break;
        // A compression pointer starts with a byte of 0xc0 or more, so this limit turns pointers
        // away as well as overlong labels.
        if (length > 63 || i + 1 + length > message.size())
            return std::nullopt;
        labels.append(QString::fromLatin1(message.mid(i + 1, length)));
        i += 1 + length;
    }
    // Here i stands on the closing zero, or at the end of the message if no zero came. Five bytes
    // must remain: the zero, two of type and two of class, so an unfinished name fails here too.
    if (i + 5 > message.size())
        return std::nullopt;
    // For "a.b" the bytes from offset 12 are 1, a, 1, b, 0; the loop stops with i = 16 and the
    // length is 16 + 1 - 12 = 5, which takes in the closing zero.
    parsed.nameWire = message.mid(12, i + 1 - 12);
    parsed.name = labels.join(QLatin1Char('.'));
    parsed.type = at16(i + 1);
    parsed.klass = at16(i + 3);
    return parsed;
}

} // namespace

struct FakeNameServer::State {
    FakeNameServer *owner = nullptr;
    Role role;
    QUdpSocket udp;
    QTcpServer tcp;
    QString zone;
    struct Records {
        QStringList values;
        quint32 ttl = 300;
    };
    // Keyed by key() of the name, then by wire type. A name that is present but lacks the asked
    // type gives an empty answer without error, while an absent name gives NXDOMAIN.
    QHash<QString, QMap<quint16, Records>> table;
    Behaviour behaviour = Behaviour::Answer;
    std::chrono::milliseconds delay{0};
    QString otherAddress = QStringLiteral("127.0.0.99");
    QList<Question> questions;

    explicit State(Role r) : role(r) {}

    bool inZone(const QString &name) const {
        const QString k = key(name);
        const QString z = key(zone);
        return !z.isEmpty() && (k == z || k.endsWith(QLatin1Char('.') + z));
    }

    // The records of an answer, each owned by the question's name (a pointer to offset 12).
    static void putRecord(QByteArray &out, quint16 type, quint16 klass, quint32 ttl, const QByteArray &data) {
        // Under WrongName the name at that offset is the altered one, so the records follow it and
        // the answer still agrees with itself.
        put16(out, 0xc00c);
        put16(out, type);
        put16(out, klass);
        put32(out, ttl);
        put16(out, quint16(data.size()));
        out.append(data);
    }

    // Gives 4 bytes for A and 16 for other types; NS data is a name and has to come from putName
    // instead.
    static QByteArray addressData(quint16 type, const QString &value) {
        const QHostAddress address(value);
        if (type == typeA) {
            QByteArray data;
            put32(data, address.toIPv4Address());
            return data;
        }
        const Q_IPV6ADDR six = address.toIPv6Address();
        return QByteArray(reinterpret_cast<const char *>(six.c), 16);
    }

    // Many A records for the name, to make an answer of about `size` bytes.
    static void padTo(QByteArray &out, int &count, qsizetype size) {
        // One record takes 16 bytes: pointer 2, type 2, class 2, TTL 4, length 2 and address 4.
        // Checking before each one keeps the message from growing past size.
        while (out.size() + 16 <= size) {
            QByteArray data;
            // The last octet runs from 1 to 250 and then starts again, so an answer with more
            // records than that repeats addresses.
            put32(data, 0xc6336400u | quint32(count % 250 + 1)); // 198.51.100.x
            putRecord(out, typeA, classIn, 300, data);
            ++count;
        }
    }

    // Settles flags and response code first, then collects the records, then applies the spoiled
    // id, name, type or class, and writes the message last. Records added by a behaviour come
    // after the ordinary ones.
    QByteArray answer(const Parsed &q, bool overTcp) {
        if (behaviour == Behaviour::Garbage) {
            QByteArray out;
            put16(out, q.id);
            // Seeded with the id, so the same id gives the same bytes each time.
            QRandomGenerator random(q.id);
            for (int i = 0; i < 20; ++i)
                out.append(char(random.bounded(256)));
            return out;
        }

        quint16 flags = flagAnswer | (q.flags & flagRd);
        quint16 rcode = 0;
        const bool authoritativeRole = role == Role::Authoritative;
        if (!authoritativeRole)
            flags |= flagRa;
        const auto named = table.constFind(key(q.name));
        // The zone is checked before the table, so a name outside it is refused even when records
        // were set for it.
        if (authoritativeRole && !inZone(q.name)) {
            rcode = rcodeRefused;
        } else {
            if (authoritativeRole && behaviour != Behaviour::NotAuthoritative)
                flags |= flagAa;
            if (named == table.constEnd())
                rcode = rcodeNxDomain;
        }
        // The forced codes replace whatever the lookup gave, and a code other than 0 also keeps
        // the table's records out below.
        if (behaviour == Behaviour::Refuse)
            rcode = rcodeRefused;
        if (behaviour == Behaviour::ServerFailure)
            rcode = rcodeServFail;
        // Over TCP this behaviour falls through to the full answer, so a client that asks again
        // there gets its records.
        const bool truncated = behaviour == Behaviour::Truncate && !overTcp;
        if (truncated)
            flags |= flagTc;

        QList<std::pair<quint32, QByteArray>> records; // ttl, data
        const quint16 type = q.type;
        if (rcode == 0 && !truncated && named != table.constEnd() && q.klass == classIn) {
            const auto found = named->constFind(type);
            if (found != named->constEnd()) {
                for (const QString &value : found->values) {
                    QByteArray data;
                    if (type == typeNs)
                        putName(data, value);
                    else
                        data = addressData(type, value);
                    records.append({found->ttl, data});
                }
            }
        }

        QByteArray nameWire = q.nameWire;
        quint16 answerType = type;
        quint16 answerClass = q.klass;
        quint16 id = q.id;
        switch (behaviour) {
        case Behaviour::WrongId:
            // XOR with a constant other than zero changes any id: 0x1234 becomes 0x486e.
            id = quint16(q.id ^ 0x5a5a);
            break;
        case Behaviour::WrongName:
            nameWire.prepend(QByteArray("\x05other", 6));
            break;
        case Behaviour::WrongType:
            // The data was collected for the asked type, so the four address bytes of an A record
            // go out labelled AAAA.
            answerType = type == typeA ? typeAaaa : typeA;
            break;
        case Behaviour::WrongClass:
            answerClass = classCh;
            break;
        default:
            break;
        }

        QByteArray out;
        put16(out, id);
        put16(out, quint16(flags | rcode));
        put16(out, 1);
        // The count is at offset 6 and is filled in at the end, because the behaviours below may
        // still add records.
        const qsizetype answerCountAt = out.size();
        put16(out, 0);
        put16(out, 0);
        put16(out, 0);
        out.append(nameWire);
        put16(out, answerType);
        put16(out, answerClass);

        int count = 0;
        QList<qsizetype> dataAt;
        for (const auto &[ttl, data] : records) {
            // Data starts 12 bytes into a record, after pointer 2, type 2, class 2, TTL 4 and
            // length 2. LongName needs these offsets.
            dataAt.append(out.size() + 12);
            putRecord(out, answerType, answerClass, ttl, data);
            ++count;
        }
        if (behaviour == Behaviour::CompressionLoop) {
            // A record whose owner name is a pointer to itself.
            const qsizetype self = out.size();
            // The top two bits mark a pointer and 14 bits hold the offset, so self has to be below
            // 16384.
            put16(out, quint16(0xc000 | self));
            put16(out, answerType);
            put16(out, classIn);
            put32(out, 300);
            put16(out, 4);
            put32(out, 0xc0000201u);
            ++count;
        }
        if (behaviour == Behaviour::LongName) {
            // Four labels of 63 bytes, then a pointer on to a name earlier in the message: more than 255
            // bytes in all. As the owner of an A record, or as an NS record's name.
            QByteArray data;
            for (char c : {'a', 'b', 'c', 'd'}) {
                data.append(char(63));
                data.append(QByteArray(63, c));
            }
            // The labels alone make 4 * 64 = 256 bytes, already past the limit of 255. The pointer
            // goes on to the first NS record's name if there is one, otherwise to the question's
            // name at 12.
            put16(data, quint16(0xc000 | (type == typeNs && !dataAt.isEmpty() ? dataAt.first() : 12)));
            if (type == typeNs) {
                putRecord(out, typeNs, classIn, 300, data);
            } else {
                out.append(data);
                put16(out, type);
                put16(out, classIn);
                put32(out, 300);
                const QByteArray address =
                    addressData(type, type == typeA ? QStringLiteral("203.0.113.66") : QStringLiteral("2001:db8::66"));
                put16(out, quint16(address.size()));
                out.append(address);
            }
            ++count;
        }
        // The TCP size stays below 65535, the largest length that the two-byte prefix can state.
        if (behaviour == Behaviour::Oversized)
            padTo(out, count, overTcp ? 60000 : 4000);
        out[answerCountAt] = char(count >> 8);
        out[answerCountAt + 1] = char(count & 0xff);
        return out;
    }

    // Records the question and answers it as the behaviour says; `reply` sends the answer.
    void handle(const QByteArray &message, bool overTcp, const QHostAddress &from,
                const std::function<void(const QByteArray &)> &reply) {
        const auto parsed = parseQuestion(message);
        // A message that cannot be parsed is neither logged nor answered.
        if (!parsed)
            return;
        Question question;
        question.name = parsed->name;
        // A Question can hold three types, so one that is neither AAAA nor NS is logged as A. The
        // answer itself uses the wire type.
        question.type = parsed->type == typeAaaa ? RecordType::AAAA
                        : parsed->type == typeNs ? RecordType::NS
                                                 : RecordType::A;
        question.recursionDesired = (parsed->flags & flagRd) != 0;
        question.overTcp = overTcp;
        question.from = from.toString();
        questions.append(question);
        // Emitted before the behaviour is looked at, so a directly connected slot can still change
        // how this question is answered.
        Q_EMIT owner->questionArrived(question);

        if (behaviour == Behaviour::Silent)
            return;
        const QByteArray out = answer(*parsed, overTcp);
        if (behaviour == Behaviour::Delay) {
            // The answer is already built, so later changes to the records do not reach it. With
            // owner as the context, a pending answer is dropped if the fake is destroyed first.
            QTimer::singleShot(delay, owner, [reply, out] { reply(out); });
            return;
        }
        reply(out);
    }

    void readUdp() {
        // One readyRead can stand for several datagrams, so all that are waiting are read.
        while (udp.hasPendingDatagrams()) {
            QHostAddress from;
            quint16 fromPort = 0;
            // pendingDatagramSize() gives -1 when nothing is waiting; the floor of 0 keeps that
            // from becoming a negative array size.
            QByteArray message(int(std::max<qint64>(udp.pendingDatagramSize(), 0)), '\0');
            const qint64 got = udp.readDatagram(message.data(), message.size(), &from, &fromPort);
            if (got < 0)
                continue;
            message.truncate(got);
            // The sender is captured by value because a delayed reply runs after this loop has
            // moved on.
            handle(message, false, from, [this, from, fromPort](const QByteArray &out) {
                if (behaviour == Behaviour::FromOtherAddress) {
                    // The short-lived socket takes a free port, so the source port differs as well
                    // as the address. If the bind fails, nothing is sent.
                    QUdpSocket other;
                    if (other.bind(QHostAddress(otherAddress), 0))
                        other.writeDatagram(out, from, fromPort);
                    return;
                }
                udp.writeDatagram(out, from, fromPort);
            });
        }
    }

    void acceptTcp() {
        while (QTcpSocket *connection = tcp.nextPendingConnection()) {
            connection->setParent(owner);
            // TCP may split or join messages, so each connection keeps its unread bytes here
            // between signals.
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(connection, &QTcpSocket::disconnected, connection, &QObject::deleteLater);
            QObject::connect(connection, &QTcpSocket::readyRead, owner, [this, connection, buffer] {
                buffer->append(connection->readAll());
                while (buffer->size() >= 2) {
                    const int length = (quint8((*buffer)[0]) << 8) | quint8((*buffer)[1]);
                    // A prefix of 0x00, 0x1d announces 29 bytes, so 31 must have arrived; until
                    // then the bytes wait for the next readyRead.
                    if (buffer->size() < 2 + length)
                        break;
                    const QByteArray message = buffer->mid(2, length);
                    buffer->remove(0, 2 + length);
                    // A delayed reply can come after the client has left and deleteLater has
                    // removed the socket, which the guard then shows as null.
                    QPointer<QTcpSocket> guarded(connection);
                    handle(message, true, connection->peerAddress(), [guarded](const QByteArray &out) {
                        if (!guarded || guarded->state() != QAbstractSocket::ConnectedState)
                            return;
                        QByteArray framed;
                        put16(framed, quint16(std::min<qsizetype>(out.size(), 0xffff)));
                        framed.append(out.left(0xffff));
                        guarded->write(framed);
                    });
                }
            });
        }
    }
};

FakeNameServer::FakeNameServer(Role role, QObject *parent) : QObject(parent), m_state(std::make_unique<State>(role)) {
    m_state->owner = this;
    connect(&m_state->udp, &QUdpSocket::readyRead, this, [this] { m_state->readUdp(); });
    connect(&m_state->tcp, &QTcpServer::newConnection, this, [this] { m_state->acceptTcp(); });
}

FakeNameServer::~FakeNameServer() = default;

bool FakeNameServer::listen(const QString &address, quint16 port) {
    const QHostAddress host(address);
    // With port 0 the UDP port is chosen first and TCP takes the same; a few tries should it be taken.
    for (int attempt = 0; attempt < 20; ++attempt) {
        if (!m_state->udp.bind(host, port))
            return false;
        // TCP has to take the port that UDP was given. If port 0 gave UDP 40001 and TCP finds it
        // taken, UDP is closed and the next round draws another; a fixed port gets one try.
        if (m_state->tcp.listen(host, m_state->udp.localPort()))
            return true;
        m_state->udp.close();
        if (port != 0)
            return false;
    }
    return false;
}

QString FakeNameServer::address() const {
    return m_state->udp.localAddress().toString();
}

quint16 FakeNameServer::port() const {
    return m_state->udp.localPort();
}

void FakeNameServer::setZone(const QString &zone) {
    m_state->zone = zone;
}

void FakeNameServer::setRecords(const QString &name, RecordType type, const QStringList &values, quint32 ttl) {
    // The lookup creates an entry for an unknown name, and the removal below also clears that one
    // away. Once its last type is gone, a name answers NXDOMAIN again.
    auto &records = m_state->table[key(name)];
    if (values.isEmpty()) {
        records.remove(wireType(type));
        if (records.isEmpty())
            m_state->table.remove(key(name));
        return;
    }
    records.insert(wireType(type), {values, ttl});
}

// Both values are replaced together, so a call without a delay sets it back to zero. Answers
// already scheduled keep their time.
void FakeNameServer::setBehaviour(Behaviour behaviour, std::chrono::milliseconds delay) {
    m_state->behaviour = behaviour;
    m_state->delay = delay;
}

void FakeNameServer::setOtherAddress(const QString &address) {
    m_state->otherAddress = address;
}

QList<FakeNameServer::Question> FakeNameServer::questions() const {
    return m_state->questions;
}

void FakeNameServer::clearQuestions() {
    m_state->questions.clear();
}

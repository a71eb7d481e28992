#pragma once

#include "DnsClient.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

// A name server on a loopback address, over UDP and TCP on the same port, answering from a table of records.
// In the recursive role it plays a caching resolver (RA set, AA never); in the authoritative role it plays a
// zone's own server (AA set for names under its zone, REFUSED for others). Hostile behaviours answer wrongly
// in one way each. Several fakes of one test share a port on different loopback addresses (127.0.0.1,
// 127.0.0.2, ...), since the program asks the zone's servers on its resolver's port.
class FakeNameServer : public QObject {
    Q_OBJECT
public:
    enum class Role { Recursive, Authoritative };
    enum class Behaviour {
        Answer,           // the records, as a server does
        Silent,           // reads every question, answers none
        Delay,            // answers after the delay
        Truncate,         // over UDP the TC flag and no records; over TCP the whole answer
        WrongId,          // the answer with another id
        WrongName,        // the answer to another name
        WrongType,        // the question's type changed in the answer
        WrongClass,       // class CH instead of IN
        FromOtherAddress, // the answer sent from another loopback address (otherAddress)
        CompressionLoop,  // a record whose name points at itself
        LongName,         // an NS or owner name of more than 255 bytes through compression pointers
        Oversized,        // a UDP datagram of about 4000 bytes, no TC; over TCP a 60000-byte answer
        NotAuthoritative, // the authoritative role answers without the AA flag (a cache posing as the zone)
        Refuse,           // REFUSED
        ServerFailure,    // SERVFAIL
        Garbage,          // a few random bytes after the question's id
    };
    struct Question {
        QString name;
        brimora::dns::RecordType type = brimora::dns::RecordType::A;
        bool recursionDesired = false; // the RD flag of the question
        bool overTcp = false;
        QString from; // the asking address
    };

    explicit FakeNameServer(Role role, QObject *parent = nullptr);
    ~FakeNameServer() override;

    // UDP and TCP on the address and port (0: a free one, the same for both).
    bool listen(const QString &address = QStringLiteral("127.0.0.1"), quint16 port = 0);
    QString address() const;
    quint16 port() const;
    brimora::dns::Server server() const { return {address(), port()}; }

    // The authoritative role answers for this zone and the names under it.
    void setZone(const QString &zone);
    // Replaces the records of the name and type; an empty list removes them. Values: numeric addresses for
    // A/AAAA, host names for NS.
    void setRecords(const QString &name, brimora::dns::RecordType type, const QStringList &values,
                    quint32 ttl = 300);
    void setBehaviour(Behaviour behaviour, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // Where FromOtherAddress sends from (default 127.0.0.99).
    void setOtherAddress(const QString &address);

    // Every question as it arrived, oldest first.
    QList<Question> questions() const;
    void clearQuestions();

Q_SIGNALS:
    void questionArrived(const FakeNameServer::Question &question);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

/*
 * Checks whether a zone's own name servers give the expected address for a host name. A Run asks
 * the resolver for NS records of the host and its parents, then for the servers' IPv4 addresses,
 * and then puts the A or AAAA question to those servers directly. Callbacks store each answer in
 * its slot and move the run on; the stage and the finished flag turn late ones away. Results go
 * out through finish(), which queues the call to the caller's function. NameCheck holds one run at
 * a time, and a new check() or cancel() drops it.
 */
#include "NameCheck.h"

#include <malloc.h>

#include <QTimer>

#include <arpa/inet.h>

#include <algorithm>
#include <vector>

namespace brimora {

using dns::Answer;
using dns::DnsClient;
using dns::RecordType;

namespace {

constexpr qsizetype MaxNameServers = 4;
constexpr qsizetype MaxServerAddresses = 4;

const QString NoSetup = QStringLiteral("keine Namensauflösung eingerichtet");
const QString NoSystemResolver = QStringLiteral("kein Namensserver in /etc/resolv.conf");
const QString ResolverSilent = QStringLiteral("der Namensserver des Rechners antwortet nicht");

// Why the resolver gave no usable answer, in the client's words where it gave some.
QString resolverFailure(const QList<std::optional<Answer>> &answers) {
    for (const std::optional<Answer> &answer : answers) {
        if (answer && !answer->reason.isEmpty())
            return answer->reason.left(1).toLower() + answer->reason.mid(1);
    }
    return ResolverSilent;
}

// A reply that the name is unknown counts too: the server did reply, which separates a missing
// zone from a silent resolver in the reasons given.
bool answered(const Answer &answer) {
    return answer.outcome == Answer::Outcome::Records || answer.outcome == Answer::Outcome::NameUnknown;
}

// The address's bytes (4 for IPv4, 16 for IPv6) when the text is a numeric address of the family, so that
// differently written IPv6 addresses compare equal; empty otherwise (inet_pton refuses blanks and names).
QByteArray addressBytes(const QString &text, int family) {
    // in6_addr has room for both families; an IPv4 address fills only its first 4 bytes. ::1 and
    // 0:0:0:0:0:0:0:1 give the same 16 bytes.
    in6_addr address{};
    if (inet_pton(family, text.toLatin1().constData(), &address) != 1)
        return QByteArray();
    return QByteArray(reinterpret_cast<const char *>(&address), family == AF_INET ? 4 : 16);
}

// A numeric IPv4 or IPv6 address as inet_ntop writes it; empty for anything else.
QString numeric(const QString &text) {
    const QByteArray bytes = text.toLatin1();
    in6_addr address{};
    char written[INET6_ADDRSTRLEN] = {};
    for (const int family : {AF_INET, AF_INET6}) {
        if (inet_pton(family, bytes.constData(), &address) == 1 &&
            inet_ntop(family, &address, written, sizeof written) != nullptr)
            return QString::fromLatin1(written);
    }
    return QString();
}

QString serverText(const dns::Server &server) {
    return (server.address.contains(u':') ? u'[' + server.address + u']' : server.address) + u':' +
           QString::number(server.port);
}

} // namespace

NameServerSetup NameServerSetup::fromEnvironment() {
    NameServerSetup setup;
    const QString value = qEnvironmentVariable("BRIMORA_TEST_RESOLVER").trimmed();
    if (value == u"off") {
        setup.off = true;
        return setup;
    }
    // With [::1]:5353 the last colon parts the port 5353 from [::1], and the brackets then come
    // off. With ::1:53 the address part would be ::1 without brackets, so the value is ignored.
    const qsizetype colon = value.lastIndexOf(u':');
    if (colon <= 0)
        return setup;
    QString address = value.left(colon);
    if (address.startsWith(u'[') && address.endsWith(u']'))
        address = address.mid(1, address.size() - 2);
    else if (address.contains(u':'))
        return setup; // IPv6 only in brackets
    bool portRead = false;
    const uint port = value.mid(colon + 1).toUInt(&portRead);
    const QString server = numeric(address);
    // The range is checked before the cast to quint16, where 65589 would turn into 53. An unusable
    // value leaves the setup as it was constructed, without a resolver of its own.
    if (!portRead || port == 0 || port > 65535 || server.isEmpty())
        return setup;
    setup.resolver = dns::Server{server, quint16(port)};
    return setup;
}

// One check under way: the zone walk, the servers' addresses, then the direct questions.
struct NameCheck::Run {
    enum class Stage { Zone, Servers, Host };

    NameCheck &owner;
    // Tells a queued result which run it belongs to, since a new run may have replaced this one by
    // then.
    quint64 serial = 0;
    QString host;
    QByteArray expected; // 4 bytes: the host's A record is asked; 16: its AAAA record
    int family = AF_INET;
    RecordType hostType = RecordType::A;
    Checked done;
    quint16 zonePort = 53;
    dns::Limits limits;
    std::unique_ptr<DnsClient> resolver;
    std::vector<std::unique_ptr<DnsClient>> direct;
    QTimer deadline;
    bool finished = false;
    Stage stage = Stage::Zone;

    QStringList candidates; // the host and its parents, longest first
    QList<std::optional<Answer>> zoneAnswers;
    QString zone;
    QStringList nameServers;
    QList<std::optional<Answer>> serverAnswers;
    QStringList asked;
    QList<std::optional<Answer>> hostAnswers;

    explicit Run(NameCheck &owner) : owner(owner) {}

    void fail(const QString &reason) {
        owner.finish(*this, {NameCheckResult::Kind::NotCheckable, {}, {}, reason, asked});
    }

    void start(const QList<dns::Server> &servers) {
        resolver = std::make_unique<DnsClient>(servers, DnsClient::Mode::Recursive, limits);
        // Never above two labels: a top-level domain's servers hold no host records.
        QStringList labels = host.split(u'.');
        // For a.b.c this yields a.b.c and b.c.
        while (labels.size() >= 2) {
            candidates.append(labels.join(u'.'));
            labels.removeFirst();
        }
        // The slots exist before the first question, so a callback can store by index and an open
        // question reads as empty.
        zoneAnswers.resize(candidates.size());
        for (qsizetype i = 0; i < candidates.size(); ++i) {
            resolver->ask(candidates.at(i), RecordType::NS, [this, i](const Answer &answer) {
                if (finished || stage != Stage::Zone)
                    return;
                zoneAnswers[i] = answer;
                zoneAnswered();
            });
        }
    }

    void zoneAnswered() {
        // The longest name with NS records, once every longer one has answered without.
        for (qsizetype i = 0; i < candidates.size(); ++i) {
            // A longer name is still open and could turn out to be a zone of its own, so a shorter
            // one with NS records must wait.
            if (!zoneAnswers.at(i))
                return;
            const Answer &answer = *zoneAnswers.at(i);
            if (answer.outcome == Answer::Outcome::Records && !answer.nameServers.isEmpty()) {
                zone = candidates.at(i);
                nameServers = answer.nameServers.mid(0, MaxNameServers);
                return askServerAddresses();
            }
        }
        const bool anyAnswer = std::any_of(zoneAnswers.cbegin(), zoneAnswers.cend(),
                                           [](const std::optional<Answer> &answer) { return answered(*answer); });
        fail(anyAnswer ? QStringLiteral("die Zone von „%1“ ist nicht zu finden").arg(host)
                       : resolverFailure(zoneAnswers));
    }

    void askServerAddresses() {
        // From here on, zone answers for shorter names still under way are dropped by their
        // callbacks.
        stage = Stage::Servers;
        serverAnswers.resize(nameServers.size());
        for (qsizetype i = 0; i < nameServers.size(); ++i) {
            resolver->ask(nameServers.at(i), RecordType::A, [this, i](const Answer &answer) {
                if (finished || stage != Stage::Servers)
                    return;
                serverAnswers[i] = answer;
                if (std::all_of(serverAnswers.cbegin(), serverAnswers.cend(),
                                [](const std::optional<Answer> &one) { return one.has_value(); }))
                    askZoneServers();
            });
        }
    }

    void askZoneServers() {
        QStringList addresses;
        for (const std::optional<Answer> &answer : std::as_const(serverAnswers)) {
            for (const QString &address : answer->addresses) {
                // Name servers may share an address, and each address is asked once. The first
                // MaxServerAddresses in name server order are kept.
                if (addresses.size() < MaxServerAddresses && !addresses.contains(address))
                    addresses.append(address);
            }
        }
        if (addresses.isEmpty()) {
            const bool anyAnswer = std::any_of(serverAnswers.cbegin(), serverAnswers.cend(),
                                               [](const std::optional<Answer> &answer) { return answered(*answer); });
            return fail(anyAnswer ? QStringLiteral("die Namensserver der Zone „%1“ haben keine IPv4-Adresse").arg(zone)
                                  : resolverFailure(serverAnswers));
        }
        stage = Stage::Host;
        hostAnswers.resize(addresses.size());
        for (qsizetype i = 0; i < addresses.size(); ++i) {
            const dns::Server server{addresses.at(i), zonePort};
            asked.append(serverText(server));
            // One client per server, so that each gives its own answer and a disagreement shows in
            // verdict().
            direct.push_back(std::make_unique<DnsClient>(QList{server}, DnsClient::Mode::Direct, limits));
            direct.back()->ask(host, hostType, [this, i](const Answer &answer) {
                if (finished)
                    return;
                hostAnswers[i] = answer;
                if (std::all_of(hostAnswers.cbegin(), hostAnswers.cend(),
                                [](const std::optional<Answer> &one) { return one.has_value(); }))
                    owner.finish(*this, verdict());
            });
        }
    }

    // What the authoritative answers so far say; a cache's answer, silence or a broken answer counts for
    // nothing.
    NameCheckResult verdict() const {
        // Example: one server replies with the expected address and TTL 300, another with an old
        // one and TTL 60. Both addresses are listed, the kind is Differs and the ttl 60 seconds.
        // Matches needs the expected address from each authoritative server that answered.
        NameCheckResult result;
        result.askedServers = asked;
        bool anyReply = false;
        bool anyAuthoritative = false;
        bool allHold = true;
        std::optional<std::chrono::seconds> ttl;
        for (const std::optional<Answer> &answer : hostAnswers) {
            if (!answer || !answered(*answer))
                continue;
            anyReply = true;
            if (!answer->authoritative)
                continue;
            anyAuthoritative = true;
            // Extra addresses beside the expected one do no harm, but an authoritative reply with
            // none, such as an unknown name, leaves this false and gives Differs.
            bool holds = false;
            for (const QString &address : answer->addresses) {
                holds = holds || addressBytes(address, family) == expected;
                if (!result.addresses.contains(address))
                    result.addresses.append(address);
            }
            allHold = allHold && holds;
            if (!answer->addresses.isEmpty())
                ttl = std::min(ttl.value_or(answer->ttl), answer->ttl);
        }
        if (!anyAuthoritative) {
            result.addresses.clear();
            result.reason = anyReply
                                ? QStringLiteral("die Namensserver der Zone „%1“ antworten nicht maßgeblich").arg(zone)
                                : QStringLiteral("die Namensserver der Zone „%1“ antworten nicht").arg(zone);
            return result;
        }
        result.kind = allHold ? NameCheckResult::Kind::Matches : NameCheckResult::Kind::Differs;
        result.ttl = ttl.value_or(std::chrono::seconds(0));
        return result;
    }

    void deadlinePassed() {
        // In the last stage the answers received so far are enough for a verdict; before it no
        // server of the zone has been asked about the host.
        if (stage == Stage::Host)
            return owner.finish(*this, verdict());
        fail(QStringLiteral("die Prüfung brauchte länger als %1 Sekunden")
                 .arg(std::chrono::duration_cast<std::chrono::seconds>(deadline.intervalAsDuration()).count()));
    }
};

NameCheck::NameCheck(const NameServerSetup &setup, QObject *parent)
    : NameCheck(setup, dns::Limits(), Deadline, parent) {}

NameCheck::NameCheck(const NameServerSetup &setup, const dns::Limits &limits, std::chrono::milliseconds deadline,
                     QObject *parent)
    : QObject(parent), m_setup(setup), m_limits(limits), m_deadline(deadline) {}

// The run's clients drop their questions without waiting.
NameCheck::~NameCheck() = default;

// Starts a check and drops one still running, whose done is then not called. Input that cannot be
// checked is reported through done as well, and like any result only after this function has
// returned.
void NameCheck::check(const QString &host, const QString &expectedAddress, Checked done) {
    m_run = std::make_unique<Run>(*this);
    Run &run = *m_run;
    run.serial = ++m_runs;
    run.done = std::move(done);
    run.limits = m_limits;
    // Host.Example. with its closing dot becomes host.example; a dot left in place would produce
    // an empty last label and be refused below.
    run.host = host.trimmed().toLower();
    if (run.host.endsWith(u'.'))
        run.host.chop(1);

    if (m_setup.off)
        return run.fail(NoSetup);
    const QStringList labels = run.host.split(u'.');
    // 63 characters per label and 253 per name are the DNS limits. An empty host splits into one
    // empty label and so fails here too.
    const bool labelsFit = std::all_of(labels.cbegin(), labels.cend(),
                                       [](const QString &label) { return !label.isEmpty() && label.size() <= 63; });
    if (!labelsFit || run.host.size() > 253)
        return run.fail(QStringLiteral("„%1“ ist kein gültiger Hostname").arg(host));
    if (labels.size() < 2)
        return run.fail(QStringLiteral("„%1“ ist kein vollständiger Hostname").arg(host));
    const QString expected = expectedAddress.trimmed();
    // IPv4 is tried first, matching the A record preset in Run; only when that fails is the text
    // taken as IPv6 and the AAAA record asked for.
    run.expected = addressBytes(expected, AF_INET);
    if (run.expected.isEmpty()) {
        run.family = AF_INET6;
        run.hostType = RecordType::AAAA;
        run.expected = addressBytes(expected, AF_INET6);
    }
    if (run.expected.isEmpty())
        return run.fail(QStringLiteral("„%1“ ist keine IPv4- oder IPv6-Adresse").arg(expectedAddress));
    QList<dns::Server> servers;
    if (m_setup.resolver) {
        servers.append(*m_setup.resolver);
        run.zonePort = m_setup.resolver->port;
    } else {
        servers = DnsClient::systemServers();
        if (servers.isEmpty())
            return run.fail(NoSystemResolver);
    }
    run.deadline.setSingleShot(true);
    run.deadline.setInterval(m_deadline);
    // The timer belongs to the run and is the connection's context, so the captured reference is
    // not used after the run is gone.
    connect(&run.deadline, &QTimer::timeout, &run.deadline, [&run] { run.deadlinePassed(); });
    run.deadline.start();
    run.start(servers);
}

// done is not called; a result already queued finds no run and is dropped.
void NameCheck::cancel() {
    m_run.reset();
}

void NameCheck::finish(Run &run, NameCheckResult result) {
    if (run.finished)
        return;
    run.finished = true;
    run.deadline.stop();
    // Queued: never from within check(), and the run's clients are destroyed outside their own callbacks.
    QMetaObject::invokeMethod(
        this,
        [this, serial = run.serial, result = std::move(result)] {
            // The run may have been cancelled or replaced while the result waited in the queue.
            if (!m_run || m_run->serial != serial)
                return;
            // done is moved out and the run destroyed before the call, so done may itself start
            // the next check().
            const Checked done = std::move(m_run->done);
            m_run.reset();
            // Each resolver channel takes tens of kilobytes of tables; freed, they would stay in the heap's
            // dirty pages for the rest of the run.
            ::malloc_trim(0);
            done(result);
        },
        Qt::QueuedConnection);
}

} // namespace brimora

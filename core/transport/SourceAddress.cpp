/*
 * Reads the machine's addresses and default routes from the Linux kernel over a netlink socket and
 * picks from them the IPv6 address to send from. readAddresses() builds the snapshot: readOnce()
 * sends four dump requests one after another, dump() reads each answer to its end, and
 * addressFrom() or defaultRoutesFrom() turns the messages into entries. One Budget covers all of
 * it, so a retry gets no fresh time, messages or bytes. chooseIpv6Source() and hasGlobalIpv4()
 * then work on the snapshot alone and ask the kernel nothing.
 */
#include "SourceAddress.h"

#include <QHash>

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace brimora::net {

namespace {

using Clock = std::chrono::steady_clock;

// Owns one descriptor and closes it on every return path of readAddresses(). A negative value, as
// from a failed socket(), is held but not closed.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same number twice, and by then it could belong to another open file.
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Interrupted is worth another attempt; Failed ends the whole read.
enum class DumpResult { Done, Interrupted, Failed };

// Budget shared by all dumps of one read.
struct Budget {
    Clock::time_point deadline;
    // Counts the messages that carry the current sequence number, the closing NLMSG_DONE included;
    // a limit of N lets N of them through.
    int messagesLeft;
    qsizetype bytesLeft;
};

// An index without a name is cached as an empty string too, so each index is looked up at most
// once per cache. The name is for display; choosing goes by the index.
QString interfaceName(int index, QHash<int, QString> &cache) {
    const auto found = cache.constFind(index);
    if (found != cache.constEnd())
        return *found;
    char name[IF_NAMESIZE] = {};
    QString text;
    if (index > 0 && ::if_indextoname(static_cast<unsigned>(index), name))
        text = QString::fromLocal8Bit(name);
    cache.insert(index, text);
    return text;
}

QString numeric(int family, const void *raw) {
    char text[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(family, raw, text, sizeof text))
        return {};
    return QString::fromLatin1(text);
}

// Walks the attributes after a fixed header of headerSize bytes in one message.
template <typename Visit> void forEachAttribute(const nlmsghdr *message, size_t headerSize, Visit visit) {
    // The attributes begin after the aligned header: 16 bytes of nlmsghdr plus 8 of ifaddrmsg give
    // 24, plus 12 of rtmsg 28. A shorter message must leave here, since the unsigned subtraction
    // below would wrap.
    const size_t start = NLMSG_SPACE(headerSize);
    if (message->nlmsg_len < start)
        return;
    auto *attribute = reinterpret_cast<const rtattr *>(reinterpret_cast<const char *>(message) + start);
    int left = static_cast<int>(message->nlmsg_len - start);
    for (; RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left))
        visit(attribute);
}

// Turns one RTM_NEWADDR message into an entry that holds copies only, because the receive buffer
// is overwritten by the next datagram. Returns nothing for other families and for messages without
// a readable address.
std::optional<InterfaceAddress> addressFrom(const nlmsghdr *message, QHash<int, QString> &names) {
    if (message->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
        return std::nullopt;
    const auto *header = static_cast<const ifaddrmsg *>(NLMSG_DATA(message));
    if (header->ifa_family != AF_INET && header->ifa_family != AF_INET6)
        return std::nullopt;
    const size_t addressSize = header->ifa_family == AF_INET ? 4 : 16;
    InterfaceAddress address;
    address.family = header->ifa_family;
    address.interfaceIndex = static_cast<int>(header->ifa_index);
    address.prefixLength = header->ifa_prefixlen;
    address.flags = header->ifa_flags;
    address.scope = header->ifa_scope;
    const void *local = nullptr;
    const void *peerOrLocal = nullptr;
    forEachAttribute(message, sizeof(ifaddrmsg), [&](const rtattr *attribute) {
        const size_t size = RTA_PAYLOAD(attribute);
        switch (attribute->rta_type) {
        case IFA_LOCAL:
            // An IPv4 address must be exactly 4 bytes and an IPv6 address 16, as inet_ntop() reads
            // that many without knowing the attribute's size.
            if (size == addressSize)
                local = RTA_DATA(attribute);
            break;
        case IFA_ADDRESS:
            if (size == addressSize)
                peerOrLocal = RTA_DATA(attribute);
            break;
        case IFA_FLAGS:
            // ifa_flags holds only the low 8 bits; mngtmpaddr, noprefixroute and later ones are only here.
            if (size >= sizeof(quint32))
                std::memcpy(&address.flags, RTA_DATA(attribute), sizeof(quint32));
            break;
        case IFA_CACHEINFO:
            if (size >= sizeof(ifa_cacheinfo)) {
                ifa_cacheinfo info;
                // Copied out rather than read through a cast pointer, because attributes are
                // aligned to 4 bytes only and may be longer than the struct known here.
                std::memcpy(&info, RTA_DATA(attribute), sizeof info);
                address.preferredSeconds = info.ifa_prefered;
                address.validSeconds = info.ifa_valid;
            }
            break;
        default:
            break;
        }
    });
    // On point-to-point links IFA_ADDRESS is the peer's and IFA_LOCAL ours.
    const void *raw = local ? local : peerOrLocal;
    if (!raw)
        return std::nullopt;
    address.address = numeric(address.family, raw);
    if (address.address.isEmpty())
        return std::nullopt;
    address.interfaceName = interfaceName(address.interfaceIndex, names);
    return address;
}

// Default routes of the main table; a multipath route gives one entry per next hop.
void defaultRoutesFrom(const nlmsghdr *message, QList<DefaultRoute> &out) {
    if (message->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
        return;
    const auto *header = static_cast<const rtmsg *>(NLMSG_DATA(message));
    // A destination length of 0 is what makes a route a default route. Other route types, such as
    // unreachable ones, name no way out.
    if ((header->rtm_family != AF_INET && header->rtm_family != AF_INET6) || header->rtm_dst_len != 0 ||
        header->rtm_type != RTN_UNICAST)
        return;
    // The header's field has 8 bits; RTA_TABLE, when present, carries the full number and replaces
    // it. The table can therefore be judged only after the walk.
    quint32 table = header->rtm_table;
    // A route without RTA_PRIORITY keeps metric 0 and so ranks before those with a higher one.
    quint32 metric = 0;
    int outputInterface = 0;
    QList<int> hops;
    forEachAttribute(message, sizeof(rtmsg), [&](const rtattr *attribute) {
        const size_t size = RTA_PAYLOAD(attribute);
        switch (attribute->rta_type) {
        case RTA_TABLE:
            if (size >= sizeof(quint32))
                std::memcpy(&table, RTA_DATA(attribute), sizeof(quint32));
            break;
        case RTA_PRIORITY:
            if (size >= sizeof(quint32))
                std::memcpy(&metric, RTA_DATA(attribute), sizeof(quint32));
            break;
        case RTA_OIF:
            if (size >= sizeof(int))
                std::memcpy(&outputInterface, RTA_DATA(attribute), sizeof(int));
            break;
        case RTA_MULTIPATH: {
            const auto *data = static_cast<const char *>(RTA_DATA(attribute));
            size_t offset = 0;
            // Offset never exceeds size, so the unsigned difference cannot wrap. Two hops of 16
            // bytes in a 32-byte attribute move it from 0 to 16 to 32, where the difference is 0
            // and the loop ends.
            while (size - offset >= sizeof(rtnexthop)) {
                rtnexthop hop;
                std::memcpy(&hop, data + offset, sizeof hop);
                // A length below the struct's own size could leave the offset standing still and
                // loop forever; one beyond the rest would point outside the attribute.
                if (hop.rtnh_len < sizeof(rtnexthop) || hop.rtnh_len > size - offset)
                    break;
                hops.append(hop.rtnh_ifindex);
                // Alignment can round the last hop's length up past the end of the attribute, so
                // the step is capped at what is left.
                offset += std::min<size_t>(RTNH_ALIGN(hop.rtnh_len), size - offset);
            }
            break;
        }
        default:
            break;
        }
    });
    if (table != RT_TABLE_MAIN)
        return;
    if (outputInterface > 0)
        hops.prepend(outputInterface);
    for (const int index : std::as_const(hops)) {
        if (index > 0)
            out.append(DefaultRoute{header->rtm_family, index, metric});
    }
}

// Waits for the next datagram until the deadline; false when none came in time or on an error.
bool waitReadable(int fd, Clock::time_point deadline) {
    for (;;) {
        // The cast drops fractions: with 2.7 ms left this gives 2, and the added 1 makes poll()
        // wait 3 ms rather than wake early. With less than 1 ms left the wait counts as over.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left.count()) + 1);
        if (ready > 0)
            return (entry.revents & POLLIN) != 0;
        if (ready == 0)
            return false;
        // A signal cut the wait short; the next round computes the remaining time anew, so
        // repeated signals do not extend the deadline.
        if (errno != EINTR)
            return false;
    }
}

// One dump request and its answer, read to NLMSG_DONE within the budget.
// Each message of the answer's type (RTM_NEWADDR, RTM_NEWROUTE) goes to each().
template <typename Header, typename Each>
DumpResult dump(int fd, quint32 sequence, quint16 type, quint16 answerType, const Header &requestHeader, Budget &budget,
                std::vector<char> &buffer, Each each) {
    // Header and body lie back to back as netlink expects, 16 bytes of nlmsghdr first. Value
    // initialisation leaves the fields not set here at zero.
    struct {
        nlmsghdr message;
        Header header;
    } request{};
    request.message.nlmsg_len = NLMSG_LENGTH(sizeof(Header));
    request.message.nlmsg_type = type;
    request.message.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.message.nlmsg_seq = sequence;
    request.header = requestHeader;
    // The port id stays 0, which addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, request.message.nlmsg_len, 0, reinterpret_cast<const sockaddr *>(&kernel),
                 sizeof kernel) < 0)
        return DumpResult::Failed;

    bool interrupted = false;
    for (;;) {
        if (!waitReadable(fd, budget.deadline))
            return DumpResult::Failed;
        sockaddr_nl from{};
        iovec slice{buffer.data(), buffer.size()};
        msghdr header{};
        header.msg_name = &from;
        header.msg_namelen = sizeof from;
        header.msg_iov = &slice;
        header.msg_iovlen = 1;
        // MSG_DONTWAIT keeps the call from blocking past the deadline if the datagram is gone
        // after poll(); EAGAIN then leads back to the timed wait.
        const ssize_t got = ::recvmsg(fd, &header, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return DumpResult::Failed;
        }
        if ((header.msg_flags & MSG_TRUNC) != 0)
            return DumpResult::Failed;
        if (from.nl_pid != 0) // not from the kernel
            continue;
        budget.bytesLeft -= got;
        if (budget.bytesLeft < 0)
            return DumpResult::Failed;
        int left = static_cast<int>(got);
        for (auto *message = reinterpret_cast<const nlmsghdr *>(buffer.data()); NLMSG_OK(message, left);
             message = NLMSG_NEXT(message, left)) {
            // Belongs to another request on this socket. Its bytes are already charged to the
            // budget, but it does not count as a message.
            if (message->nlmsg_seq != sequence)
                continue;
            if (--budget.messagesLeft < 0)
                return DumpResult::Failed;
            // Only noted, and reading goes on to NLMSG_DONE, so that the rest of this answer does
            // not remain queued on the socket.
            if ((message->nlmsg_flags & NLM_F_DUMP_INTR) != 0)
                interrupted = true;
            if (message->nlmsg_type == NLMSG_DONE) {
                // A dump the kernel could not finish ends with a negative error number here.
                int error = 0;
                if (message->nlmsg_len >= NLMSG_LENGTH(sizeof error))
                    std::memcpy(&error, NLMSG_DATA(message), sizeof error);
                if (error < 0)
                    return DumpResult::Failed;
                return interrupted ? DumpResult::Interrupted : DumpResult::Done;
            }
            // The request asks for no acknowledgement, so this type means that the kernel refused
            // it.
            if (message->nlmsg_type == NLMSG_ERROR)
                return DumpResult::Failed;
            // The message points into the shared buffer and is valid only during this call; each()
            // must copy what it keeps.
            if (message->nlmsg_type == answerType)
                each(message);
        }
    }
}

// The four dumps; Interrupted when the kernel's tables changed meanwhile and the dump may be inconsistent.
DumpResult readOnce(int fd, quint32 &sequence, Budget &budget, std::vector<char> &buffer, Snapshot &snapshot) {
    // Lives for one attempt, so a retry also looks up the interface names again.
    QHash<int, QString> names;
    for (const int family : {AF_INET, AF_INET6}) {
        ifaddrmsg header{};
        header.ifa_family = static_cast<unsigned char>(family);
        const DumpResult result =
            dump(fd, ++sequence, RTM_GETADDR, RTM_NEWADDR, header, budget, buffer, [&](const nlmsghdr *message) {
                if (auto address = addressFrom(message, names))
                    snapshot.addresses.append(std::move(*address));
            });
        // The first dump that is not Done ends the attempt and leaves the snapshot partly filled;
        // the caller must discard it.
        if (result != DumpResult::Done)
            return result;
    }
    for (const int family : {AF_INET, AF_INET6}) {
        rtmsg header{};
        header.rtm_family = static_cast<unsigned char>(family);
        header.rtm_table = RT_TABLE_MAIN;
        const DumpResult result =
            dump(fd, ++sequence, RTM_GETROUTE, RTM_NEWROUTE, header, budget, buffer,
                 [&](const nlmsghdr *message) { defaultRoutesFrom(message, snapshot.routes.defaults); });
        if (result != DumpResult::Done)
            return result;
    }
    return DumpResult::Done;
}

using Bytes16 = std::array<unsigned char, 16>;

// Goes back from text to bytes in network order, which isGlobalIpv6() tests by prefix and better()
// compares.
std::optional<Bytes16> ipv6Bytes(const QString &text) {
    Bytes16 bytes{};
    if (::inet_pton(AF_INET6, text.toLatin1().constData(), bytes.data()) != 1)
        return std::nullopt;
    return bytes;
}

// Reaches beyond the site: not unspecified, loopback, link-local (fe80::/10), unique-local (fc00::/7),
// IPv4-mapped or multicast. 2001:db8::/32 counts as global on purpose (the tests use it).
bool isGlobalIpv6(const Bytes16 &bytes) {
    static constexpr Bytes16 unspecified{};
    static constexpr Bytes16 loopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (bytes == unspecified || bytes == loopback)
        return false;
    // The mask keeps the top two bits of the second byte, so fe80 to febf match and fec0 does not.
    if (bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80)
        return false;
    // Ignoring the lowest bit covers both fc and fd: 0xfd & 0xfe is 0xfc.
    if ((bytes[0] & 0xfe) == 0xfc)
        return false;
    if (bytes[0] == 0xff)
        return false;
    static constexpr std::array<unsigned char, 12> mappedPrefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (std::equal(mappedPrefix.begin(), mappedPrefix.end(), bytes.begin()))
        return false;
    return true;
}

// Points into the snapshot's address list, so it must not outlive the snapshot or a change to that
// list.
struct Candidate {
    const InterfaceAddress *address;
    Bytes16 bytes;
};

// Longest preferred lifetime first (infinite is the largest value), then not mngtmpaddr, then the lowest.
bool better(const Candidate &a, const Candidate &b) {
    if (a.address->preferredSeconds != b.address->preferredSeconds)
        return a.address->preferredSeconds > b.address->preferredSeconds;
    const bool aManaged = (a.address->flags & IFA_F_MANAGETEMPADDR) != 0;
    const bool bManaged = (b.address->flags & IFA_F_MANAGETEMPADDR) != 0;
    if (aManaged != bManaged)
        return !aManaged;
    // Byte order decides last, which makes the choice independent of the order in which the kernel
    // lists the addresses.
    return a.bytes < b.bytes;
}

} // namespace

// Returns a complete, uninterrupted snapshot or nothing: on a socket error, a spent budget or
// three interrupted attempts.
std::optional<Snapshot> readAddresses(const ReadLimits &limits) {
    const Fd socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (socket.get() < 0)
        return std::nullopt;
    // With port id 0 the kernel assigns the socket a free one.
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(socket.get(), reinterpret_cast<const sockaddr *>(&local), sizeof local) < 0)
        return std::nullopt;
    Budget budget{Clock::now() + limits.timeout, limits.maxMessages, limits.maxBytes};
    // Only a starting value; readOnce() raises it before every dump, so answers to different
    // dumps, retries included, can be told apart.
    quint32 sequence = static_cast<quint32>(Clock::now().time_since_epoch().count());
    // Large enough for any one datagram of an address or route dump (the kernel fills at most 32 KiB); a cut
    // datagram fails the read.
    std::vector<char> buffer(32768);
    // A change during a dump marks it interrupted; a fresh read then sees the tables after the change.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // New for each attempt, so entries from an interrupted dump do not mix with those of the
        // next.
        Snapshot snapshot;
        switch (readOnce(socket.get(), sequence, budget, buffer, snapshot)) {
        case DumpResult::Done:
            return snapshot;
        case DumpResult::Failed:
            return std::nullopt;
        case DumpResult::Interrupted:
            // Leaves the switch only; the loop goes on to the next attempt.
            break;
        }
    }
    return std::nullopt;
}

// Takes the IPv6 default route with the lowest metric and looks only at addresses on its
// interface. Stable addresses come first; a temporary one is chosen only when no stable one is
// usable.
SourceChoice chooseIpv6Source(const Snapshot &snapshot) {
    SourceChoice choice;
    const DefaultRoute *route = nullptr;
    for (const DefaultRoute &candidate : snapshot.routes.defaults) {
        // The strict comparison keeps the first of equal metrics: of 1024, 600 and 600 the second
        // entry wins. For a multipath route that is its first listed hop with a valid index.
        if (candidate.family == AF_INET6 && (!route || candidate.metric < route->metric))
            route = &candidate;
    }
    if (!route) {
        choice.reason = QStringLiteral("keine IPv6-Standardroute");
        return choice;
    }

    QList<Candidate> stable;
    QList<Candidate> temporary;
    QString routeInterface;
    // Addresses being phased out, or whose duplicate check failed or is still running; optimistic
    // ones may be used by the system before that check ends.
    constexpr quint32 unusable = IFA_F_DEPRECATED | IFA_F_TENTATIVE | IFA_F_DADFAILED | IFA_F_OPTIMISTIC;
    for (const InterfaceAddress &address : snapshot.addresses) {
        if (address.interfaceIndex != route->interfaceIndex)
            continue;
        // Taken before the family check, so an IPv4 address can also supply the interface name for
        // the reason text when no IPv6 address qualifies.
        if (routeInterface.isEmpty())
            routeInterface = address.interfaceName;
        if (address.family != AF_INET6)
            continue;
        if (address.scope != RT_SCOPE_UNIVERSE || (address.flags & unusable) != 0 || address.preferredSeconds == 0)
            continue;
        const auto bytes = ipv6Bytes(address.address);
        if (!bytes || !isGlobalIpv6(*bytes))
            continue;
        ((address.flags & IFA_F_TEMPORARY) != 0 ? temporary : stable).append(Candidate{&address, *bytes});
    }

    const QList<Candidate> &pool = stable.isEmpty() ? temporary : stable;
    if (pool.isEmpty()) {
        choice.interfaceName = routeInterface;
        choice.reason =
            routeInterface.isEmpty()
                ? QStringLiteral("keine nutzbare globale IPv6-Adresse an der Schnittstelle der Standardroute")
                : QStringLiteral("keine nutzbare globale IPv6-Adresse an %1").arg(routeInterface);
        return choice;
    }
    // The pool is not empty here, so min_element() returns a real element; better() puts the
    // preferred candidate first, which makes it the minimum.
    const Candidate &best = *std::min_element(pool.begin(), pool.end(), better);
    choice.address = best.address->address;
    choice.interfaceName = best.address->interfaceName;
    if (stable.isEmpty()) {
        choice.kind = SourceChoice::Kind::TemporaryOnly;
        choice.reason = QStringLiteral("nur temporäre Adresse, %1").arg(choice.interfaceName);
    } else {
        choice.kind = SourceChoice::Kind::Stable;
        choice.reason = QStringLiteral("stabil, %1").arg(choice.interfaceName);
    }
    return choice;
}

bool hasGlobalIpv4(const Snapshot &snapshot) {
    for (const InterfaceAddress &address : snapshot.addresses) {
        if (address.family != AF_INET || address.scope != RT_SCOPE_UNIVERSE ||
            (address.flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED)) != 0)
            continue;
        in_addr raw{};
        if (::inet_pton(AF_INET, address.address.toLatin1().constData(), &raw) != 1)
            continue;
        const quint32 host = ntohl(raw.s_addr);
        const quint32 first = host >> 24;
        // Also drops 0.x.x.x, loopback, and everything from 224 up, which is multicast and
        // reserved space.
        if (first == 0 || first == 127 || (host >> 16) == 0xA9FE || first >= 224)
            continue;
        return true;
    }
    return false;
}

} // namespace brimora::net

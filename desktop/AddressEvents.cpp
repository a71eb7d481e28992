#include "AddressEvents.h"

#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace brimora {

namespace {

// Enough for any datagram the kernel sends on this socket (a dump fills at most about a page or 32 KiB).
constexpr size_t DatagramSize = 32768;
// Datagrams read per wake-up: a flood cannot hold the event loop; the notifier fires again for the rest.
constexpr int DatagramsPerWakeUp = 64;
// Addresses remembered; beyond that a new one is not remembered and its next refresh counts once more.
constexpr size_t MaxAddresses = 1024;
// Set or cleared when lifetimes go from forever to finite and back: says nothing about the address's use.
constexpr unsigned IgnoredFlags = IFA_F_PERMANENT;

bool isLinkLocal(int family, const unsigned char *address) {
    if (family == AF_INET)
        return address[0] == 169 && address[1] == 254;
    return address[0] == 0xfe && (address[1] & 0xc0) == 0x80;
}

bool isDefaultRoute(const nlmsghdr *message) {
    if (message->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
        return false;
    const auto *route = static_cast<const rtmsg *>(NLMSG_DATA(message));
    return (route->rtm_family == AF_INET || route->rtm_family == AF_INET6) && route->rtm_dst_len == 0 &&
           route->rtm_type == RTN_UNICAST && route->rtm_table != RT_TABLE_LOCAL &&
           (route->rtm_flags & RTM_F_CLONED) == 0;
}

} // namespace

AddressEvents::AddressEvents(std::chrono::milliseconds settle, QObject *parent)
    : QObject(parent), m_settle(new QTimer(this)) {
    m_settle->setSingleShot(true);
    m_settle->setInterval(settle);
    connect(m_settle, &QTimer::timeout, this, &AddressEvents::changed);

    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0)
        return;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    socklen_t localLength = sizeof(local);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&local), sizeof(local)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &localLength) != 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
    m_portId = local.nl_pid;
    m_notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &AddressEvents::readAvailable);
    requestSnapshot();
}

AddressEvents::~AddressEvents() {
    delete m_notifier; // before its descriptor goes
    if (m_fd >= 0)
        ::close(m_fd);
}

void AddressEvents::requestSnapshot() {
    // The addresses there are now, so that their later refreshes are known as such and do not count.
    struct {
        nlmsghdr header;
        ifaddrmsg body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    request.header.nlmsg_type = RTM_GETADDR;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = ++m_snapshotSequence;
    request.body.ifa_family = 0; // addresses of every family
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    m_snapshotPending = ::sendto(m_fd, &request, request.header.nlmsg_len, 0,
                                 reinterpret_cast<const sockaddr *>(&kernel), sizeof(kernel)) >= 0;
}

void AddressEvents::readAvailable() {
    alignas(nlmsghdr) char buffer[DatagramSize];
    bool counts = false;
    for (int i = 0; i < DatagramsPerWakeUp; ++i) {
        sockaddr_nl sender{};
        iovec slice{buffer, sizeof(buffer)};
        msghdr header{};
        header.msg_name = &sender;
        header.msg_namelen = sizeof(sender);
        header.msg_iov = &slice;
        header.msg_iovlen = 1;
        const ssize_t length = ::recvmsg(m_fd, &header, MSG_DONTWAIT);
        if (length < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ENOBUFS) {
                // The kernel dropped messages: anything may have changed, and what is remembered may be stale.
                counts = true;
                m_addresses.clear();
                if (!m_snapshotPending)
                    requestSnapshot();
                continue;
            }
            break; // EAGAIN: all read
        }
        // Only the kernel speaks here; anyone else on the machine may send to this port.
        if (header.msg_namelen != sizeof(sender) || sender.nl_family != AF_NETLINK || sender.nl_pid != 0)
            continue;
        if (header.msg_flags & MSG_TRUNC) {
            counts = true; // cut off: what it said is unknown
            continue;
        }
        if (take(buffer, static_cast<size_t>(length)))
            counts = true;
    }
    if (counts)
        m_settle->start(); // a later change in the burst starts the settle time again
}

bool AddressEvents::take(const char *data, size_t length) {
    bool counts = false;
    int left = static_cast<int>(length);
    for (auto *message = reinterpret_cast<const nlmsghdr *>(data); NLMSG_OK(message, left);
         message = NLMSG_NEXT(message, left)) {
        const bool snapshot =
            m_snapshotPending && message->nlmsg_pid == m_portId && message->nlmsg_seq == m_snapshotSequence;
        switch (message->nlmsg_type) {
        case NLMSG_DONE:
        case NLMSG_ERROR:
            if (snapshot)
                m_snapshotPending = false;
            break;
        case NLMSG_OVERRUN:
            counts = true;
            break;
        case RTM_NEWADDR:
        case RTM_DELADDR:
            if (takeAddress(message, snapshot))
                counts = true;
            break;
        case RTM_NEWROUTE:
        case RTM_DELROUTE:
            if (!snapshot && isDefaultRoute(message))
                counts = true;
            break;
        default:
            break;
        }
    }
    return counts;
}

bool AddressEvents::takeAddress(const nlmsghdr *message, bool snapshot) {
    if (message->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
        return false;
    const auto *address = static_cast<const ifaddrmsg *>(NLMSG_DATA(message));
    const size_t size = address->ifa_family == AF_INET ? 4 : address->ifa_family == AF_INET6 ? 16 : 0;
    // Loopback addresses have host scope, link-local ones link scope.
    if (size == 0 || address->ifa_scope != RT_SCOPE_UNIVERSE)
        return false;
    const unsigned char *local = nullptr;
    const unsigned char *peer = nullptr;
    unsigned flags = address->ifa_flags;
    int left = static_cast<int>(IFA_PAYLOAD(message));
    for (const rtattr *attribute = IFA_RTA(address); RTA_OK(attribute, left); attribute = RTA_NEXT(attribute, left)) {
        const auto *payload = static_cast<const unsigned char *>(RTA_DATA(attribute));
        const size_t payloadSize = RTA_PAYLOAD(attribute);
        if (attribute->rta_type == IFA_LOCAL && payloadSize == size)
            local = payload;
        else if (attribute->rta_type == IFA_ADDRESS && payloadSize == size)
            peer = payload;
        else if (attribute->rta_type == IFA_FLAGS && payloadSize == sizeof(uint32_t))
            std::memcpy(&flags, payload, sizeof(uint32_t));
    }
    // IPv4 names the machine's own address IFA_LOCAL (IFA_ADDRESS is the peer's on point-to-point links).
    const unsigned char *bytes = local ? local : peer;
    if (!bytes || isLinkLocal(address->ifa_family, bytes))
        return false;

    QByteArray key;
    key.reserve(6 + static_cast<qsizetype>(size));
    key.append(static_cast<char>(address->ifa_family));
    key.append(reinterpret_cast<const char *>(&address->ifa_index), sizeof(address->ifa_index));
    key.append(static_cast<char>(address->ifa_prefixlen));
    key.append(reinterpret_cast<const char *>(bytes), static_cast<qsizetype>(size));
    flags &= ~IgnoredFlags;

    if (message->nlmsg_type == RTM_DELADDR) {
        m_addresses.erase(key);
        return !snapshot;
    }
    const auto known = m_addresses.find(key);
    if (known != m_addresses.end()) {
        if (known->second == flags)
            return false; // its lifetimes refreshed, nothing else
        known->second = flags;
    } else if (m_addresses.size() < MaxAddresses) {
        m_addresses.emplace(std::move(key), flags);
    }
    return !snapshot;
}

} // namespace brimora

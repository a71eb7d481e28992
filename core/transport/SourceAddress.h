#pragma once

#include <QList>
#include <QString>

#include <chrono>
#include <optional>

// The machine's addresses and default routes, read from the kernel over netlink, and the choice of the IPv6
// source address that the service should record: a stable one where there is one, since the temporary
// privacy addresses change daily.
namespace brimora::net {

// The kernel's "forever" for preferred and valid lifetimes.
inline constexpr quint32 InfiniteLifetime = 0xFFFFFFFFu;

struct InterfaceAddress {
    QString interfaceName;
    int interfaceIndex = 0;
    QString address; // numeric, as inet_ntop writes it
    int family = 0;  // AF_INET or AF_INET6
    int prefixLength = 0;
    quint32 flags = 0; // IFA_F_* (the full 32 bits)
    quint32 preferredSeconds = InfiniteLifetime;
    quint32 validSeconds = InfiniteLifetime;
    unsigned char scope = 0; // RT_SCOPE_*
};

// A default route (destination length 0) of the main table.
struct DefaultRoute {
    int family = 0; // AF_INET or AF_INET6
    int interfaceIndex = 0;
    quint32 metric = 0;
};

// Default routes in the kernel's dump order.
struct RouteTable {
    QList<DefaultRoute> defaults;
};

struct Snapshot {
    QList<InterfaceAddress> addresses;
    RouteTable routes;
};

struct ReadLimits {
    // For the whole read, all four dumps together.
    std::chrono::milliseconds timeout{200};
    int maxMessages = 20000;
    qsizetype maxBytes = 8 * 1024 * 1024;
};

// The addresses of both families and the default routes of both families, or nothing when the kernel could
// not be asked or did not answer within the bounds. Synchronous: the kernel answers a dump at once.
std::optional<Snapshot> readAddresses(const ReadLimits &limits = ReadLimits());

struct SourceChoice {
    enum class Kind {
        Stable,        // a global, non-temporary address
        TemporaryOnly, // only temporary addresses: one of them, and the tooltip says so
        None,          // no default IPv6 route or no usable global address on its interface
    };
    Kind kind = Kind::None;
    QString address; // numeric; empty for None
    QString interfaceName;
    QString reason; // for the tooltip, German
};

// Pure: the source address for IPv6 requests in the snapshot given.
SourceChoice chooseIpv6Source(const Snapshot &snapshot);

// Whether some IPv4 address could reach beyond the machine: universe scope, neither loopback, link-local nor
// unspecified. Private ranges count (they reach out through NAT).
bool hasGlobalIpv4(const Snapshot &snapshot);

} // namespace brimora::net

#pragma once

#include <QByteArray>
#include <QObject>

#include <chrono>
#include <map>

class QSocketNotifier;
class QTimer;
struct nlmsghdr;

namespace brimora {

// The kernel's word that the machine's public address may have changed: a global address (IPv4 or IPv6)
// came, went or changed its flags (an IPv6 address turning deprecated, say), or a default route came or
// went. Read from a netlink socket the event loop watches, so nothing runs while nothing happens; a burst
// gives one changed() once things have been quiet for the settle time. Link-local and loopback addresses
// and other routes are ignored, and so is the mere refresh of an address's lifetimes (each router
// advertisement, each DHCP renewal): the addresses seen are remembered with their flags. Where no netlink
// socket can be made (a sandbox) the object stays silent: no output, no retries.
class AddressEvents : public QObject {
    Q_OBJECT
public:
    explicit AddressEvents(std::chrono::milliseconds settle = std::chrono::milliseconds(2000),
                           QObject *parent = nullptr);
    ~AddressEvents() override;
    AddressEvents(const AddressEvents &) = delete;
    AddressEvents &operator=(const AddressEvents &) = delete;

    bool isWatching() const { return m_fd >= 0; }

Q_SIGNALS:
    // Time to look at the addresses again.
    void changed();

private:
    void readAvailable();
    // One datagram from the kernel; true if it holds a change that counts.
    bool take(const char *data, size_t length);
    bool takeAddress(const nlmsghdr *message, bool snapshot);
    void requestSnapshot();

    int m_fd = -1;
    unsigned m_portId = 0;
    unsigned m_snapshotSequence = 0;
    bool m_snapshotPending = false;
    QSocketNotifier *m_notifier = nullptr;
    QTimer *m_settle = nullptr;
    // The global addresses known, by family, interface, prefix length and bytes, with their flags.
    std::map<QByteArray, unsigned> m_addresses;
};

} // namespace brimora

#pragma once

#include "SourceAddress.h"

#include <QMetaType>
#include <QString>

#include <functional>

namespace brimora {

enum class AddressFamily { IPv4, IPv6 };

// Which address families a step asks the service over, and from where. The service records the address a
// request comes from, so each family is asked on its own: an update over IPv6 sets the host's IPv6 address.
struct FamilyPlan {
    // False only when the machine has no IPv4 address reaching beyond it while IPv6 is planned: the IPv4
    // line is then not asked, and no failure is shown for it.
    bool ipv4 = true;
    // The source address for the IPv6 requests; kind None: IPv6 is not asked (the window shows no IPv6 line).
    net::SourceChoice ipv6;

    friend bool operator==(const FamilyPlan &a, const FamilyPlan &b) {
        return a.ipv4 == b.ipv4 && a.ipv6.kind == b.ipv6.kind && a.ipv6.address == b.ipv6.address &&
               a.ipv6.interfaceName == b.ipv6.interfaceName && a.ipv6.reason == b.ipv6.reason;
    }
};

// Reads the plan at the start of each step; none set: IPv4 alone, the system choosing the way, as a machine
// without IPv6 is asked.
using FamilyPlanner = std::function<FamilyPlan()>;

// The plan the kernel's addresses and routes give (SourceAddress): IPv6 where there is a default IPv6 route and
// a global address on its interface; IPv4 unless only IPv6 reaches out. Unreadable: IPv4 alone.
FamilyPlan kernelFamilyPlan();

// The kernel's plan, or for benchmarks and tests BRIMORA_TEST_IPV6_SOURCE: a numeric address taken as the
// stable IPv6 source, beside IPv4 (loopback has no default route to choose by). Read once at start, before
// any thread runs.
FamilyPlanner familyPlannerFromEnvironment();

// What one family's update came to within an update round.
struct FamilyOutcome {
    bool sent = false;     // an update of this family was sent in the round
    bool accepted = false; // the service took it ("OK")
    bool reached = false;  // the service answered; false: the request failed before an answer
    QString address;       // the family's address after the update, as the service saw it; may be empty
    QString resultText;    // "IP-Update erfolgreich" or "IP-Update fehlgeschlagen"
    // Not accepted: the service's reply (reached) or why the request failed (not reached); else empty.
    QString reason;
    // The family's address differed from the one its last accepted update recorded.
    bool addressChanged = false;
};

// One update round: each family's update of one step sent together (IPv6 first, then IPv4). One notice tells
// a round, whatever number of families it holds.
struct UpdateRound {
    FamilyOutcome ipv4;
    FamilyOutcome ipv6;
    bool ticking = false; // a tick's round, not one the user began or the start-up
};

} // namespace brimora

Q_DECLARE_METATYPE(brimora::UpdateRound)
Q_DECLARE_METATYPE(brimora::net::SourceChoice)

// The choice of the IPv6 source address as one table over address lists and default routes, and the netlink
// read against a network namespace the test makes: the test binary runs itself again under `unshare -n`
// after `ip` has set up veth addresses and routes there, and prints what it read. A child keeps this
// process's own namespace untouched (no thread of it ever switches), and the namespace ends with the child.
#include "SourceAddress.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTextStream>
#include <QtTest>

#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>

using namespace brimora::net;
using Kind = SourceChoice::Kind;

// Lists and enum are columns of the tables below, which QTest keeps as QVariant. The macro has to
// stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(QList<brimora::net::InterfaceAddress>)
Q_DECLARE_METATYPE(QList<brimora::net::DefaultRoute>)
Q_DECLARE_METATYPE(brimora::net::SourceChoice::Kind)

namespace {

// The marker for a lifetime without end. v6() and the rows with endless - 1 count on it being the
// largest value of the type, so that every finite lifetime lies below it.
constexpr quint32 endless = InfiniteLifetime;
// Made-up interface numbers for the tables. They need not exist on the machine, as addresses and
// routes are matched by number within the snapshot alone.
constexpr int eth0 = 2;
constexpr int wlan0 = 3;

// Passed by readsANamespace as the only argument and looked for in main(), so both sides have to
// use this constant.
const char childArgument[] = "--read-addresses-here";

// The fallback name also serves the loopback rows of globalIpv4_data, which use index 1; none of
// them looks at the name.
QString nameOf(int index) {
    return index == eth0 ? QStringLiteral("eth0") : index == wlan0 ? QStringLiteral("wlan0") : QStringLiteral("if9");
}

// Defaults describe the plainest usable address: permanent, endless and of universe scope. A row
// spells out only what it is about.
InterfaceAddress v6(int index, const char *address, quint32 flags = IFA_F_PERMANENT, quint32 preferred = endless,
                    unsigned char scope = RT_SCOPE_UNIVERSE) {
    InterfaceAddress entry;
    entry.interfaceIndex = index;
    entry.interfaceName = nameOf(index);
    entry.address = QString::fromLatin1(address);
    entry.family = AF_INET6;
    entry.prefixLength = 64;
    entry.flags = flags;
    entry.preferredSeconds = preferred;
    // The valid lifetime must not be shorter than the preferred one, so it gets an hour more:
    // 86400 gives 90000. Close to the top the sum would overflow the 32 bits, so from endless -
    // 3599 upwards it becomes endless.
    entry.validSeconds = preferred > endless - 3600 ? endless : preferred + 3600;
    entry.scope = scope;
    return entry;
}

// Starts from v6() and overwrites what differs. Family and prefix length have to be set after that
// call, which fills in the IPv6 values.
InterfaceAddress v4(int index, const char *address, unsigned char scope = RT_SCOPE_UNIVERSE) {
    InterfaceAddress entry = v6(index, address, IFA_F_PERMANENT, endless, scope);
    entry.family = AF_INET;
    entry.prefixLength = 24;
    return entry;
}

DefaultRoute route6(int index, quint32 metric = 1024) {
    return DefaultRoute{AF_INET6, index, metric};
}

// What the child read, one line a fact, so that the parent can check it without sharing memory.
int readAndPrint() {
    QTextStream out(stdout);
    // Printed before anything else. The parent takes its absence as a namespace that could not be
    // set up and skips; whatever goes wrong after this line is a failure of the test.
    out << "BEGIN\n";
    const auto snapshot = readAddresses();
    if (!snapshot) {
        out << "READ-FAILED\n";
        return 3;
    }
    // Nine fields with one space between them, which the parent splits and addresses by position.
    // Qt::hex applies to the flags only; without the switch back to Qt::dec the lifetimes after
    // them would come out in hexadecimal.
    for (const InterfaceAddress &a : snapshot->addresses) {
        out << "A " << a.family << ' ' << a.interfaceName << ' ' << a.interfaceIndex << ' ' << a.address << '/'
            << a.prefixLength << ' ' << Qt::hex << a.flags << Qt::dec << ' ' << a.preferredSeconds << ' '
            << a.validSeconds << ' ' << a.scope << '\n';
    }
    for (const DefaultRoute &r : snapshot->routes.defaults) {
        // A route carries just the interface number, so the name is looked up here, inside the
        // namespace where it is valid. The buffer starts zeroed and stays an empty string if the
        // lookup fails.
        char name[IF_NAMESIZE] = {};
        if_indextoname(static_cast<unsigned>(r.interfaceIndex), name);
        out << "R " << r.family << ' ' << name << ' ' << r.metric << '\n';
    }
    const SourceChoice choice = chooseIpv6Source(*snapshot);
    out << "C " << int(choice.kind) << ' ' << choice.address << ' ' << choice.reason << '\n';
    // Reads a second time with room for two messages, fewer than the prepared namespace needs. The
    // read has to be refused as a whole instead of returning a shortened list.
    ReadLimits few;
    few.maxMessages = 2;
    out << "FEW " << (readAddresses(few) ? "read" : "refused") << '\n';
    out << "V4 " << (hasGlobalIpv4(*snapshot) ? "yes" : "no") << '\n';
    // The last line, so that output cut short by a crash can be told from a complete one.
    out << "END\n";
    return 0;
}

} // namespace

// The table cases work on snapshots built in memory and need no network. Only readsANamespace goes
// to the kernel, and it does so in a child process.
class TestSourceAddress : public QObject {
    Q_OBJECT
private slots:
    void choice_data();
    void choice();
    void globalIpv4_data();
    void globalIpv4();
    void readsANamespace();
};

void TestSourceAddress::choice_data() {
    QTest::addColumn<QList<InterfaceAddress>>("addresses");
    QTest::addColumn<QList<DefaultRoute>>("routes");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("address");
    // The exact text given to the user, interface name included. It is compared as a whole, so a
    // change of wording has to be made here too.
    QTest::addColumn<QString>("reason");

    const QList<DefaultRoute> viaEth0{route6(eth0)};
    const QString none;
    const QString stableEth0 = QStringLiteral("stabil, eth0");
    const QString nothingOnEth0 = QStringLiteral("keine nutzbare globale IPv6-Adresse an eth0");

    // Being stable ranks above the lifetime: the temporary address has 86400 s left, the stable
    // one 3600 s, and the stable one wins.
    QTest::newRow("stable beats a temporary with a longer lifetime")
        << QList{v6(eth0, "2001:db8::1", IFA_F_TEMPORARY, 86400), v6(eth0, "2001:db8::2", 0, 3600)} << viaEth0
        << Kind::Stable << "2001:db8::2" << stableEth0;
    // The flagged address has an endless lifetime and the other just 100 s, so the expected result
    // comes about only if the flag excludes it before lifetimes are compared.
    QTest::newRow("deprecated flag skipped")
        << QList{v6(eth0, "2001:db8::1", IFA_F_DEPRECATED), v6(eth0, "2001:db8::9", 0, 100)} << viaEth0 << Kind::Stable
        << "2001:db8::9" << stableEth0;
    // The first address would be stable, but with 0 s left it drops out, and just the temporary
    // one remains. Hence TemporaryOnly and not Stable.
    QTest::newRow("preferred 0 counts as deprecated, even without the flag")
        << QList{v6(eth0, "2001:db8::1", 0, 0), v6(eth0, "2001:db8::9", IFA_F_TEMPORARY, 100)} << viaEth0
        << Kind::TemporaryOnly << "2001:db8::9" << QStringLiteral("nur temporäre Adresse, eth0");
    QTest::newRow("tentative skipped") << QList{v6(eth0, "2001:db8::1", IFA_F_TENTATIVE), v6(eth0, "2001:db8::9", 0, 5)}
                                       << viaEth0 << Kind::Stable << "2001:db8::9" << stableEth0;
    QTest::newRow("dadfailed skipped") << QList{v6(eth0, "2001:db8::1", IFA_F_DADFAILED | IFA_F_TENTATIVE),
                                                v6(eth0, "2001:db8::9", 0, 5)}
                                       << viaEth0 << Kind::Stable << "2001:db8::9" << stableEth0;
    QTest::newRow("optimistic skipped") << QList{v6(eth0, "2001:db8::1", IFA_F_OPTIMISTIC),
                                                 v6(eth0, "2001:db8::9", 0, 5)}
                                        << viaEth0 << Kind::Stable << "2001:db8::9" << stableEth0;
    // endless - 1 is the longest finite lifetime there is; one second of difference has to be
    // enough.
    QTest::newRow("infinite beats the longest finite")
        << QList{v6(eth0, "2001:db8::1", 0, endless - 1), v6(eth0, "2001:db8::9", 0, endless)} << viaEth0
        << Kind::Stable << "2001:db8::9" << stableEth0;
    QTest::newRow("longer finite wins") << QList{v6(eth0, "2001:db8::1", 0, 100), v6(eth0, "2001:db8::9", 0, 200)}
                                        << viaEth0 << Kind::Stable << "2001:db8::9" << stableEth0;
    // Both are endless, so the flag decides. ::1 is the lower number and would win the next
    // tie-break, which shows that the flag is looked at before the number.
    QTest::newRow("tie: not mngtmpaddr first")
        << QList{v6(eth0, "2001:db8::1", IFA_F_MANAGETEMPADDR), v6(eth0, "2001:db8::9", IFA_F_PERMANENT)} << viaEth0
        << Kind::Stable << "2001:db8::9" << stableEth0;
    // The last group is hexadecimal: ::10 is 16 and thus above ::9, while a comparison as text
    // would put "10" before "9".
    QTest::newRow("tie: numerically lowest, not by text") << QList{v6(eth0, "2001:db8::10"), v6(eth0, "2001:db8::9")}
                                                          << viaEth0 << Kind::Stable << "2001:db8::9" << stableEth0;
    QTest::newRow("2001:db8::/32 counts as global")
        << QList{v6(eth0, "2001:db8:ffff::1")} << viaEth0 << Kind::Stable << "2001:db8:ffff::1" << stableEth0;
    // Link-local is fe80::/10, which reaches up to febf. The first address claims universe scope,
    // so the prefix has to be checked and not the scope alone.
    QTest::newRow("link-local excluded, even with universe scope")
        << QList{v6(eth0, "fe80::1"), v6(eth0, "febf::1", IFA_F_PERMANENT, endless, RT_SCOPE_LINK)} << viaEth0
        << Kind::None << none << nothingOnEth0;
    // One address from each half of fc00::/7. Both have universe scope here and are told apart
    // from global ones by their prefix.
    QTest::newRow("unique-local excluded")
        << QList{v6(eth0, "fd00::1"), v6(eth0, "fc00::1")} << viaEth0 << Kind::None << none << nothingOnEth0;
    QTest::newRow("loopback, unspecified, mapped, multicast excluded")
        << QList{v6(eth0, "::1"), v6(eth0, "::"), v6(eth0, "::ffff:192.0.2.1"), v6(eth0, "ff0e::1")} << viaEth0
        << Kind::None << none << nothingOnEth0;
    // The reverse of the link-local row: the prefix is global but the scope is not. The
    // site-scoped address is endless and would otherwise beat the 7 s of the other.
    QTest::newRow("site scope excluded") << QList{v6(eth0, "2001:db8::1", IFA_F_PERMANENT, endless, RT_SCOPE_SITE),
                                                  v6(eth0, "2001:db8::9", 0, 7)}
                                         << viaEth0 << Kind::Stable << "2001:db8::9" << stableEth0;
    QTest::newRow("IPv4 address ignored")
        << QList{v4(eth0, "192.0.2.1")} << viaEth0 << Kind::None << none << nothingOnEth0;
    QTest::newRow("address on another interface than the default route's")
        << QList{v6(wlan0, "2001:db8::1"), v6(eth0, "fe80::1", IFA_F_PERMANENT, endless, RT_SCOPE_LINK)} << viaEth0
        << Kind::None << none << nothingOnEth0;
    // The interface is settled by the default route before the addresses are weighed, so the
    // stable address on wlan0 does not replace the temporary one on eth0.
    QTest::newRow("only temporary on the route's interface, stable elsewhere")
        << QList{v6(wlan0, "2001:db8::1"), v6(eth0, "2001:db8::5", IFA_F_TEMPORARY, 500)} << viaEth0
        << Kind::TemporaryOnly << "2001:db8::5" << QStringLiteral("nur temporäre Adresse, eth0");
    QTest::newRow("two default routes: the lower metric")
        << QList{v6(eth0, "2001:db8::1"), v6(wlan0, "2001:db8:2::1")} << QList{route6(eth0, 600), route6(wlan0, 100)}
        << Kind::Stable << "2001:db8:2::1" << QStringLiteral("stabil, wlan0");
    // With equal metrics the order of the list decides. wlan0 has the higher index and comes first
    // here, so a choice by index would give eth0.
    QTest::newRow("two default routes, same metric: the first")
        << QList{v6(eth0, "2001:db8::1"), v6(wlan0, "2001:db8:2::1")} << QList{route6(wlan0, 100), route6(eth0, 100)}
        << Kind::Stable << "2001:db8:2::1" << QStringLiteral("stabil, wlan0");
    // Metric 0 would be the best of all, so the row fails if the family of the route is not looked
    // at.
    QTest::newRow("an IPv4 default route is no IPv6 route")
        << QList{v6(eth0, "2001:db8::1")} << QList{DefaultRoute{AF_INET, eth0, 0}} << Kind::None << none
        << QStringLiteral("keine IPv6-Standardroute");
    // Among temporaries the longest preferred lifetime wins, 500 s over 100 s; the deprecated one
    // is out before that.
    QTest::newRow("only temporary: the longest preferred")
        << QList{v6(wlan0, "2001:db8::1", IFA_F_TEMPORARY, 100), v6(wlan0, "2001:db8::2", IFA_F_TEMPORARY, 500),
                 v6(wlan0, "2001:db8::3", IFA_F_TEMPORARY | IFA_F_DEPRECATED, 0)}
        << QList{route6(wlan0)} << Kind::TemporaryOnly << "2001:db8::2"
        << QStringLiteral("nur temporäre Adresse, wlan0");
    QTest::newRow("only deprecated temporary") << QList{v6(eth0, "2001:db8::1", IFA_F_TEMPORARY | IFA_F_DEPRECATED, 0)}
                                               << viaEth0 << Kind::None << none << nothingOnEth0;
    // The interface's name is found only in address entries, as a route holds just its number.
    // With no entry at all the text has to do without the name, unlike in the rows above.
    QTest::newRow("no addresses at all") << QList<InterfaceAddress>{} << viaEth0 << Kind::None << none
                                         << QStringLiteral("keine nutzbare globale IPv6-Adresse an der Schnittstelle "
                                                           "der Standardroute");
    QTest::newRow("no routes at all") << QList{v6(eth0, "2001:db8::1")} << QList<DefaultRoute>{} << Kind::None << none
                                      << QStringLiteral("keine IPv6-Standardroute");
}

void TestSourceAddress::choice() {
    QFETCH(QList<InterfaceAddress>, addresses);
    QFETCH(QList<DefaultRoute>, routes);
    QFETCH(Kind, kind);
    QFETCH(QString, address);
    QFETCH(QString, reason);

    // Only addresses and default routes are filled in; the choice must need nothing else from a
    // snapshot.
    Snapshot snapshot;
    snapshot.addresses = addresses;
    snapshot.routes.defaults = routes;
    const SourceChoice choice = chooseIpv6Source(snapshot);
    QCOMPARE(choice.kind, kind);
    QCOMPARE(choice.address, address);
    QCOMPARE(choice.reason, reason);
    // Holds the reason and the interface name of a choice together: "stabil, eth0" has to end with
    // "eth0". Without a choice no name is expected.
    if (kind != Kind::None)
        QVERIFY(reason.endsWith(choice.interfaceName));
}

void TestSourceAddress::globalIpv4_data() {
    QTest::addColumn<QList<InterfaceAddress>>("addresses");
    QTest::addColumn<bool>("global");

    QTest::newRow("documentation address") << QList{v4(eth0, "192.0.2.10")} << true;
    // A private address still reaches the IPv4 internet through address translation, so it counts,
    // unlike a unique-local address in the IPv6 choice.
    QTest::newRow("private counts (NAT)") << QList{v4(eth0, "10.1.2.3")} << true;
    QTest::newRow("loopback") << QList{v4(1, "127.0.0.1", RT_SCOPE_HOST)} << false;
    QTest::newRow("loopback range with universe scope") << QList{v4(1, "127.0.0.2")} << false;
    QTest::newRow("link-local") << QList{v4(eth0, "169.254.7.7")} << false;
    QTest::newRow("link scope") << QList{v4(eth0, "192.0.2.10", RT_SCOPE_LINK)} << false;
    QTest::newRow("IPv6 only") << QList{v6(eth0, "2001:db8::1")} << false;
    // One usable address is enough, wherever it stands in the list and whichever interface it is
    // on. No default route is given in these rows.
    QTest::newRow("one good among bad") << QList{v4(eth0, "169.254.7.7"), v4(wlan0, "198.51.100.4")} << true;
}

void TestSourceAddress::globalIpv4() {
    QFETCH(QList<InterfaceAddress>, addresses);
    QFETCH(bool, global);
    Snapshot snapshot;
    snapshot.addresses = addresses;
    QCOMPARE(hasGlobalIpv4(snapshot), global);
}

void TestSourceAddress::readsANamespace() {
    // ip is searched in the directories named here, which PATH often lacks for ordinary users;
    // unshare is taken from PATH.
    const QString ip = QStandardPaths::findExecutable(QStringLiteral("ip"), {"/usr/sbin", "/sbin", "/usr/bin"});
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (ip.isEmpty() || unshare.isEmpty())
        QSKIP("needs ip (iproute2) and unshare (util-linux) to make a network namespace");

    // v0 holds the default IPv6 route of metric 100, v1 one of metric 200, both one multipath route of 300;
    // point-to-point addresses are read as our end, not the peer's;
    // a default route of another table (as VPNs add for policy routing) is none of the main table's. On v0: a
    // stable address, one deprecated, one with finite lifetimes, one unique-local; on v1 one with mngtmpaddr, a flag
    // that only IFA_FLAGS carries. Dummy links need a module that may be missing; veth is built in more often.
    const QString setup = QStringLiteral(
        "set -e; ip=\"$1\"; shift;"
        "$ip link set lo up;"
        "$ip link add v0 type veth peer name v1;"
        "$ip link set v0 up; $ip link set v1 up;"
        "$ip -6 addr add 2001:db8:1::10/64 dev v0 nodad;"
        "$ip -6 addr add 2001:db8:1::20/64 dev v0 nodad preferred_lft 0;"
        "$ip -6 addr add 2001:db8:1::30/64 dev v0 nodad valid_lft 1200 preferred_lft 600;"
        "$ip -6 addr add fd00:1::10/64 dev v0 nodad;"
        "$ip -6 addr add 2001:db8:2::10/64 dev v1 nodad mngtmpaddr noprefixroute;"
        "$ip -6 route add 2001:db8:2::/64 dev v1;"
        "$ip addr add 192.0.2.10/24 dev v0;"
        "$ip -6 addr add 2001:db8:3::1 peer 2001:db8:3::2 dev v1 nodad;"
        "$ip addr add 198.51.100.1 peer 198.51.100.2 dev v1;"
        "$ip -6 route add default via 2001:db8:1::1 dev v0 metric 100;"
        "$ip -6 route add default via 2001:db8:2::1 dev v1 metric 200;"
        "$ip route add default via 192.0.2.1 dev v0 metric 5;"
        "$ip -6 route add default via 2001:db8:1::1 dev v0 table 51820 metric 1;"
        "$ip -6 route add default metric 300 nexthop via 2001:db8:1::1 dev v0 nexthop via 2001:db8:2::1 dev v1;"
        "exec \"$@\"");
    QStringList arguments;
    // An ordinary user may not make a network namespace alone. The option adds a user namespace in
    // which the caller appears as root, so that ip is allowed to change links and routes there;
    // root needs no such step.
    if (::geteuid() != 0)
        arguments << QStringLiteral("--map-root-user");
    // After the script, sh takes "sh" as $0 and the path of ip as $1. The script's shift drops the
    // latter, so "$@" is this binary and its one argument, and exec puts it in the shell's place
    // inside the same namespace. Passing the paths as arguments spares quoting them within the
    // script.
    arguments << QStringLiteral("--net") << QStringLiteral("--") << QStringLiteral("/bin/sh") << QStringLiteral("-c")
              << setup << QStringLiteral("sh") << ip << QCoreApplication::applicationFilePath()
              << QString::fromLatin1(childArgument);
    QProcess child;
    child.start(unshare, arguments);
    QVERIFY(child.waitForFinished(10000));
    const QString out = QString::fromUtf8(child.readAllStandardOutput());
    // set -e ends the script at the first command that fails, before the binary runs, and BEGIN is
    // then missing. That is a limit of the machine, so the case is skipped and shows what was
    // written to stderr.
    if (!out.startsWith(QStringLiteral("BEGIN\n")))
        QSKIP(qPrintable(QStringLiteral("no network namespace could be set up: ") +
                         QString::fromLocal8Bit(child.readAllStandardError()).trimmed()));
    QVERIFY2(!out.contains(QStringLiteral("READ-FAILED")), qPrintable(out));
    QVERIFY2(out.contains(QStringLiteral("\nEND\n")), qPrintable(out));
    QCOMPARE(child.exitCode(), 0);

    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    const QString inet6 = QString::number(AF_INET6);
    // A family name index address/prefix flags preferred valid scope
    auto address = [&](const QString &family, const QString &name, const QString &withPrefix) {
        // Returns the first line that fits, split into fields. The size is checked first because
        // the indexes after it would be out of range on the shorter lines of other kinds.
        for (const QString &l : lines) {
            const QStringList f = l.split(QLatin1Char(' '));
            if (f.size() == 9 && f[0] == QLatin1String("A") && f[1] == family && f[2] == name && f[4] == withPrefix)
                return f;
        }
        // An empty list means the address was not read. The callers index into the result, so the
        // loop after the lookups has to rule this out first.
        return QStringList();
    };
    const QStringList a10 = address(inet6, QStringLiteral("v0"), QStringLiteral("2001:db8:1::10/64"));
    const QStringList a20 = address(inet6, QStringLiteral("v0"), QStringLiteral("2001:db8:1::20/64"));
    const QStringList a30 = address(inet6, QStringLiteral("v0"), QStringLiteral("2001:db8:1::30/64"));
    const QStringList ula = address(inet6, QStringLiteral("v0"), QStringLiteral("fd00:1::10/64"));
    const QStringList managed = address(inet6, QStringLiteral("v1"), QStringLiteral("2001:db8:2::10/64"));
    const QStringList ipv4 = address(QString::number(AF_INET), QStringLiteral("v0"), QStringLiteral("192.0.2.10/24"));
    // For a point-to-point link the kernel reports our address and the peer's separately. The
    // expected /128 and the /32 below belong to a single address, and the peers end in ::2 and .2,
    // so a mix-up would not be found here.
    const QStringList ours6 = address(inet6, QStringLiteral("v1"), QStringLiteral("2001:db8:3::1/128"));
    const QStringList ours4 =
        address(QString::number(AF_INET), QStringLiteral("v1"), QStringLiteral("198.51.100.1/32"));
    for (const QStringList *f : {&a10, &a20, &a30, &ula, &managed, &ipv4, &ours6, &ours4})
        QVERIFY2(!f->isEmpty(), qPrintable(out));

    // The child prints the flags in hexadecimal without a prefix, so they are parsed with base 16;
    // base 10 would misread them or fail.
    auto flags = [](const QStringList &f) {
        return f[5].toUInt(nullptr, 16);
    };
    const QString infinite = QString::number(InfiniteLifetime);
    // Real indexes depend on the namespace, so they are not compared with fixed numbers: they have
    // to be positive, equal for two addresses of v0, and different for v1 further down.
    QVERIFY(a10[3].toInt() > 0);
    QCOMPARE(a10[3], a20[3]);
    QCOMPARE(flags(a10) & (IFA_F_DEPRECATED | IFA_F_TENTATIVE | IFA_F_TEMPORARY), 0u);
    QVERIFY(flags(a10) & IFA_F_PERMANENT);
    QCOMPARE(a10[6], infinite);
    QCOMPARE(a10[7], infinite);
    QCOMPARE(a10[8], QStringLiteral("0"));
    // The script gives no flag for this address; the kernel sets it by itself because of
    // preferred_lft 0.
    QVERIFY(flags(a20) & IFA_F_DEPRECATED);
    QCOMPARE(a20[6], QStringLiteral("0"));
    // The lifetimes of 600 and 1200 s count down from the moment they are set, so ranges are
    // checked. They do not overlap, so preferred and valid read in the wrong order would be
    // noticed.
    QVERIFY(a30[6].toUInt() > 0 && a30[6].toUInt() <= 600);
    QVERIFY(a30[7].toUInt() > 600 && a30[7].toUInt() <= 1200);
    // This flag and the next lie above the eight bits of the flags field in the netlink address
    // header, so reading that field alone would lose them.
    QVERIFY(flags(managed) & IFA_F_MANAGETEMPADDR);
    QVERIFY(flags(managed) & IFA_F_NOPREFIXROUTE);
    QVERIFY(a10[3] != managed[3]);

    const QStringList routes = lines.filter(QRegularExpression(QStringLiteral("^R ")));
    // Two single IPv6 routes, one IPv4 route and two next hops of the multipath route. The route
    // in table 51820 would make a sixth, and with metric 1 it would also win the choice.
    QCOMPARE(routes.size(), 5);
    QVERIFY2(routes.contains(QStringLiteral("R %1 v0 100").arg(inet6)), qPrintable(out));
    QVERIFY2(routes.contains(QStringLiteral("R %1 v1 200").arg(inet6)), qPrintable(out));
    QVERIFY2(routes.contains(QStringLiteral("R %1 v0 5").arg(AF_INET)), qPrintable(out));
    // The multipath route: one entry per next hop.
    QVERIFY2(routes.contains(QStringLiteral("R %1 v0 300").arg(inet6)), qPrintable(out));
    QVERIFY2(routes.contains(QStringLiteral("R %1 v1 300").arg(inet6)), qPrintable(out));

    // Metric 100 leads to v0. Of its four IPv6 addresses ::20 is deprecated, fd00:1::10 is not
    // global and ::30 has a finite lifetime, so the endless ::10 remains.
    QVERIFY2(lines.contains(QStringLiteral("C %1 2001:db8:1::10 stabil, v0").arg(int(Kind::Stable))), qPrintable(out));
    QVERIFY2(lines.contains(QStringLiteral("FEW refused")), qPrintable(out));
    QVERIFY2(lines.contains(QStringLiteral("V4 yes")), qPrintable(out));
}

// Written out by hand because the same binary plays two parts. The child branch comes before any
// QTest code, so nothing but readAndPrint() writes to standard output and BEGIN is the first line.
// Other arguments go on to QTest as usual.
int main(int argc, char *argv[]) {
    if (argc == 2 && qstrcmp(argv[1], childArgument) == 0)
        return readAndPrint();
    QCoreApplication app(argc, argv);
    TestSourceAddress test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sourceaddress.moc"

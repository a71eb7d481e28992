#include "AddressEvents.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace brimora;
using namespace std::chrono_literals;

// The kernel's address and route events, made with `ip` in a network namespace of its own: the test program
// runs itself again under `unshare -n` with InsideArgument, does the steps below in there and prints what it
// saw; the test checks that. A child in a namespace of its own, not a thread switched with setns(): Qt's
// threads and QProcess would have to be kept out of that thread's namespace, and the machine's network is
// never touched, whatever the child does.

namespace {

const char InsideArgument[] = "--inside-own-network";
const char WithoutSocketsArgument[] = "--without-sockets";
// Shorter than the real 2 s; the commands of a burst come closer together than this, even on a busy machine.
constexpr std::chrono::milliseconds Settle = 250ms;
// The burst lasts longer than the settle time, so a timer that is not started again would fire within it.
constexpr std::chrono::milliseconds BurstGap = 100ms;
constexpr std::chrono::milliseconds Idle = 1000ms;
// A step's command done in the child itself rather than by `ip`.
const QString Forge = u"forge"_qs;

struct Step {
    const char *name;
    std::vector<QStringList> commands;
    int changes; // changed() signals expected once the step's commands are done and quiet
};

// Done in this order, each on what the ones before left; "v0" is one end of a veth pair without automatic
// link-local addresses, which holds 192.0.2.10 from before the watch starts.
const std::vector<Step> &steps() {
    static const std::vector<Step> all = {
        {"start: the addresses already there count nothing", {}, 0},
        {"lifetimes refreshed, flags unchanged",
         {{"addr", "change", "192.0.2.10/24", "dev", "v0", "valid_lft", "3000", "preferred_lft", "3000"}},
         0},
        {"burst of addresses and default routes",
         {{"-6", "addr", "add", "2001:db8:1::10/64", "dev", "v0", "nodad"},
          {"addr", "add", "198.51.100.7/24", "dev", "v0"},
          {"route", "add", "default", "via", "198.51.100.1"},
          {"-6", "route", "add", "default", "via", "2001:db8:1::1", "dev", "v0"}},
         1},
        {"IPv6 address turns deprecated",
         {{"-6", "addr", "change", "2001:db8:1::10/64", "dev", "v0", "preferred_lft", "0"}},
         1},
        {"link-local addresses",
         {{"-6", "addr", "add", "fe80::1234/64", "dev", "v0", "nodad"}, {"addr", "add", "169.254.7.7/16", "dev", "v0"}},
         0},
        {"loopback comes up", {{"link", "set", "lo", "up"}}, 0},
        {"route other than the default", {{"route", "add", "203.0.113.0/24", "dev", "v0"}}, 0},
        {"a process, not the kernel, tells of a new address and default route", {{Forge}}, 0},
        {"IPv6 default route gone", {{"-6", "route", "del", "default"}}, 1},
        {"IPv6 address gone", {{"-6", "addr", "del", "2001:db8:1::10/64", "dev", "v0"}}, 1},
        {"IPv4 address gone", {{"addr", "del", "198.51.100.7/24", "dev", "v0"}}, 1},
    };
    return all;
}

QString findTool(const QString &name) {
    const QString found = QStandardPaths::findExecutable(name);
    return found.isEmpty() ? QStandardPaths::findExecutable(name, {u"/usr/sbin"_qs, u"/sbin"_qs}) : found;
}

void say(const QByteArray &line) {
    std::fputs(line.constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Runs `ip` with the arguments; false (and a line saying why) when it fails.
bool ip(const QStringList &arguments, const char *failure = "fail") {
    QProcess process;
    process.start(findTool(u"ip"_qs), arguments);
    if (process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        return true;
    say(QByteArray(failure) + " ip " + arguments.join(u' ').toUtf8() + ": " +
        process.readAllStandardError().simplified());
    return false;
}

// Sends the watch's socket an address and a default route as the kernel would, but from a socket of this
// process. The watch's socket is the child's only netlink socket, so it has the port of the process's id;
// false (and a line saying why) when nothing listens there.
bool forge() {
    const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        say("fail forge: no netlink socket");
        return false;
    }
    struct {
        nlmsghdr header;
        ifaddrmsg body;
        rtattr attribute;
        in6_addr address;
    } address{};
    address.header.nlmsg_len = sizeof(address);
    address.header.nlmsg_type = RTM_NEWADDR;
    address.body.ifa_family = AF_INET6;
    address.body.ifa_prefixlen = 64;
    address.body.ifa_scope = RT_SCOPE_UNIVERSE;
    address.body.ifa_index = 2;
    address.attribute.rta_type = IFA_ADDRESS;
    address.attribute.rta_len = RTA_LENGTH(sizeof(in6_addr));
    ::inet_pton(AF_INET6, "2001:db8:5::1", &address.address);
    struct {
        nlmsghdr header;
        rtmsg body;
    } route{};
    route.header.nlmsg_len = sizeof(route);
    route.header.nlmsg_type = RTM_NEWROUTE;
    route.body.rtm_family = AF_INET6;
    route.body.rtm_table = RT_TABLE_MAIN;
    route.body.rtm_type = RTN_UNICAST;
    sockaddr_nl watch{};
    watch.nl_family = AF_NETLINK;
    watch.nl_pid = static_cast<__u32>(::getpid());
    bool sent = true;
    for (const auto &[data, size] :
         {std::pair<const void *, size_t>{&address, sizeof(address)}, {&route, sizeof(route)}})
        sent = sent && ::sendto(fd, data, size, 0, reinterpret_cast<const sockaddr *>(&watch), sizeof(watch)) >= 0;
    if (!sent)
        say(QByteArray("fail forge: ") + std::strerror(errno));
    ::close(fd);
    return sent;
}

// Counts what wakes the watch: its timer's and its socket's events.
class WakeUpCounter : public QObject {
public:
    explicit WakeUpCounter(const QObject &watched) : m_watched(watched) {}
    int count = 0;

protected:
    bool eventFilter(QObject *receiver, QEvent *event) override {
        if ((event->type() == QEvent::Timer || event->type() == QEvent::SockAct) &&
            (receiver == &m_watched || receiver->parent() == &m_watched))
            ++count;
        return false;
    }

private:
    const QObject &m_watched;
};

// In the namespace: prints "ready", then one "step <index> <changes>" line per step and the idle figures.
int runInside() {
    const QList<QStringList> setup = {
        {"link", "add", "v0", "type", "veth", "peer", "name", "v1"},
        {"link", "set", "v0", "addrgenmode", "none"},
        {"link", "set", "v1", "addrgenmode", "none"},
        {"link", "set", "v1", "up"},
        {"link", "set", "v0", "up"},
        {"addr", "add", "192.0.2.10/24", "dev", "v0", "valid_lft", "2000", "preferred_lft", "2000"},
    };
    for (const QStringList &arguments : setup) {
        if (!ip(arguments, "nosetup"))
            return 1;
    }
    AddressEvents events(Settle);
    say("ready");
    say("watching " + QByteArray::number(events.isWatching()));
    int changes = 0;
    QElapsedTimer sinceLastCommand;
    qint64 delay = -1;
    QObject::connect(&events, &AddressEvents::changed, [&] {
        ++changes;
        delay = sinceLastCommand.elapsed();
    });
    for (size_t index = 0; index < steps().size(); ++index) {
        changes = 0;
        for (const QStringList &arguments : steps()[index].commands) {
            if (arguments == QStringList{Forge} ? !forge() : !ip(arguments))
                return 1;
            sinceLastCommand.start();
            QTest::qWait(int(BurstGap.count()));
        }
        QTest::qWait(int(Settle.count()) * 4);
        say("step " + QByteArray::number(index) + ' ' + QByteArray::number(changes));
        if (steps()[index].changes == 1)
            say("delay " + QByteArray::number(delay));
    }

    // Nothing happens: nothing of the watch's may wake the process.
    WakeUpCounter counter(events);
    QCoreApplication::instance()->installEventFilter(&counter);
    QTest::qWait(int(Idle.count()));
    QCoreApplication::instance()->removeEventFilter(&counter);
    const auto timers = events.findChildren<QTimer *>();
    const bool timerActive = std::any_of(timers.begin(), timers.end(), [](QTimer *t) { return t->isActive(); });
    say("idle " + QByteArray::number(counter.count) + ' ' + QByteArray::number(timerActive) + ' ' +
        QByteArray::number(timers.size()));
    return 0;
}

// No descriptor left for a socket (as where a sandbox refuses netlink): prints whether the watch watches.
int runWithoutSockets() {
    const int next = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (next < 0)
        return 1;
    ::close(next);
    // Every descriptor below the lowest free one is taken: the next socket fails.
    const rlimit limit{static_cast<rlim_t>(next), static_cast<rlim_t>(next)};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1;
    AddressEvents events(Settle);
    say("watching " + QByteArray::number(events.isWatching()));
    return 0;
}

} // namespace

class TestAddressEvents : public QObject {
    Q_OBJECT

private:
    QHash<QByteArray, QList<QByteArray>> m_lines; // by the first word
    QHash<int, int> m_steps;                      // changed() signals seen, by step
    QList<qint64> m_delays;

private Q_SLOTS:
    void initTestCase() {
        if (findTool(u"ip"_qs).isEmpty())
            QSKIP("iproute2's ip is not installed");
        const QString unshare = findTool(u"unshare"_qs);
        if (unshare.isEmpty())
            QSKIP("unshare (util-linux) is not installed");
        QByteArray why;
        // As root a namespace of its own; otherwise one in a user namespace where the child is root.
        for (const QStringList &options : {QStringList{u"-n"_qs}, QStringList{u"-r"_qs, u"-n"_qs}}) {
            QProcess child;
            child.start(unshare, options + QStringList{u"--"_qs, QCoreApplication::applicationFilePath(),
                                                       QString::fromLatin1(InsideArgument)});
            QVERIFY2(child.waitForFinished(60000), "the child in its own network namespace did not end in 60 s");
            const QByteArray out = child.readAllStandardOutput();
            for (const QByteArray &line : out.split('\n')) {
                const QList<QByteArray> words = line.split(' ');
                if (words.value(0) == "step")
                    m_steps.insert(words.value(1).toInt(), words.value(2).toInt());
                else if (words.value(0) == "delay")
                    m_delays.append(words.value(1).toLongLong());
                else
                    m_lines.insert(words.value(0), words.mid(1));
            }
            if (m_lines.contains("ready")) {
                QVERIFY2(!m_lines.contains("fail"), line(out, "fail").constData());
                QVERIFY2(child.exitCode() == 0, child.readAllStandardError().constData());
                return;
            }
            why += unshare.toUtf8() + ' ' + options.join(u' ').toUtf8() + ": " +
                   (out + child.readAllStandardError()).simplified() + "; ";
            m_lines.clear();
            m_steps.clear();
            m_delays.clear();
        }
        QSKIP(("no network namespace with a veth pair could be made: " + why).constData());
    }

    void watches() { QCOMPARE(m_lines.value("watching"), QList<QByteArray>{"1"}); }

    // Without a socket the watch stays silent: it says so to the program, and nothing to the user.
    void quietWithoutSocket() {
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizers need descriptors of their own (a pipe to test memory, the maps at exit), which this
        // run takes away on purpose: they would report faults of their own making.
        QSKIP("not under the sanitizers: the run leaves no descriptor free for them");
#endif
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(WithoutSocketsArgument)});
        QVERIFY(child.waitForFinished(30000));
        QCOMPARE(child.exitCode(), 0);
        QCOMPARE(child.readAllStandardOutput(), QByteArray("watching 0\n"));
        QCOMPARE(child.readAllStandardError(), QByteArray());
    }

    void changes_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("expected");
        for (size_t index = 0; index < steps().size(); ++index)
            QTest::newRow(steps()[index].name) << int(index) << steps()[index].changes;
    }

    // Each step gives one changed() after it has settled, or none.
    void changes() {
        QFETCH(int, index);
        QFETCH(int, expected);
        QVERIFY2(m_steps.contains(index), "the child did not get to this step");
        QCOMPARE(m_steps.value(index), expected);
    }

    // Signals come only after the settle time (not straight from the socket), and not much later.
    void settles() {
        QVERIFY(!m_delays.isEmpty());
        for (const qint64 delay : std::as_const(m_delays)) {
            qInfo("from the last change to changed(): %lld ms (settle %lld ms)", static_cast<long long>(delay),
                  static_cast<long long>(Settle.count()));
            // Qt's coarse timers may fire up to 5 % early.
            QVERIFY2(delay >= Settle.count() * 9 / 10 && delay < 3 * Settle.count(),
                     QByteArray::number(delay).constData());
        }
    }

    // While nothing happens the watch's timer is off and nothing of its wakes the process.
    void idle() {
        const QList<QByteArray> idle = m_lines.value("idle");
        QVERIFY2(idle.size() == 3, "the child did not get to the idle check");
        QCOMPARE(idle.value(2).toInt(), 1); // the settle timer is found
        QCOMPARE(idle.value(0).toInt(), 0);
        QCOMPARE(idle.value(1).toInt(), 0);
    }

private:
    static QByteArray line(const QByteArray &out, const QByteArray &word) {
        for (const QByteArray &l : out.split('\n')) {
            if (l.startsWith(word + ' '))
                return l;
        }
        return {};
    }
};

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc == 2 && qstrcmp(argv[1], InsideArgument) == 0)
        return runInside();
    if (argc == 2 && qstrcmp(argv[1], WithoutSocketsArgument) == 0)
        return runWithoutSockets();
    TestAddressEvents test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_addressevents.moc"

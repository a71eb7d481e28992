/*
 * Runs the client and its reference programs as child processes against loopback services and
 * gathers samples of idle cost, start-up time, responsiveness and reaction to a network change.
 * The measurements share a pattern: set up a service and a client folder, clear the recorded
 * requests, start a program, wait for its requests to arrive, and take times from the service's
 * arrival stamps. Clearing before each start matters, because counts and first arrivals would
 * otherwise belong to an earlier run. Failures are reported through the context and leave a sample
 * out rather than stopping the whole bench.
 */
#include "Bench.h"

#include "FakeNetworkManager.h"
#include "FakeStatusNotifierWatcher.h"

#include <QFile>

#include <vector>

namespace {

constexpr char UnchangedAddress[] = "203.0.113.7\n"; // from the range set aside for documentation
const QString AddressQuery = QStringLiteral("/ip.php");
const QString Update = QStringLiteral("/update.php");

// Null when the service cannot listen, with the problem already reported. The delay applies to the
// update alone; address queries get no delay here.
std::unique_ptr<FakeService> startService(BenchContext &context, FakeService::Transport transport,
                                          std::chrono::milliseconds updateDelay = {}) {
    auto service = std::make_unique<FakeService>();
    if (!service->listen(transport)) {
        context.problem(QStringLiteral("no loopback service"));
        return nullptr;
    }
    service->setReply(AddressQuery, UnchangedAddress);
    service->setReply(Update, "OK\n");
    service->setDelay(Update, updateDelay);
    // A new connection for each request, as the clients meet it on the internet.
    service->setCloseAfterAnswer(true);
    return service;
}

// A service and a client folder pointing at it, for runs one after the other.
struct ClientSetUp {
    std::unique_ptr<FakeService> service;
    QString path; // empty when the set-up failed
};

// The path stays empty when there is no service as well as when the folder failed, so callers test
// the path alone before they use the service.
ClientSetUp setUpClient(BenchContext &context, const QString &name, std::chrono::milliseconds updateDelay = {}) {
    ClientSetUp setUp{startService(context, FakeService::Transport::Http, updateDelay), QString()};
    if (setUp.service)
        setUp.path = prepareClientFolder(context, name, setUp.service->baseUrl());
    return setUp;
}

QString logOf(const BenchContext &context, const QString &name) {
    return context.workFolder + QLatin1Char('/') + name + QStringLiteral(".log");
}

// A client started from a saved setup, its start-up's update and address query answered.
bool startClient(BenchContext &context, Program &program, FakeService &service, const QString &path,
                 const Program::Options &options = {}) {
    // A service is used for several runs, and leftover requests would satisfy the wait below
    // before this client had sent a thing.
    service.clearRequests();
    const QString log = path + QStringLiteral(".log");
    // A failed start skips the wait and ends in the same message as a timeout. The program belongs
    // to the caller, who has to deal with it after a false return as well.
    if (!program.start(path, log, options) ||
        !waitUntil([&] { return service.count(Update) && service.count(AddressQuery); }, 20s)) {
        context.problem(QStringLiteral("a client did not finish its start-up within 20 s (see %1)").arg(log));
        return false;
    }
    return true;
}

// True only for a program that left within 5 s of SIGTERM and exited normally. measureStartup
// takes its figures on that condition, so a client that crashes on the way out adds no sample.
bool endProgram(BenchContext &context, Program &program) {
    program.terminate();
    if (program.waitForExit(5s) && program.exitedNormally())
        return true;
    context.problem(QStringLiteral("a program did not end cleanly on SIGTERM"));
    return false;
}

// Scales a count to one minute: 30 events in a window of 120 s give 30 * 60 / 120 = 15. The window
// must not be zero.
double perMinute(double count, Clock::duration window) {
    return count * 60.0 / std::chrono::duration<double>(window).count();
}

} // namespace

QByteArray bundleWithTestCertificate(BenchContext &context) {
    QFile system(QStringLiteral("/etc/ssl/certs/ca-certificates.crt"));
    QFile test(FakeService::certificatePath());
    QFile bundle(context.workFolder + QStringLiteral("/bundle.pem"));
    // The newline between the two keeps the first certificate line of the test file off the last
    // line of the system bundle, should that one lack a line end.
    if (!system.open(QIODevice::ReadOnly) || !test.open(QIODevice::ReadOnly) || !bundle.open(QIODevice::WriteOnly) ||
        bundle.write(system.readAll() + '\n' + test.readAll()) <= 0) {
        context.problem(QStringLiteral("no system bundle of certificates to compare with"));
        return {};
    }
    // Encoded as a file name, ready to go into an environment entry. The file is flushed and
    // closed when the local QFile goes out of scope on return.
    return QFile::encodeName(bundle.fileName());
}

namespace {
// The service's base for a group's client: with both families, a second service on ::1 at the same port
// and the name that has both.
QString serviceBaseFor(BenchContext &context, const std::unique_ptr<FakeService> &service,
                       std::unique_ptr<FakeService> &service6, const IdleGroup &group) {
    // service6 is filled in only for a group with both families; the caller keeps it, since it has
    // to live as long as the client that uses it.
    if (!group.bothFamilies)
        return service->baseUrl();
    service6 = std::make_unique<FakeService>();
    service6->setReply(AddressQuery, "2001:db8::5\n");
    service6->setReply(Update, "OK\n");
    service6->setCloseAfterAnswer(true);
    // One URL carries one port, so the IPv6 service has to take the port the IPv4 one already got.
    // If that port is taken on ::1, the problem is noted and the client still gets the URL.
    if (!service6->listenAt(QHostAddress::LocalHostIPv6, FakeService::Transport::Http, service->port()))
        context.problem(QStringLiteral("no IPv6 loopback service beside the IPv4 one"));
    return QStringLiteral("http://localhost:%1").arg(service->port());
}
} // namespace

// Starts all programs, lets them settle, reads the counters of each, waits out one shared window
// and reads them again; the differences, scaled to a minute, are the samples. The services belong
// to the members, so they stay up until the programs have been ended.
void measureIdle(BenchContext &context, const QList<IdleGroup *> &groups) {
    struct Member {
        IdleGroup *group = nullptr;
        std::unique_ptr<FakeService> service;
        std::unique_ptr<FakeService> service6;
        std::unique_ptr<Program> program = std::make_unique<Program>();
        std::chrono::nanoseconds cpu{};
        QMap<QByteArray, qint64> switches;
    };
    // One member per group and run: three groups and five runs make fifteen programs. The index
    // runs on across the groups, which keeps folder and log names apart.
    std::vector<Member> members;
    for (IdleGroup *group : groups)
        for (int run = 0; run < context.runs; ++run)
            members.emplace_back().group = group;

    const QByteArray testCertificate = "SSL_CERT_FILE=" + QFile::encodeName(FakeService::certificatePath());
    for (size_t index = 0; index < members.size(); ++index) {
        Member &member = members[index];
        const IdleGroup &group = *member.group;
        const QString name = group.name + QLatin1Char('-') + QString::number(index);
        // A second apart, so that their once-a-minute ticks do not contend for the cores.
        if (index > 0)
            keepServing(1s);
        Program::Options options;
        options.environment = group.environment;
        // A group that brings its own SSL_CERT_FILE keeps it; the test certificate is filled in
        // for the other groups that do not use plain HTTP.
        if (group.transport != FakeService::Transport::Http && !group.environment.join().contains("SSL_CERT_FILE"))
            options.environment << testCertificate;
        // A reference gets no service, so the checks on member.service further down pass over it.
        if (group.kind == IdleGroup::Kind::Reference) {
            member.program->start(context.reference, logOf(context, name), options);
            continue;
        }
        member.service = startService(context, group.transport);
        if (!member.service)
            continue;
        if (group.kind == IdleGroup::Kind::Floor) {
            options.arguments = {member.service->baseUrl() + AddressQuery, QStringLiteral("60")};
            member.program->start(context.floor, logOf(context, name), options);
        } else if (const QString client = prepareClientFolder(
                       context, name, serviceBaseFor(context, member.service, member.service6, group));
                   !client.isEmpty()) {
            if (group.bothFamilies)
                options.environment << "BRIMORA_TEST_IPV6_SOURCE=::1";
            member.program->start(client, client + QStringLiteral(".log"), options);
        }
    }
    for (Member &member : members) {
        // Members without a service pass the wait at once and are judged by running() alone; the
        // others must have sent their first address query too.
        if (!waitUntil([&] { return !member.service || member.service->count(AddressQuery) > 0; }, 30s) ||
            !member.program->running())
            context.problem(QStringLiteral("a program of the idle group %1 did not come up").arg(member.group->name));
    }
    // Start-up work should have died down before memory is read and the counters get their
    // starting values.
    keepServing(10s);

    for (Member &member : members) {
        if (const std::optional<Memory> memory = member.program->memory()) {
            member.group->privateMb.add(memory->privateMb);
            member.group->dirtyMb.add(memory->dirtyMb);
            member.group->pssMb.add(memory->pssMb);
        }
        // Starting values for the differences taken after the window. They come after the memory
        // reading, which therefore falls outside the window.
        member.cpu = member.program->cpuTime();
        member.switches = member.program->contextSwitches();
        // Start-up queries must go, or they would be added to group.requests as if they were
        // ticks.
        if (member.service)
            member.service->clearRequests();
        if (member.service6)
            member.service6->clearRequests();
    }
    const Clock::time_point windowStart = Clock::now();
    keepServing(context.idleWindow);
    // The rates use the time that really passed, not the nominal idleWindow, so a wait that runs
    // long does not inflate them.
    const Clock::duration window = Clock::now() - windowStart;
    for (Member &member : members) {
        IdleGroup &group = *member.group;
        const std::chrono::nanoseconds cpu = member.program->cpuTime();
        const QMap<QByteArray, qint64> switches = member.program->contextSwitches();
        // A negative time means that there was no reading. Such a member is dropped before any of
        // its CPU, wake-up or request figures reach the group.
        if (cpu.count() < 0 || member.cpu.count() < 0) {
            context.problem(QStringLiteral("a program of the idle group %1 ended in the window").arg(group.name));
            continue;
        }
        group.cpuMs.add(perMinute(std::chrono::duration<double, std::milli>(cpu - member.cpu).count(), window));
        // A thread born in the window counts whole; one that ended in it is missed, and told.
        double wakeUps = 0;
        for (auto thread = switches.cbegin(); thread != switches.cend(); ++thread) {
            // A thread that went from 100 to 160 switches in 120 s adds 30 per minute. One missing
            // from the first reading starts from 0, the default of value().
            const double added = perMinute(double(thread.value() - member.switches.value(thread.key())), window);
            wakeUps += added;
            // The part of the key before the slash is the name, so threads of the same name are
            // summed, within a program and across the group.
            group.wakeUpsByThread[thread.key().left(thread.key().indexOf('/'))] += added;
        }
        group.wakeUps.add(wakeUps);
        // Adds 1 when the sets of thread keys differ, else 0. Keys come sorted from the map, so a
        // thread replaced by another shows even though the number of threads is the same.
        group.threadsChanged += switches.keys() != member.switches.keys();
        if (member.service) {
            group.requests += member.service->count(AddressQuery);
            group.handshakes += member.service->handshakes();
            group.resumed += member.service->resumedHandshakes();
        }
    }
    // All are told to end before any is waited for, so that they shut down at the same time
    // instead of one after the other.
    for (Member &member : members)
        member.program->terminate();
    for (Member &member : members)
        member.program->waitForExit(5s);
}

void measureStartup(BenchContext &context, StartupFigures &withTray, StartupFigures &withoutTray,
                    StartupFigures &reference) {
    const auto [service, path] = setUpClient(context, QStringLiteral("startup"));
    if (path.isEmpty())
        return;
    Program::Options marked;
    marked.marks = context.markLibrary;
    // Null figures mean a warm-up run whose times are dropped; a null tray means that no status
    // icon is waited for.
    const auto runClient = [&](StartupFigures *figures, const brimora::FakeStatusNotifierWatcher *tray) {
        Program program;
        if (!startClient(context, program, *service, path, marked))
            return;
        // Past the minimise timer and the notices, and the status icon where a tray host is.
        keepServing(1s);
        if (tray && !waitUntil([&] { return !tray->registeredItems().isEmpty(); }, 5s))
            context.problem(QStringLiteral("a client showed no status icon within 6 s"));
        // The program is ended first, whatever the figures are, and the peak is read after its
        // exit. firstArrival has a value here because startClient returned only once the update
        // had been counted.
        if (endProgram(context, program) && figures && program.mark("paint")) {
            figures->paintMs.add(millisecondsBetween(program.started(), *program.mark("paint")));
            figures->requestMs.add(millisecondsBetween(program.started(), *service->firstArrival(Update)));
            figures->peakMb.add(program.peakMb());
        }
    };
    // Side by side, so that whatever slows the machine for a while slows each alike. The first round warms
    // the page cache and is not counted.
    for (int run = -1; run < context.runs; ++run) {
        Program label;
        // The test of run stands last in the chain, so the warm-up round still starts, paints and
        // ends the program like the others.
        if (label.start(context.reference, logOf(context, QStringLiteral("reference")), marked) &&
            waitUntil([&] { return label.mark("paint").has_value(); }, 10s) && endProgram(context, label) && run >= 0) {
            reference.paintMs.add(millisecondsBetween(label.started(), *label.mark("paint")));
            reference.peakMb.add(label.peakMb());
        }
        Program transport;
        // The clients of the previous round left address queries behind, and the first arrival
        // would be theirs, from before this program started.
        service->clearRequests();
        Program::Options request = marked;
        request.arguments = {service->baseUrl() + AddressQuery};
        if (transport.start(context.transportReference, logOf(context, QStringLiteral("transport")), request) &&
            waitUntil([&] { return service->count(AddressQuery) > 0; }, 10s) && endProgram(context, transport) &&
            run >= 0)
            reference.requestMs.add(millisecondsBetween(transport.started(), *service->firstArrival(AddressQuery)));
        {
            // The block ends the watcher's life before the client without a tray is started.
            const brimora::FakeStatusNotifierWatcher tray;
            runClient(run >= 0 ? &withTray : nullptr, &tray);
        }
        runClient(run >= 0 ? &withoutTray : nullptr, nullptr);
    }
}

// Asks each client for the longest gap its probe saw while the start-up requests ran, with the
// update held back by SlowUpdate.
Samples measureResponsiveness(BenchContext &context) {
    Samples longestGapMs;
    const auto [service, path] = setUpClient(context, QStringLiteral("probe"), SlowUpdate);
    if (path.isEmpty())
        return longestGapMs;
    Program::Options probed;
    probed.marks = context.markLibrary;
    probed.probe = true;
    for (int run = 0; run < context.runs; ++run) {
        Program client;
        if (!startClient(context, client, *service, path, probed))
            continue;
        // From the update's arrival to the address query's, which follows the update's slow answer.
        const Clock::time_point from = *service->firstArrival(Update);
        // The extra 100 ms take in the handling of the address answer. The 200 ms wait that
        // follows reaches past that end, so the client has lived through the whole span before it
        // is asked. With an update at 0.4 s and a query at 3.5 s, the span is 0.4 s to 3.6 s.
        const Clock::time_point to = *service->firstArrival(AddressQuery) + 100ms;
        keepServing(200ms);
        longestGapMs.add(client.longestGapMs(from, to));
        endProgram(context, client);
    }
    return longestGapMs;
}

Samples measureNetworkChange(BenchContext &context, brimora::FakeNetworkManager &networkManager) {
    using Link = brimora::FakeNetworkManager::Link;
    Samples changeToUpdateMs;
    const auto [service, path] = setUpClient(context, QStringLiteral("network"));
    if (path.isEmpty() || !networkManager.isRegistered())
        return changeToUpdateMs;
    for (int run = 0; run < context.runs; ++run) {
        // The run before left the new address in place; without this reset the next client would
        // start with it and see no change.
        service->setReply(AddressQuery, UnchangedAddress);
        // Taken before the client starts, so that a higher count later stands for a read during
        // this run.
        const int readsBefore = networkManager.stateReads();
        Program client;
        if (!startClient(context, client, *service, path))
            continue;
        if (!waitUntil([&] { return networkManager.stateReads() > readsBefore; }, 10s)) {
            context.problem(QStringLiteral("the client does not listen to NetworkManager"));
            // A client that does not read the state will not do so in the next run either, so the
            // remaining runs are given up. A failed start-up skips just the one run.
            break;
        }
        // The subscription to NetworkManager's signal follows right after its state was read.
        keepServing(200ms);
        networkManager.setLink(Link::Offline);
        service->setReply(AddressQuery, "198.51.100.9\n");
        service->clearRequests();
        // The order matters: the new address is in place and old requests are gone before the link
        // returns, and the clock is read just before, so the figure includes the signal's way to
        // the client.
        const Clock::time_point online = Clock::now();
        networkManager.setLink(Link::Online);
        if (!waitUntil([&] { return service->count(Update) > 0; }, 15s))
            context.problem(QStringLiteral("no update request within 15 s of the network coming back"));
        else
            changeToUpdateMs.add(millisecondsBetween(online, *service->firstArrival(Update)));
        endProgram(context, client);
    }
    return changeToUpdateMs;
}

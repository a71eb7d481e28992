// Runs the client and its reference programs side by side and prints one table of figures.

#include "Bench.h"

#include "FakeLogind.h"
#include "FakeNameServer.h"
#include "FakeNetworkManager.h"
#include "FakeNotificationServer.h"
#include "FakeStatusNotifierWatcher.h"
#include "NameCheck.h"
#include "VirtualScreen.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <thread>

#include <sys/resource.h>

namespace {

// Goes to standard error, so standard output holds just the report and can be redirected on its
// own.
void progress(const QString &text) {
    std::fprintf(stderr, "bench: %s\n", qPrintable(text));
    std::fflush(stderr);
}

// What a row's client figure must meet. A row "beside" the one above it is compared the same way, without
// a verdict.
struct Target {
    // Ratio judges the quotient of the two medians, Over their difference and AtMost the client's
    // median alone. None gives no verdict.
    enum class Kind { None, Ratio, Over, AtMost };
    Kind kind = Kind::None;
    double value = 0;
    // When false, the comparison is still worked out by the target's kind, but the row shows
    // neither target nor verdict.
    bool binding = true;
};
// A default Target has kind None, so its row shows a plain quotient and no verdict.
constexpr Target ForInformation;
constexpr Target ratio(double value) {
    return {Target::Kind::Ratio, value};
}
constexpr Target over(double value) {
    return {Target::Kind::Over, value};
}
constexpr Target atMost(double value) {
    return {Target::Kind::AtMost, value};
}
// Works on its own copy, so beside(ratio(1.2)) leaves other uses of ratio(1.2) binding.
constexpr Target beside(Target target) {
    target.binding = false;
    return target;
}

// The zone of the clients' host name, as its own server keeps it, and a resolver that knows where that server is:
// every client's name check asks these on loopback, never the machine's resolver.
struct BenchZone {
    static constexpr char Host[] = "bench.example";
    static constexpr char Address[] = "203.0.113.7"; // what the bench's service says the address is

    // The order matters: the resolver listens first because the zone's server takes over its port,
    // on a second loopback address. An A record carries an address but no port, so whoever follows
    // the resolver's answer to the zone's server has to find it on a port known beforehand.
    bool start() {
        if (!resolver.listen(QStringLiteral("127.0.0.1")) || !zone.listen(QStringLiteral("127.0.0.2"), resolver.port()))
            return false;
        const QString server = QStringLiteral("ns.bench.example");
        resolver.setRecords(QString::fromLatin1(Host), brimora::dns::RecordType::NS, {server}, 3600);
        resolver.setRecords(server, brimora::dns::RecordType::A, {zone.address()}, 3600);
        zone.setZone(QString::fromLatin1(Host));
        zone.setRecords(QString::fromLatin1(Host), brimora::dns::RecordType::A, {QString::fromLatin1(Address)}, 300);
        return true;
    }
    brimora::NameServerSetup setup() const { return {resolver.server(), false}; }

    FakeNameServer resolver{FakeNameServer::Role::Recursive};
    FakeNameServer zone{FakeNameServer::Role::Authoritative};
};

// User and system time of the whole process, all threads together, in milliseconds: 1 s and 250000
// µs become 1000 + 250 = 1250. Only the difference of two calls says what a piece of work cost.
double cpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
           usage.ru_stime.tv_usec / 1e3;
}

// One whole check (the zone, its server's address, the server itself) against the loopback zone, one after
// the other: the time from asking to the result, and the process's CPU time for it.
void measureNameCheck(BenchContext &context, const BenchZone &zone, Samples &wallMs, Samples &cpu) {
    brimora::NameCheck check(zone.setup());
    // Five checks for each run asked for: the default of 7 runs gives 35 samples, the minimum of 5
    // gives 25.
    for (int run = 0; run < 5 * context.runs; ++run) {
        bool done = false;
        bool matched = false;
        double tookMs = 0;
        double cpuTookMs = 0;
        // Both starting points are taken before the check is asked for, so the cost of asking is
        // part of both figures.
        const double cpuBefore = cpuMs();
        QElapsedTimer wall;
        wall.start();
        // Read in the callback: the wait around it looks only every 10 ms.
        check.check(QString::fromLatin1(BenchZone::Host), QString::fromLatin1(BenchZone::Address),
                    [&](const brimora::NameCheckResult &result) {
                        tookMs = double(wall.nsecsElapsed()) / 1e6;
                        cpuTookMs = cpuMs() - cpuBefore;
                        done = true;
                        // Any result sets done and so ends the wait; only one that confirms the
                        // address sets matched.
                        matched = result.kind == brimora::NameCheckResult::Kind::Matches;
                    });
        // A timeout and an answer that does not match are treated alike: the problem is noted and
        // the measurement ends, while samples from earlier rounds stay in the row.
        if (!waitUntil([&] { return done; }, std::chrono::seconds(20)) || !matched) {
            context.problem(QStringLiteral("the name check against the loopback zone did not confirm the address"));
            return;
        }
        // Added only after a confirmed match, so a quick failure cannot pull the median down.
        wallMs.add(tookMs);
        cpu.add(cpuTookMs);
    }
}

// One row per figure, the client beside its reference, with a verdict against the target.
class Table {
public:
    // Turns the samples into finished text at once; text() later only lays the cells out.
    // Comparison and verdict rest on the medians, and the ranges are merely shown.
    void add(const QString &figure, const QString &unit, const Samples &client, const Samples &reference,
             Target target) {
        using Kind = Target::Kind;
        const double mine = client.median();
        const double theirs = reference.median();
        // The client needs samples in every case. The reference needs a median above zero only
        // where the target is worked out from it, for Ratio and Over; AtMost and None stand
        // without one, as in the rows that pass an empty reference.
        const bool measured =
            !client.empty() && (theirs > 0 || target.kind == Kind::AtMost || target.kind == Kind::None);
        // The default for every kind except Over, which replaces it with a difference: 30 against
        // 25 reads 1.20×.
        QString compared = theirs > 0 ? QString::number(mine / theirs, 'f', 2) + u'×' : QStringLiteral("–");
        QString wanted;
        bool met = true;
        if (target.kind == Kind::Ratio) {
            wanted = QStringLiteral("≤ %1×");
            // With ratio(1.2), 110 against 100 is met and 125 against 100 is missed. A reference
            // of zero makes this infinite or not a number, which does no harm: measured is false
            // then, and the row says NOT MEASURED whatever met holds.
            met = mine / theirs <= target.value;
        } else if (target.kind == Kind::Over) {
            // With over(2.0) and the unit MB, 31.5 against 30 reads "+1.50 MB" beside the target
            // "≤ +2 MB", and is met. The sign is printed for a saving too, as in "-0.50 MB".
            compared = QString::asprintf("%+.2f ", mine - theirs) + unit;
            wanted = QStringLiteral("≤ +%1 ") + unit;
            met = mine - theirs <= target.value;
        } else if (target.kind == Kind::AtMost) {
            wanted = QStringLiteral("≤ %1 ") + unit;
            // The reference has no say here, though its quotient is still shown: 1500 ms against
            // 30000 ms reads 0.05×, but is judged by 1500 ≤ 3000.
            met = mine <= target.value;
        }
        const bool verdict = target.kind != Kind::None && target.binding;
        // The six cells must keep the order of the headings in text(). A missing measurement is
        // tested first, so even a row without a verdict says NOT MEASURED instead of passing as
        // information.
        m_rows.append({figure, cell(client, unit), cell(reference, unit), measured ? compared : QStringLiteral("–"),
                       verdict ? wanted.arg(target.value) : QString(),
                       !measured  ? QStringLiteral("NOT MEASURED")
                       : !verdict ? QStringLiteral("for information")
                       : met      ? QStringLiteral("met")
                                  : QStringLiteral("MISSED")});
    }

    QString text() const {
        // The headings go into a copy, so m_rows keeps only figures and calling this again gives
        // the same table.
        QList<QStringList> rows = m_rows;
        rows.prepend({QStringLiteral("Figure"), QStringLiteral("Client, median (range)"),
                      QStringLiteral("Reference, median (range)"), QStringLiteral("Compared"), QStringLiteral("Target"),
                      QString()});
        // One width per heading, so no row may have more cells than the heading row: a seventh
        // cell would index past the end of this list.
        QList<qsizetype> widths(rows.first().size(), 0);
        for (const QStringList &row : rows)
            for (qsizetype column = 0; column < row.size(); ++column)
                widths[column] = std::max(widths[column], row.at(column).size());
        QString text;
        for (const QStringList &row : rows) {
            QString line;
            // Pads each cell to its column's widest entry plus two spaces. Signs such as ≤, × and
            // – count as one character each, so the columns line up in a fixed-width font.
            for (qsizetype column = 0; column < row.size(); ++column)
                line += row.at(column).leftJustified(widths.at(column) + 2);
            // The last column is padded as well, and is empty in the heading row; this takes the
            // blanks at the line's end off again.
            while (line.endsWith(u' '))
                line.chop(1);
            text += line + u'\n';
        }
        return text;
    }

private:
    // 9.87 stays 9.87, while 123.456 becomes 123.5. The limit is tested before rounding, so 9.996
    // comes out as 10.00.
    static QString number(double value) {
        // Enough digits to tell small figures apart, no false precision on large ones.
        return QString::number(value, 'f', std::abs(value) < 10.0 ? 2 : 1);
    }
    // A single sample is its own median and range, so the fixed network reference reads "30000.0
    // ms (30000.0–30000.0)".
    static QString cell(const Samples &samples, const QString &unit) {
        if (samples.empty())
            return QStringLiteral("–");
        return QStringLiteral("%1 %2 (%3–%4)")
            .arg(number(samples.median()), unit, number(samples.min()), number(samples.max()));
    }

    QList<QStringList> m_rows;
};

} // namespace

// Exit status: 2 without a scratch folder, 1 when any problem was noted, otherwise 0. A MISSED
// target is only printed and does not change the status.
int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("What the client costs its users, beside reference programs"));
    parser.addHelpOption();
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Runs per figure (at least 5)."),
                                        QStringLiteral("n"), QStringLiteral("7"));
    const QCommandLineOption idleOption(QStringLiteral("idle-seconds"),
                                        QStringLiteral("Length of the idle window (60 for the real figure)."),
                                        QStringLiteral("s"), QStringLiteral("60"));
    const QCommandLineOption keepOption(QStringLiteral("keep"), QStringLiteral("Keep the scratch folder."));
    // Another build of the client, to compare before and after a change.
    const QCommandLineOption clientOption(QStringLiteral("client"), QStringLiteral("The client program to measure."),
                                          QStringLiteral("path"), QStringLiteral(BENCH_CLIENT_PATH));
    parser.addOptions({runsOption, idleOption, keepOption, clientOption});
    // Ends the program by itself on --help or an unknown option, before anything has been set up.
    parser.process(app);

    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/brimora-bench-XXXXXX"));
    if (!scratch.isValid()) {
        progress(QStringLiteral("cannot create a scratch folder"));
        return 2;
    }
    scratch.setAutoRemove(!parser.isSet(keepOption));
    // The values are given by position, so their order must follow the members of BenchContext.
    // Text that is no number converts to 0 and is raised to the minimum: "--runs abc" gives 5
    // runs, "--idle-seconds abc" a window of 1 s.
    BenchContext context{parser.value(clientOption),
                         QStringLiteral(BENCH_REFERENCE_PATH),
                         QStringLiteral(BENCH_TRANSPORT_REFERENCE_PATH),
                         QStringLiteral(BENCH_FLOOR_PATH),
                         QStringLiteral(BENCH_MARK_LIBRARY),
                         scratch.path(),
                         std::max(5, parser.value(runsOption).toInt()),
                         std::chrono::seconds(std::max(1, parser.value(idleOption).toInt())),
                         {}};

    // Each program runs with a runtime and a state folder in the scratch folder, on an X server of the
    // bench's own, on the private session bus `make bench` starts, which is the system bus as well: there
    // the driver stands in for the notification daemon, NetworkManager, logind and a tray host.
    const QString runtime = scratch.path() + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    // The XDG base directory specification asks for a runtime folder that only its owner can
    // access.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    qputenv("XDG_STATE_HOME", QFile::encodeName(scratch.path() + QStringLiteral("/state")));
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", qgetenv("DBUS_SESSION_BUS_ADDRESS"));
    BenchZone zone;
    // A part that fails to start is noted and the run goes on: the other figures are still
    // printed, and the problem shows at the end and in the exit status.
    if (!zone.start())
        context.problem(QStringLiteral("no loopback name servers for the clients' name checks"));
    // Set only after zone.start(), since the port is not known until the resolver listens.
    qputenv("BRIMORA_TEST_RESOLVER",
            zone.resolver.address().toLatin1() + ':' + QByteArray::number(zone.resolver.port()));
    VirtualScreen screen;
    if (!screen.start())
        context.problem(QStringLiteral("no X server (Xvfb) to run the programs on"));
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DISPLAY", screen.display().toLocal8Bit());
    brimora::FakeNotificationServer notices;
    brimora::FakeNetworkManager networkManager;
    brimora::FakeLogind logind;
    // Held by pointer because the tray host has to leave the bus and come back between
    // measurements.
    auto tray = std::make_unique<brimora::FakeStatusNotifierWatcher>();
    if (!notices.isRegistered() || !networkManager.isRegistered() || !logind.isRegistered() || !tray->isRegistered())
        context.problem(QStringLiteral("no stand-ins on the private bus (run under dbus-run-session)"));

    using Kind = IdleGroup::Kind;
    using Transport = FakeService::Transport;
    IdleGroup clients(QStringLiteral("client"));
    IdleGroup bothFamilies(QStringLiteral("client-both-families"));
    bothFamilies.bothFamilies = true;
    IdleGroup labels(QStringLiteral("reference"), Kind::Reference);
    IdleGroup floors(QStringLiteral("floor"), Kind::Floor);
    // Uses the same kind of service as tlsClients, so that both sides of the HTTPS row meet the
    // same server behaviour.
    IdleGroup tlsFloors(QStringLiteral("floor-tls"), Kind::Floor, Transport::TlsResuming);
    IdleGroup tlsClients(QStringLiteral("client-tls"), Kind::Client, Transport::TlsResuming);
    IdleGroup fullHandshakes(QStringLiteral("client-tls-full"), Kind::Client, Transport::TlsFullHandshakes);
    IdleGroup bundle(QStringLiteral("client-tls-bundle"), Kind::Client, Transport::TlsResuming);
    if (const QByteArray path = bundleWithTestCertificate(context); !path.isEmpty())
        bundle.environment << "SSL_CERT_FILE=" + path;
    // The 8 is the number of groups passed to measureIdle below and must change with that list.
    // With 7 runs this announces 56 programs.
    progress(QStringLiteral("idle window, %1 programs of 8 kinds…").arg(8 * context.runs));
    measureIdle(context,
                {&clients, &labels, &floors, &tlsFloors, &tlsClients, &fullHandshakes, &bundle, &bothFamilies});
    progress(QStringLiteral("first paint and start-up…"));
    StartupFigures startup;
    StartupFigures reference;
    StartupFigures noTrayStartup;
    tray.reset(); // each run brings its own
    measureStartup(context, startup, noTrayStartup, reference);
    // Back for the measurements up to the name check, whose clients are to find a tray host again.
    tray = std::make_unique<brimora::FakeStatusNotifierWatcher>();
    progress(QStringLiteral("responsiveness…"));
    const Samples longestGapMs = measureResponsiveness(context);
    progress(QStringLiteral("network change…"));
    const Samples networkChange = measureNetworkChange(context, networkManager);
    progress(QStringLiteral("name check…"));
    Samples nameCheckMs;
    Samples nameCheckCpuMs;
    measureNameCheck(context, zone, nameCheckMs, nameCheckCpuMs);
    progress(QStringLiteral("without a tray host: idle window…"));
    // Clients without a tray host need an idle window of their own: the host is on the bus for
    // everyone, so this group could not run beside the others.
    tray.reset();
    IdleGroup noTray(QStringLiteral("client-no-tray"));
    measureIdle(context, {&noTray});

    Table table;
    table.add(QStringLiteral("First paint of the main window"), QStringLiteral("ms"), startup.paintMs,
              reference.paintMs, ratio(1.2));
    // An indented row varies the one above it and keeps its reference, so the two can be read
    // against each other.
    table.add(QStringLiteral("  without a status icon"), QStringLiteral("ms"), noTrayStartup.paintMs, reference.paintMs,
              beside(ratio(1.2)));
    table.add(QStringLiteral("Start-up to update request"), QStringLiteral("ms"), startup.requestMs,
              reference.requestMs, ratio(1.1));
    table.add(QStringLiteral("  without a status icon"), QStringLiteral("ms"), noTrayStartup.requestMs,
              reference.requestMs, beside(ratio(1.1)));
    table.add(QStringLiteral("Private memory"), QStringLiteral("MB"), clients.privateMb, labels.privateMb, over(2.0));
    table.add(QStringLiteral("  without a status icon"), QStringLiteral("MB"), noTray.privateMb, labels.privateMb,
              beside(over(2.0)));
    table.add(QStringLiteral("Private dirty memory"), QStringLiteral("MB"), clients.dirtyMb, labels.dirtyMb, over(1.5));
    table.add(QStringLiteral("  without a status icon"), QStringLiteral("MB"), noTray.dirtyMb, labels.dirtyMb,
              beside(over(1.5)));
    table.add(QStringLiteral("Proportional set size (PSS)"), QStringLiteral("MB"), clients.pssMb, labels.pssMb,
              ForInformation);
    table.add(QStringLiteral("Peak resident memory"), QStringLiteral("MB"), startup.peakMb, reference.peakMb,
              ForInformation);
    table.add(QStringLiteral("Wake-ups per idle minute"), QString(), clients.wakeUps, labels.wakeUps, atMost(6));
    table.add(QStringLiteral("  without a status icon"), QString(), noTray.wakeUps, labels.wakeUps, beside(atMost(6)));
    // The tick rows are set against the floor programs, not the reference program used above. A
    // ratio of 1.0 means the client's tick may cost no more than the floor's.
    table.add(QStringLiteral("CPU per tick, HTTP (ref.: floor)"), QStringLiteral("ms"), clients.cpuMs, floors.cpuMs,
              ratio(1.0));
    table.add(QStringLiteral("  over IPv4 and IPv6 (two queries)"), QStringLiteral("ms"), bothFamilies.cpuMs,
              floors.cpuMs, ForInformation);
    table.add(QStringLiteral("CPU per tick, HTTPS (ref.: floor)"), QStringLiteral("ms"), tlsClients.cpuMs,
              tlsFloors.cpuMs, ratio(1.0));
    // This row and the next keep the HTTPS floor of the row above, so all three quotients share
    // one base.
    table.add(QStringLiteral("  full handshakes"), QStringLiteral("ms"), fullHandshakes.cpuMs, tlsFloors.cpuMs,
              ForInformation);
    table.add(QStringLiteral("  trusting a bundle file"), QStringLiteral("ms"), bundle.cpuMs, tlsFloors.cpuMs,
              ForInformation);
    // No reference exists for this figure: the empty samples print a dash, and the limit of 20 ms
    // alone decides.
    table.add(QStringLiteral("Longest 10 ms probe gap"), QStringLiteral("ms"), longestGapMs, {}, atMost(20));
    // Reference: a client that only polls waits half its shortest interval of a minute on average.
    table.add(QStringLiteral("Network change to update"), QStringLiteral("ms"), networkChange, Samples{{30000.0}},
              atMost(3000));

    table.add(QStringLiteral("One whole name check, loopback zone"), QStringLiteral("ms"), nameCheckMs, {},
              ForInformation);
    table.add(QStringLiteral("  its CPU time"), QStringLiteral("ms"), nameCheckCpuMs, {}, ForInformation);

    std::printf("Brimora-Client benchmarks, %s, %u cores, %s build, %d runs per figure\n\n%s\n",
                qPrintable(QDateTime::currentDateTime().toString(Qt::ISODate)), std::thread::hardware_concurrency(),
                BENCH_BUILD_TYPE, context.runs, qPrintable(table.text()));
    std::printf(
        "What each figure means: docs/DEVELOPING.md, \"Benchmarks\". Idle window: %.0f s; address queries of the\n"
        "  clients %d, over HTTPS %d (handshakes of the run %d, %d resumed), of the floors %d. Programs whose\n"
        "  threads came or went in the window (their wake-ups partly missed): %d.\n",
        double(context.idleWindow.count()), clients.requests, tlsClients.requests, tlsClients.handshakes,
        tlsClients.resumed, floors.requests + tlsFloors.requests, clients.threadsChanged + noTray.threadsChanged);
    // Each thread's count is divided by the number of runs, as a group has one program per run: a
    // total of 42 over 7 runs prints as 6.0.
    for (const IdleGroup *group : {&clients, &noTray}) {
        QStringList threads;
        for (auto thread = group->wakeUpsByThread.cbegin(); thread != group->wakeUpsByThread.cend(); ++thread)
            threads << QStringLiteral("%1 %2").arg(QString::fromLatin1(thread.key()),
                                                   QString::number(thread.value() / context.runs, 'f', 1));
        std::printf("Wake-ups per idle minute by thread, %s: %s.\n", qPrintable(group->name),
                    qPrintable(threads.join(u", ")));
    }
    // Printed on standard output after the table, so a saved report also carries what went wrong
    // while it was made.
    for (const QString &problem : std::as_const(context.problems))
        std::printf("PROBLEM: %s\n", qPrintable(problem));
    std::fflush(stdout);
    return context.problems.isEmpty() ? 0 : 1;
}

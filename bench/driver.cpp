// Runs the client and the reference program side by side and prints one table of figures.

#include "BenchContext.h"
#include "IdleBench.h"
#include "NetworkChangeBench.h"
#include "ResponsivenessBench.h"
#include "StartupBench.h"
#include "Table.h"
#include "TickBench.h"

#include "FakeLogind.h"
#include "FakeNetworkManager.h"
#include "FakeNotificationServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <thread>

namespace {

void progress(const QString &text) {
    std::fprintf(stderr, "bench: %s\n", qPrintable(text));
    std::fflush(stderr);
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Start-up, memory, idle and responsiveness figures of the client"));
    parser.addHelpOption();
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Runs per figure (at least 5)."),
                                        QStringLiteral("n"), QStringLiteral("7"));
    const QCommandLineOption idleOption(QStringLiteral("idle-seconds"),
                                        QStringLiteral("Length of the idle window (60 for the real figure)."),
                                        QStringLiteral("s"), QStringLiteral("60"));
    const QCommandLineOption keepOption(QStringLiteral("keep"), QStringLiteral("Keep the scratch folder."));
    // Other builds of the client, to compare before and after a change.
    const QCommandLineOption clientOption(QStringLiteral("client"), QStringLiteral("The client program to measure."),
                                          QStringLiteral("path"), QStringLiteral(BENCH_CLIENT_PATH));
    const QCommandLineOption probeOption(QStringLiteral("probe-client"),
                                         QStringLiteral("The same client built with the probe timer."),
                                         QStringLiteral("path"), QStringLiteral(BENCH_PROBE_CLIENT_PATH));
    const QCommandLineOption aloneOption(QStringLiteral("idle-alone"),
                                         QStringLiteral("Keep the idle window apart from the other runs."));
    parser.addOptions({runsOption, idleOption, keepOption, clientOption, probeOption, aloneOption});
    parser.process(app);

    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/brimora-bench-XXXXXX"));
    if (!scratch.isValid()) {
        progress(QStringLiteral("cannot create a scratch folder"));
        return 2;
    }
    scratch.setAutoRemove(!parser.isSet(keepOption));

    BenchContext context;
    context.client = parser.value(clientOption);
    context.reference = QStringLiteral(BENCH_REFERENCE_PATH);
    context.transportReference = QStringLiteral(BENCH_TRANSPORT_REFERENCE_PATH);
    context.probeClient = parser.value(probeOption);
    context.workFolder = scratch.path();
    context.runs = std::max(5, parser.value(runsOption).toInt());
    context.idleWindow = std::chrono::seconds(std::max(1, parser.value(idleOption).toInt()));

    // Every program under test runs offscreen, with a runtime folder of its own; the session bus is the
    // one this driver was started on (make bench starts a private one).
    const QString runtime = scratch.path() + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    // The clients' history goes to the scratch folder, not the user's.
    qputenv("XDG_STATE_HOME", QFile::encodeName(scratch.path() + QStringLiteral("/state")));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The private bus is the system bus as well, where NetworkManager and logind stand in, so that every
    // client loads its network backend as on a desktop and no real network event moves a figure. Set before
    // the first bus connection, which fixes the addresses for the whole process.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", qgetenv("DBUS_SESSION_BUS_ADDRESS"));
    // The clients' notices are answered as a desktop's notification daemon would answer them; on a bare
    // private bus each would instead start whatever daemon the system offers for activation.
    brimora::FakeNotificationServer notices;
    if (!notices.isRegistered())
        context.problem(QStringLiteral("no notification service on the session bus (run under dbus-run-session)"));
    brimora::FakeNetworkManager networkManager;
    brimora::FakeLogind logind;
    if (!networkManager.isRegistered() || !logind.isRegistered())
        context.problem(QStringLiteral("no stand-in for NetworkManager or logind on the private bus"));

    IdleBench idleBench(context);
    TickBench tickBench(context, QStringLiteral(BENCH_FLOOR_PATH));
    auto startIdle = [&] {
        progress(QStringLiteral("idle cost, %1 clients and %1 references over %2 s…")
                     .arg(context.runs)
                     .arg(context.idleWindow.count()));
        idleBench.start();
        progress(QStringLiteral("idle floor and TLS ticks, %1 programs each…").arg(context.runs));
        tickBench.start();
    };
    const bool idleAlone = parser.isSet(aloneOption);
    if (!idleAlone)
        startIdle();
    progress(QStringLiteral("start-up and memory, %1 runs each…").arg(context.runs));
    const StartupFigures startup = measureStartup(context);
    progress(QStringLiteral("responsiveness, %1 runs each…").arg(context.runs));
    const ResponsivenessFigures responsiveness = measureResponsiveness(context);
    if (idleAlone)
        startIdle();
    progress(QStringLiteral("waiting for the idle window to close…"));
    const IdleFigures idle = idleBench.finish();
    const TickFigures ticks = tickBench.finish();
    // After the idle window: its clients would take the network change for theirs as well.
    progress(QStringLiteral("network change, %1 runs…").arg(context.runs));
    const NetworkChangeFigures networkChange = measureNetworkChange(context, networkManager);

    Table table;
    table.addRow(QStringLiteral("Start-up to update request"), QStringLiteral("ms"), startup.clientStartMs,
                 startup.referenceShownMs, 1.3, std::nullopt);
    table.addRow(QStringLiteral("Peak resident memory"), QStringLiteral("MB"), startup.clientPeakMb,
                 startup.referencePeakMb, 1.2, std::nullopt);
    table.addRow(QStringLiteral("X11 start-up, status icon vs none"), QStringLiteral("ms"), startup.trayStartMs,
                 startup.noTrayStartMs, std::nullopt, std::nullopt);
    table.addRow(QStringLiteral("X11 peak memory, status icon vs none"), QStringLiteral("MB"), startup.trayPeakMb,
                 startup.noTrayPeakMb, std::nullopt, std::nullopt);
    table.addRow(QStringLiteral("Idle CPU time per minute"), QStringLiteral("ms"), idle.clientMsPerMinute,
                 idle.referenceMsPerMinute, std::nullopt, 5.0);
    addTickRows(table, idle, ticks);
    table.addRow(QStringLiteral("Longest 10 ms probe gap"), QStringLiteral("ms"), responsiveness.clientGapMs,
                 responsiveness.referenceGapMs, std::nullopt, 50.0);
    table.addRow(QStringLiteral("Network change to update"), QStringLiteral("ms"), networkChange.changeToUpdateMs,
                 networkChange.timerOnlyMs, std::nullopt, 3000.0);

    std::printf("Brimora-Client benchmarks, %s, %u cores, %s build, %d runs per figure\n\n",
                qPrintable(QDateTime::currentDateTime().toString(Qt::ISODate)), std::thread::hardware_concurrency(),
                BENCH_BUILD_TYPE, context.runs);
    std::printf("%s\n", qPrintable(table.text()));
    std::printf("Start-up: process start to the update request at the loopback service; reference: process start\n"
                "  to the first paint of a Qt Widgets program showing one label (to its exit: %s ms).\n",
                qPrintable(QString::number(startup.referenceExitMs.median(), 'f', 1)));
    std::printf("Memory: peak RSS (wait4) of the client killed 1 s after its start-up requests; of the reference\n"
                "  at its exit.\n");
    std::printf("X11 rows: the client on Xvfb with a tray host on the bus, killed once its status icon has come,\n"
                "  against the client on Xvfb without one (no icon), alternating runs.\n");
    const double referenceMs = startup.referenceShownMs.median();
    const double referenceMb = startup.referencePeakMb.median();
    std::printf("Transport library: the reference with libcurl loaded and set up as for the first request paints\n"
                "  after %s ms (%s of the reference) and peaks at %s MB (%s): what libcurl and the libraries it\n"
                "  pulls in cost any Qt program before it sends a byte.\n",
                qPrintable(QString::number(startup.transportShownMs.median(), 'f', 1)),
                qPrintable(QString::number(startup.transportShownMs.median() / referenceMs, 'f', 2) + u'x'),
                qPrintable(QString::number(startup.transportPeakMb.median(), 'f', 1)),
                qPrintable(QString::number(startup.transportPeakMb.median() / referenceMb, 'f', 2) + u'x'));
    std::printf("Idle: CPU time over %.0f s after start-up, all threads, %s; the clients tick once a minute\n"
                "  with an unchanged address (address queries in the window: %d, updates: %d); reference: the\n"
                "  same program left standing.\n",
                idle.windowSeconds,
                idle.counted ? "from task-clock counters" : "from /proc schedstat (ended threads partly missed)",
                idle.addressQueries, idle.updateTicks);
    std::printf("Probe: longest gap between firings touching a running request, while the update waits %lld ms\n"
                "  (requests ran %s ms); reference: the same probe in the idle reference over 3 s.\n",
                static_cast<long long>(slowUpdateDelay.count()),
                qPrintable(QString::number(responsiveness.requestSpanMs.median(), 'f', 0)));
    printTickNotes(idle, ticks);
    std::printf("Network change: the stand-in NetworkManager going online again, with a new address at the service,\n"
                "  to the update request arriving there (the client settles for 2 s first); reference: the mean\n"
                "  wait of a client that only polls at the shortest interval, half of its 60 s.\n");
    for (const QString &problem : std::as_const(context.problems))
        std::printf("PROBLEM: %s\n", qPrintable(problem));
    std::fflush(stdout);
    return context.problems.isEmpty() ? 0 : 1;
}

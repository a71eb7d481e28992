/*
 * Measures how long programs take to start and how much memory they reach at their peak.
 * measureStartup() sets up one loopback service and a client folder, makes unrecorded warm-up
 * runs, then alternates two reference programs with the client and ends with client runs with and
 * without a tray host. Each run goes through runReference() or runClient(), which start a process,
 * time it against its own start and add to the samples they were given. A failed run is reported
 * through the context and adds no values, so the sample lists can be shorter than the number of
 * runs.
 */
#include "StartupBench.h"

#include "BenchFolder.h"
#include "ChildProcess.h"

#include "FakeStatusNotifierWatcher.h"
#include "VirtualScreen.h"

#include <QFileInfo>

namespace {

using namespace std::chrono_literals;

double millisecondsBetween(BenchClock::time_point from, BenchClock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

double megabytes(long kilobytes) {
    return double(kilobytes) / 1024.0;
}

// Points into the StartupFigures of the caller, so one function can fill different columns. A null
// pointer to the whole struct marks a warm-up run, which is checked but not recorded.
struct ReferenceSamples {
    Samples *shownMs;
    Samples *exitMs; // may be null
    Samples *peakMb;
};

void runReference(BenchContext &context, const QString &program, const ReferenceSamples *samples) {
    ChildProcess reference;
    if (!reference.start(program, {}, context.workFolder + QStringLiteral("/reference.log"), true)) {
        context.problem(QStringLiteral("the reference program did not start"));
        return;
    }
    BenchClock::time_point shown;
    // The moment the line arrives is taken as the time the window was shown. The process is reaped
    // before the checks, as its exit state, end time and peak memory are read afterwards.
    const QByteArray line = reference.readOutputUntil('\n', &shown);
    reference.reap();
    if (line != "shown" || !reference.exitedNormally()) {
        context.problem(QStringLiteral("a reference run failed (see %1/reference.log)").arg(context.workFolder));
        return;
    }
    if (samples) {
        samples->shownMs->add(millisecondsBetween(reference.started(), shown));
        if (samples->exitMs)
            samples->exitMs->add(millisecondsBetween(reference.started(), reference.ended()));
        samples->peakMb->add(megabytes(reference.peakResidentKb()));
    }
}

struct ClientSamples {
    Samples *startMs;
    Samples *peakMb;
};

// watcher: the client runs until its status icon has come, as long as it runs without one otherwise.
void runClient(BenchContext &context, LoopbackService &service, const QString &client, const ClientSamples *samples,
               const brimora::FakeStatusNotifierWatcher *watcher = nullptr) {
    // The service is shared by all client runs, and the arrival read below must belong to this
    // run.
    service.forget();
    ChildProcess process;
    const QString log = QFileInfo(client).absolutePath() + QStringLiteral("/client.log");
    if (!process.start(client, {}, log, false)) {
        context.problem(QStringLiteral("the client did not start"));
        return;
    }
    if (!waitForRequest(service, "/update.php", 20s)) {
        context.problem(QStringLiteral("a client sent no update request within 20 s (see %1)").arg(log));
        return;
    }
    // Dereferenced without a check, which holds because waitForRequest() has just reported this
    // request as seen.
    const BenchClock::time_point arrived = *service.firstArrival("/update.php");
    // The address query follows the update; after it the minimise timer and the notices come.
    waitForRequest(service, "/ip.php", 10s);
    keepServing(1s);
    if (watcher) {
        // Up to 50 waits of 100 ms, 5 s in all, follow the second already spent above; that makes
        // the 6 s in the message. The loop ends as soon as an item is registered.
        for (int wait = 0; wait < 50 && watcher->registeredItems().isEmpty(); ++wait)
            keepServing(100ms);
        if (watcher->registeredItems().isEmpty())
            context.problem(QStringLiteral("a client showed no status icon within 6 s (see %1)").arg(log));
    }
    // A client that has already ended would make the run look complete, so this is checked before
    // the signal is sent.
    if (!process.running()) {
        context.problem(QStringLiteral("a client ended on its own after start-up (see %1)").arg(log));
        process.reap();
        return;
    }
    process.terminate();
    if (!process.waitForExit(5s)) {
        context.problem(QStringLiteral("a client ignored SIGTERM"));
        return;
    }
    // Recorded only after the client has exited on SIGTERM, so a run that failed earlier leaves
    // neither a time nor a peak, and the two lists stay the same length.
    if (samples) {
        samples->startMs->add(millisecondsBetween(process.started(), arrived));
        samples->peakMb->add(megabytes(process.peakResidentKb()));
    }
}

// With and without a tray host, alternating, on an X server of their own: the offscreen platform has no tray.
void measureTray(BenchContext &context, LoopbackService &service, const QString &client, StartupFigures &figures) {
    VirtualScreen screen;
    if (!screen.start()) {
        context.problem(QStringLiteral("no Xvfb for the status icon runs"));
        return;
    }
    // The platform is switched for the spawned clients through this process's own environment, and
    // put back once the tray runs are over.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DISPLAY", screen.display().toLocal8Bit());
    const ClientSamples withIcon{&figures.trayStartMs, &figures.trayPeakMb};
    const ClientSamples withoutIcon{&figures.noTrayStartMs, &figures.noTrayPeakMb};
    // Pass -1 is the warm-up for both kinds of run: with context.runs at 3 there are four passes,
    // of which 0, 1 and 2 are recorded.
    for (int run = -1; run < context.runs; ++run) {
        {
            // The inner block destroys the watcher before the next run starts, so that run finds
            // no tray host from this pair.
            brimora::FakeStatusNotifierWatcher watcher;
            runClient(context, service, client, run < 0 ? nullptr : &withIcon, &watcher);
        }
        runClient(context, service, client, run < 0 ? nullptr : &withoutIcon);
    }
    qputenv("QT_QPA_PLATFORM", platform);
    qunsetenv("DISPLAY");
}

} // namespace

StartupFigures measureStartup(BenchContext &context) {
    StartupFigures figures;
    LoopbackService service;
    if (!service.listen()) {
        context.problem(QStringLiteral("no loopback port for the start-up runs"));
        return figures;
    }
    answerAsUnchangedService(service);
    QString error;
    const QString client =
        prepareBenchFolder(context.workFolder + QStringLiteral("/startup"), context.client, service.baseUrl(), &error);
    if (client.isEmpty()) {
        context.problem(error);
        return figures;
    }

    // Warm-up: libraries, fonts and the fresh copy into the page cache.
    const ReferenceSamples reference{&figures.referenceShownMs, &figures.referenceExitMs, &figures.referencePeakMb};
    // This reference reports no exit time, hence the null, which runReference() checks for.
    const ReferenceSamples transport{&figures.transportShownMs, nullptr, &figures.transportPeakMb};
    runReference(context, context.reference, nullptr);
    runReference(context, context.transportReference, nullptr);
    runClient(context, service, client, nullptr);
    const ClientSamples offscreen{&figures.clientStartMs, &figures.clientPeakMb};
    // Taking turns spreads a slow drift of the machine over all three programs, where separate
    // blocks would load it onto one of them.
    for (int run = 0; run < context.runs; ++run) {
        runReference(context, context.reference, &reference);
        runReference(context, context.transportReference, &transport);
        runClient(context, service, client, &offscreen);
    }
    measureTray(context, service, client, figures);
    return figures;
}

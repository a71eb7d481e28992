/*
 * Compares the longest probe gap of the client during a slow start-up with that of a reference
 * program. Both report their own figures as a line of text on standard output, which
 * parseProbeLine reads. The runs alternate between the two, so a slow spell of the machine is
 * likely to touch both. The service and its replies are set up once, and runClient clears just the
 * arrivals in between.
 */
#include "ResponsivenessBench.h"

#include "BenchFolder.h"
#include "ChildProcess.h"

#include <QFileInfo>

namespace {

using namespace std::chrono_literals;

// "gap <ms> span <ms>" or "gap <ms>"; false when the line is not of that form.
bool parseProbeLine(const QByteArray &line, double *gap, double *span) {
    // "gap 12.5 span 3050" sets 12.5 and 3050. With span null, whatever follows the gap is
    // ignored; with span given, "gap 12.5" alone is refused. The outputs may have been written
    // even when the result is false.
    const QList<QByteArray> words = line.split(' ');
    bool gapOk = false;
    bool spanOk = true;
    if (words.size() >= 2 && words.at(0) == "gap")
        *gap = words.at(1).toDouble(&gapOk);
    if (span && (words.size() < 4 || words.at(2) != "span"))
        spanOk = false;
    else if (span)
        *span = words.at(3).toDouble(&spanOk);
    return gapOk && spanOk;
}

void runReference(BenchContext &context, ResponsivenessFigures &figures) {
    ChildProcess reference;
    if (!reference.start(context.reference, {QStringLiteral("--probe")},
                         context.workFolder + QStringLiteral("/reference-probe.log"), true)) {
        context.problem(QStringLiteral("the probing reference did not start"));
        return;
    }
    double gap = 0;
    // The first line must be read before the figure, as the output is taken in order. The
    // reference is given no service address, so reading while it runs keeps no request waiting.
    const bool shown = reference.readOutputUntil('\n') == "shown";
    if (!shown || !parseProbeLine(reference.readOutputUntil('\n'), &gap, nullptr)) {
        context.problem(QStringLiteral("a probing reference gave no figure"));
        return;
    }
    reference.reap();
    figures.referenceGapMs.add(gap);
}

void runClient(BenchContext &context, LoopbackService &service, const QString &program,
               ResponsivenessFigures &figures) {
    // The update count checked at the end has to be that of this run alone.
    service.forget();
    ChildProcess client;
    const QString log = QFileInfo(program).absolutePath() + QStringLiteral("/client.log");
    if (!client.start(program, {}, log, true)) {
        context.problem(QStringLiteral("the probing client did not start"));
        return;
    }
    // The service must keep answering while the client runs, so its output is read after the exit.
    if (!client.waitForExit(30s)) {
        context.problem(QStringLiteral("a probing client did not finish within 30 s (see %1)").arg(log));
        return;
    }
    double gap = 0;
    double span = 0;
    // Exactly one update is required. With none, the gap was not measured under the slow request;
    // with two, the span would cover more than the one it is meant to show.
    if (!parseProbeLine(client.readOutputUntil('\n'), &gap, &span) || service.count("/update.php") != 1) {
        context.problem(QStringLiteral("a probing client gave no figure (see %1)").arg(log));
        return;
    }
    figures.clientGapMs.add(gap);
    figures.requestSpanMs.add(span);
}

} // namespace

ResponsivenessFigures measureResponsiveness(BenchContext &context) {
    ResponsivenessFigures figures;
    LoopbackService service;
    if (!service.listen()) {
        context.problem(QStringLiteral("no loopback port for the responsiveness runs"));
        return figures;
    }
    // Set once for all runs, since forget() drops the arrivals but leaves the replies and their
    // delays.
    answerAsUnchangedService(service, slowUpdateDelay);
    QString error;
    const QString program = prepareBenchFolder(context.workFolder + QStringLiteral("/probe"), context.probeClient,
                                               service.baseUrl(), &error);
    if (program.isEmpty()) {
        context.problem(error);
        return figures;
    }
    for (int run = 0; run < context.runs; ++run) {
        runReference(context, figures);
        runClient(context, service, program, figures);
    }
    return figures;
}

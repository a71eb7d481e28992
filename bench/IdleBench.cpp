#include "IdleBench.h"

#include "BenchFolder.h"
#include "ChildProcess.h"
#include "CpuMeter.h"

#include <QTimer>

#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct Sample {
    std::unique_ptr<ChildProcess> process = std::make_unique<ChildProcess>();
    std::unique_ptr<LoopbackService> service; // clients only
    CpuMeter cpu;
    bool metered = false;
    BenchClock::time_point windowStart;
};

double millisecondsPerMinute(Sample &sample) {
    const bool living = sample.cpu.poll();
    const BenchClock::duration window = BenchClock::now() - sample.windowStart;
    if (!sample.metered || !living || window <= BenchClock::duration::zero())
        return -1.0;
    const double spentMs = std::chrono::duration<double, std::milli>(sample.cpu.spent()).count();
    return spentMs * std::chrono::duration<double>(1min).count() / std::chrono::duration<double>(window).count();
}

} // namespace

IdleFigures measureIdle(BenchContext &context) {
    IdleFigures figures;
    std::vector<Sample> references(size_t(context.runs));
    std::vector<Sample> clients(size_t(context.runs));

    for (Sample &reference : references) {
        if (!reference.process->start(context.reference, {QStringLiteral("--stay")},
                                      context.workFolder + QStringLiteral("/reference-idle.log"), true) ||
            reference.process->readOutputUntil('\n') != "shown")
            context.problem(QStringLiteral("an idle reference did not come up"));
    }
    for (size_t index = 0; index < clients.size(); ++index) {
        Sample &client = clients[index];
        client.service = std::make_unique<LoopbackService>();
        if (!client.service->listen()) {
            context.problem(QStringLiteral("no loopback port for an idle client"));
            continue;
        }
        answerAsUnchangedService(*client.service);
        QString error;
        const QString folder = context.workFolder + QStringLiteral("/idle-%1").arg(index);
        const QString program = prepareBenchFolder(folder, context.client, client.service->baseUrl(), &error);
        if (program.isEmpty()) {
            context.problem(error);
            continue;
        }
        client.process->start(program, {}, folder + QStringLiteral("/client.log"), false);
    }
    for (Sample &client : clients) {
        if (!client.service || !waitForRequest(*client.service, "/ip.php", 30s))
            context.problem(QStringLiteral("an idle client did not finish its start-up"));
    }
    // Past the minimise timer and the notices of the slowest start.
    keepServing(2s);

    auto begin = [](Sample &sample) {
        sample.cpu = CpuMeter(sample.process->pid());
        sample.metered = sample.process->running() && sample.cpu.begin();
        sample.windowStart = BenchClock::now();
    };
    int updatesBefore = 0;
    for (Sample &client : clients) {
        begin(client);
        updatesBefore += client.service ? client.service->count("/update.php") : 0;
    }
    for (Sample &reference : references)
        begin(reference);

    // Reading /proc wakes none of them; it only keeps the time of threads that end in the window.
    QTimer poller;
    QObject::connect(&poller, &QTimer::timeout, [&] {
        for (std::vector<Sample> *group : {&clients, &references})
            for (Sample &sample : *group)
                sample.cpu.poll();
    });
    poller.start(std::chrono::milliseconds(500));
    keepServing(context.idleWindow);
    poller.stop();

    int updatesAfter = 0;
    for (Sample &client : clients) {
        const double figure = millisecondsPerMinute(client);
        if (figure < 0)
            context.problem(QStringLiteral("an idle client ended during the window"));
        else
            figures.clientMsPerMinute.add(figure);
        updatesAfter += client.service ? client.service->count("/update.php") : 0;
        figures.threadsEnded += client.cpu.threadsEnded();
    }
    for (Sample &reference : references) {
        const double figure = millisecondsPerMinute(reference);
        if (figure < 0)
            context.problem(QStringLiteral("an idle reference ended during the window"));
        else
            figures.referenceMsPerMinute.add(figure);
    }
    figures.updateTicks = updatesAfter - updatesBefore;

    for (std::vector<Sample> *group : {&clients, &references}) {
        for (Sample &sample : *group)
            sample.process->terminate();
        for (Sample &sample : *group)
            sample.process->waitForExit(5s);
    }
    return figures;
}

/*
 * Measures the CPU time per minute of idle clients, each with its own loopback service, and of
 * idle reference programs, side by side over one window. start() brings them up, takes the
 * baselines, starts two timers and returns; the timers then fire in whatever event loop runs, at
 * the latest the one in finish(). closeWindow() turns the meters and request counts into
 * m_figures, which finish() returns after ending the programs. start() has to come first, because
 * its window timer is what ends the loop in finish().
 */
#include "IdleBench.h"

#include "BenchFolder.h"

#include <QEventLoop>

using namespace std::chrono_literals;

IdleBench::~IdleBench() = default;

void IdleBench::start() {
    m_references.resize(size_t(m_context.runs));
    m_clients.resize(size_t(m_context.runs));
    for (Sample &reference : m_references) {
        // This read blocks the event loop, which is harmless here because no service has been
        // created yet that would have to answer.
        if (!reference.process->start(m_context.reference, {QStringLiteral("--stay")},
                                      m_context.workFolder + QStringLiteral("/reference-idle.log"), true) ||
            reference.process->readOutputUntil('\n') != "shown")
            m_context.problem(QStringLiteral("an idle reference did not come up"));
    }
    for (size_t index = 0; index < m_clients.size(); ++index) {
        Sample &client = m_clients[index];
        client.service = std::make_unique<LoopbackService>();
        // A client that cannot be set up keeps its slot: begin() leaves it unmetered, and
        // closeWindow() then notes a problem instead of adding a figure.
        if (!client.service->listen()) {
            m_context.problem(QStringLiteral("no loopback port for an idle client"));
            continue;
        }
        answerAsUnchangedService(*client.service);
        QString error;
        const QString folder = m_context.workFolder + QStringLiteral("/idle-%1").arg(index);
        const QString program = prepareBenchFolder(folder, m_context.client, client.service->baseUrl(), &error);
        if (program.isEmpty()) {
            m_context.problem(error);
            continue;
        }
        // A second apart, so that their once-a-minute ticks do not contend for the cores.
        if (index > 0)
            keepServing(1s);
        client.process->start(program, {}, folder + QStringLiteral("/client.log"), false);
    }
    for (Sample &client : m_clients) {
        if (!client.service || !waitForRequest(*client.service, "/ip.php", 30s))
            m_context.problem(QStringLiteral("an idle client did not finish its start-up"));
    }
    // Past the minimise timer and the notices of the slowest start.
    keepServing(2s);

    for (Sample &client : m_clients) {
        begin(client);
        // These totals already contain the start-up's requests, so closeWindow() subtracts them: 7
        // before and 14 after leave 7 for the window.
        m_updatesBefore += client.service ? client.service->count("/update.php") : 0;
        m_queriesBefore += client.service ? client.service->count("/ip.php") : 0;
    }
    for (Sample &reference : m_references)
        begin(reference);

    // Reading /proc wakes none of them; it only keeps the time of threads that end in the window.
    QObject::connect(&m_poller, &QTimer::timeout, [this] { pollAll(); });
    m_poller.start(500ms);
    m_windowEnd.setSingleShot(true);
    m_windowEnd.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_windowEnd, &QTimer::timeout, [this] { closeWindow(); });
    m_windowEnd.start(m_context.idleWindow);
}

IdleFigures IdleBench::finish() {
    if (!m_closed) {
        QEventLoop loop;
        // The quit is queued while closeWindow() is called directly, so the figures are complete
        // before this loop ends.
        QObject::connect(&m_windowEnd, &QTimer::timeout, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        loop.exec();
    }
    for (std::vector<Sample> *group : {&m_clients, &m_references}) {
        // The whole group is signalled before the first wait, so its programs shut down at the
        // same time rather than one after another.
        for (Sample &sample : *group)
            sample.process->terminate();
        for (Sample &sample : *group)
            sample.process->waitForExit(5s);
    }
    return m_figures;
}

void IdleBench::begin(Sample &sample) {
    sample.cpu = CpuMeter(sample.process->pid());
    sample.metered = sample.process->running() && sample.cpu.begin();
    sample.windowStart = BenchClock::now();
}

double IdleBench::millisecondsPerMinute(Sample &sample) {
    // This last poll brings the per-thread times up to date before spent() adds them up.
    const bool living = sample.cpu.poll();
    const BenchClock::duration window = BenchClock::now() - sample.windowStart;
    if (!sample.metered || !living || window <= BenchClock::duration::zero())
        return -1.0;
    const double spentMs = std::chrono::duration<double, std::milli>(sample.cpu.spent()).count();
    // Scales to one minute: 45 ms spent over a 90 s window give 45 * 60 / 90 = 30. The -1 above
    // means there is no usable figure.
    return spentMs * std::chrono::duration<double>(1min).count() / std::chrono::duration<double>(window).count();
}

void IdleBench::pollAll() {
    for (std::vector<Sample> *group : {&m_clients, &m_references})
        for (Sample &sample : *group)
            sample.cpu.poll();
}

void IdleBench::closeWindow() {
    m_poller.stop();
    int updatesAfter = 0;
    int queriesAfter = 0;
    for (Sample &client : m_clients) {
        // Stays true only if every sample used counters; a single one read from /proc clears it
        // for the whole result.
        m_figures.counted = m_figures.counted && client.cpu.counted();
        queriesAfter += client.service ? client.service->count("/ip.php") : 0;
        const double figure = millisecondsPerMinute(client);
        if (figure < 0)
            m_context.problem(QStringLiteral("an idle client ended during the window"));
        else
            m_figures.clientMsPerMinute.add(figure);
        updatesAfter += client.service ? client.service->count("/update.php") : 0;
        m_figures.threadsEnded += client.cpu.threadsEnded();
    }
    for (Sample &reference : m_references) {
        m_figures.counted = m_figures.counted && reference.cpu.counted();
        const double figure = millisecondsPerMinute(reference);
        if (figure < 0)
            m_context.problem(QStringLiteral("an idle reference ended during the window"));
        else
            m_figures.referenceMsPerMinute.add(figure);
    }
    m_figures.updateTicks = updatesAfter - m_updatesBefore;
    m_figures.addressQueries = queriesAfter - m_queriesBefore;
    // The real length since the first client's own start stamp, which can differ from the
    // configured window.
    if (!m_clients.empty())
        m_figures.windowSeconds =
            std::chrono::duration<double>(BenchClock::now() - m_clients.front().windowStart).count();
    // Tells finish() that it need not wait for the window timer, which fires only once.
    m_closed = true;
}

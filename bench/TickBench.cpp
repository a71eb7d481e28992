/*
 * Measures the CPU time that idle clients and minimal floor programs spend per minute on their
 * periodic request, over HTTP and HTTPS. TickBench::start() launches all groups, waits for their
 * start-up to pass, notes baselines for CPU and request counts, and opens a timed window.
 * closeWindow() runs when the timer fires and turns the readings into figures; finish() waits for
 * that if necessary, ends the processes and adds their peak memory. The window runs on the Qt
 * event loop, so start() returns while it is still open and finish() must come after it.
 * addTickRows() and printTickNotes() then present the figures.
 */
#include "TickBench.h"

#include "BenchFolder.h"
#include "ResumingTlsService.h"

#include "FakeService.h"

#include <QEventLoop>
#include <QFile>

#include <curl/curl.h>

#include <cstdio>

using namespace std::chrono_literals;

namespace {

// The clients tick once a minute (the shortest interval the settings allow); the floor keeps the same gap.
constexpr std::chrono::seconds TickGap = 1min;

// The environment variable lives for the spawns in between only.
class TrustTestCertificate {
public:
    explicit TrustTestCertificate(const QString &file = FakeService::certificatePath())
        : m_before(qgetenv("SSL_CERT_FILE")) {
        qputenv("SSL_CERT_FILE", QFile::encodeName(file));
    }
    ~TrustTestCertificate() {
        // A null value means the variable was not set before, so it is removed again; one that was
        // set but empty is put back as empty.
        if (m_before.isNull())
            qunsetenv("SSL_CERT_FILE");
        else
            qputenv("SSL_CERT_FILE", m_before);
    }
    TrustTestCertificate(const TrustTestCertificate &) = delete;
    TrustTestCertificate &operator=(const TrustTestCertificate &) = delete;

private:
    QByteArray m_before;
};

bool waitForTlsQuery(const ResumingTlsService &service, std::chrono::milliseconds timeout) {
    const BenchClock::time_point end = BenchClock::now() + timeout;
    // The TLS service counts on its own thread, so its counter is looked at every 20 ms. The last
    // check after the loop lets an answer that came right at the deadline still count.
    while (service.addressQueries() == 0 && BenchClock::now() < end)
        keepServing(20ms);
    return service.addressQueries() > 0;
}

// Scales the CPU time spent in the window to one minute: 30 ms over a window of 120 s gives 15 ms.
// The result is -1 if metering never began, the process is gone or no time has passed; callers
// must treat a negative value as no figure. The process is polled first, so that the spent time is
// current.
double perMinute(CpuMeter &cpu, bool metered, BenchClock::time_point windowStart) {
    const bool living = cpu.poll();
    const BenchClock::duration window = BenchClock::now() - windowStart;
    if (!metered || !living || window <= BenchClock::duration::zero())
        return -1.0;
    const double spentMs = std::chrono::duration<double, std::milli>(cpu.spent()).count();
    return spentMs * std::chrono::duration<double>(1min).count() / std::chrono::duration<double>(window).count();
}

} // namespace

TickBench::TickBench(BenchContext &context, QString floorProgram)
    : m_context(context), m_floorProgram(std::move(floorProgram)) {}

TickBench::~TickBench() = default;

bool TickBench::startFloor(Sample &sample, const QString &log) {
    // Its first answer comes through this event loop: wait for the request rather than for its output.
    const QString address =
        (sample.plain ? sample.plain->baseUrl() : sample.tls->baseUrl()) + QStringLiteral("/ip.php");
    if (!sample.process->start(m_floorProgram, {address, QString::number(TickGap.count())}, log, false))
        return false;
    return sample.plain ? waitForRequest(*sample.plain, "/ip.php", 30s) : waitForTlsQuery(*sample.tls, 30s);
}

// Counts address queries since the service was made, start-up included, so callers subtract a
// baseline. A sample without a service counts as zero.
int TickBench::requestsSeen(const Sample &sample) const {
    if (sample.plain)
        return sample.plain->count("/ip.php");
    return sample.tls ? sample.tls->addressQueries() : 0;
}

QString TickBench::writeBundle() {
    // cainfo is null when libcurl was built without a default bundle path, and decodeName() is
    // then given an empty name.
    const char *systemBundle = curl_version_info(CURLVERSION_NOW)->cainfo;
    QFile system(QFile::decodeName(systemBundle ? systemBundle : ""));
    QFile test(FakeService::certificatePath());
    QFile bundle(m_context.workFolder + QStringLiteral("/bundle.pem"));
    if (!system.open(QIODevice::ReadOnly) || !test.open(QIODevice::ReadOnly) || !bundle.open(QIODevice::WriteOnly))
        return {};
    // The newline keeps the test certificate's BEGIN line on a line of its own even if the
    // system's bundle doesn't end with one.
    const QByteArray certificates = system.readAll() + '\n' + test.readAll();
    m_figures.bundleCertificates = int(certificates.count("-----BEGIN CERTIFICATE-----"));
    // A short write would leave a truncated bundle, so it counts as failure just like a file that
    // can't be opened.
    if (bundle.write(certificates) != certificates.size())
        return {};
    return bundle.fileName();
}

void TickBench::startClients(std::vector<Sample> &clients, bool resumption, const QString &name) {
    for (size_t index = 0; index < clients.size(); ++index) {
        Sample &client = clients[index];
        // Each client gets a service of its own, so its handshakes and queries can be counted
        // apart from the others'. It must listen before the folder is prepared, as the port is
        // part of the address the client is given.
        client.tls = std::make_unique<ResumingTlsService>(resumption);
        if (!client.tls->listen()) {
            m_context.problem(QStringLiteral("no TLS loopback service for a client"));
            // A client that is skipped here keeps its place in the group with a process that was
            // never started; start() and closeWindow() go over it later and report it again.
            continue;
        }
        QString error;
        const QString folder = m_context.workFolder + QStringLiteral("/%1-%2").arg(name).arg(index);
        const QString program = prepareBenchFolder(folder, m_context.client, client.tls->baseUrl(), &error);
        if (program.isEmpty()) {
            m_context.problem(error);
            continue;
        }
        // A second apart, as the idle clients are, so that no two ticks contend for the cores.
        keepServing(1s);
        client.process->start(program, {}, folder + QStringLiteral("/client.log"), false);
    }
}

void TickBench::start() {
    const auto runs = size_t(m_context.runs);
    m_plainFloors.resize(runs);
    m_tlsClients.resize(runs);
    m_tlsFullClients.resize(runs);
    m_tlsBundleClients.resize(runs);
    m_tlsFloors.resize(runs);

    // A second apart, as the idle clients are, so that no two ticks contend for the cores.
    bool first = true;
    // exchange() returns true on the first call only, so the first floor starts at once and the
    // later ones a second after the one before. The flag is shared by both floor loops, so the
    // first HTTPS floor keeps its distance too.
    auto spread = [&first] {
        if (!std::exchange(first, false))
            keepServing(1s);
    };
    for (size_t index = 0; index < runs; ++index) {
        Sample &floor = m_plainFloors[index];
        floor.plain = std::make_unique<LoopbackService>();
        if (!floor.plain->listen()) {
            m_context.problem(QStringLiteral("no loopback port for a floor program"));
            continue;
        }
        answerAsUnchangedService(*floor.plain);
        spread();
        if (!startFloor(floor, m_context.workFolder + QStringLiteral("/floor-http-%1.log").arg(index)))
            m_context.problem(QStringLiteral("a floor program over HTTP did not get its first answer"));
    }

    // Made after the HTTP floors have started, so those run with the environment as it was. It
    // lasts to the end of this method and so covers the HTTPS floors and all client groups.
    TrustTestCertificate trust;
    for (size_t index = 0; index < runs; ++index) {
        Sample &floor = m_tlsFloors[index];
        floor.tls = std::make_unique<ResumingTlsService>(true);
        if (!floor.tls->listen()) {
            m_context.problem(QStringLiteral("no TLS loopback service for a floor program"));
            continue;
        }
        spread();
        if (!startFloor(floor, m_context.workFolder + QStringLiteral("/floor-https-%1.log").arg(index)))
            m_context.problem(QStringLiteral("a floor program over HTTPS did not come up"));
    }
    startClients(m_tlsClients, true, QStringLiteral("tls"));
    startClients(m_tlsFullClients, false, QStringLiteral("tls-full"));
    if (const QString bundle = writeBundle(); bundle.isEmpty()) {
        m_context.problem(QStringLiteral("no system bundle of certificates to compare with"));
        // An empty group drops out of every later loop, so the missing bundle costs only this
        // comparison and the other groups are measured as usual.
        m_tlsBundleClients.clear();
    } else {
        // Replaces the test certificate in the variable for this group alone; at the end of the
        // block its destructor puts back the value that trust had set.
        const TrustTestCertificate trustBundle(bundle);
        startClients(m_tlsBundleClients, true, QStringLiteral("tls-bundle"));
    }
    // All groups are started before any is waited for, so their start-ups overlap.
    for (std::vector<Sample> *group : {&m_tlsClients, &m_tlsFullClients, &m_tlsBundleClients}) {
        for (Sample &client : *group) {
            if (!client.tls || !waitForTlsQuery(*client.tls, 30s))
                m_context.problem(QStringLiteral("a client over HTTPS did not finish its start-up"));
        }
    }
    // Past the clients' minimise timer and notices, as in the idle bench.
    keepServing(2s);

    // Metering begins only now, with every program past its start-up, so that this work stays out
    // of the per-minute figures. Each sample notes its own start of the window, as the loop
    // reaches them one after the other.
    for (std::vector<Sample> *group : allGroups()) {
        for (Sample &sample : *group) {
            sample.cpu = CpuMeter(sample.process->pid());
            // False for a process that has ended or was never started; perMinute() then returns
            // -1, and closeWindow() reports it.
            sample.metered = sample.process->running() && sample.cpu.begin();
            sample.windowStart = BenchClock::now();
        }
    }
    // The services have counted since they were made, so the start-up requests and handshakes are
    // noted here and subtracted when the window closes. If a client made one query before the
    // window and two by its end, one is reported.
    for (const Sample &client : m_tlsClients) {
        m_queriesBefore += requestsSeen(client);
        if (client.tls) {
            m_handshakesBefore += client.tls->handshakes();
            m_resumedBefore += client.tls->resumedHandshakes();
        }
    }
    for (std::vector<Sample> *group : {&m_plainFloors, &m_tlsFloors})
        for (const Sample &floor : *group)
            m_floorRequestsBefore += requestsSeen(floor);

    QObject::connect(&m_poller, &QTimer::timeout, [this] {
        for (std::vector<Sample> *group : allGroups())
            for (Sample &sample : *group)
                sample.cpu.poll();
    });
    m_poller.start(500ms);
    m_windowEnd.setSingleShot(true);
    m_windowEnd.setTimerType(Qt::PreciseTimer);
    // Connected here, before finish() can add its own slot to the same signal, so the figures are
    // complete before its loop is told to quit.
    QObject::connect(&m_windowEnd, &QTimer::timeout, [this] { closeWindow(); });
    m_windowEnd.start(m_context.idleWindow);
}

TickFigures TickBench::finish() {
    // The single-shot timer won't fire a second time, so waiting after the window has closed would
    // never end.
    if (!m_closed) {
        QEventLoop loop;
        // The queued quit is delivered by the loop after the timeout's direct slots have run,
        // closeWindow() among them.
        QObject::connect(&m_windowEnd, &QTimer::timeout, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        loop.exec();
    }
    for (std::vector<Sample> *group : allGroups()) {
        // The whole group is signalled before the first wait, so its processes shut down side by
        // side and the 5 s limits seldom add up.
        for (Sample &sample : *group)
            sample.process->terminate();
        for (Sample &sample : *group)
            sample.process->waitForExit(5s);
    }
    // Read after the processes have been waited for, so the peaks cover their whole run, start-up
    // included. The HTTP floors and the clients without resumption are left out.
    for (const auto &[group, peaks] : {std::pair{&m_tlsClients, &m_figures.tlsClientPeakMb},
                                       std::pair{&m_tlsBundleClients, &m_figures.tlsBundlePeakMb},
                                       std::pair{&m_tlsFloors, &m_figures.tlsFloorPeakMb}}) {
        for (const Sample &sample : *group) {
            // A zero means there is no reading, for instance from a process that never ran, and
            // would drag the median down.
            if (sample.process->peakResidentKb() > 0)
                peaks->add(double(sample.process->peakResidentKb()) / 1024.0);
        }
    }
    return m_figures;
}

void TickBench::closeWindow() {
    m_poller.stop();
    // Pairs each group with the list its figures go into; a group added to the bench needs an
    // entry here, or its CPU time is metered but never reported.
    const std::pair<std::vector<Sample> *, Samples *> groups[] = {{&m_plainFloors, &m_figures.plainFloorMs},
                                                                  {&m_tlsFloors, &m_figures.tlsFloorMs},
                                                                  {&m_tlsClients, &m_figures.tlsClientMs},
                                                                  {&m_tlsFullClients, &m_figures.tlsFullMs},
                                                                  {&m_tlsBundleClients, &m_figures.tlsBundleMs}};
    for (const auto &[samples, figures] : groups) {
        for (Sample &sample : *samples) {
            const double figure = perMinute(sample.cpu, sample.metered, sample.windowStart);
            // Only -1 can come back below zero. The sample is left out of the median rather than
            // entered as a program that used no time.
            if (figure < 0)
                m_context.problem(QStringLiteral("a floor program or TLS client ended during the window"));
            else
                figures->add(figure);
        }
    }
    int queries = 0;
    int handshakes = 0;
    int resumed = 0;
    for (const Sample &client : m_tlsClients) {
        queries += requestsSeen(client);
        if (client.tls) {
            handshakes += client.tls->handshakes();
            resumed += client.tls->resumedHandshakes();
        }
    }
    int floorRequests = 0;
    for (std::vector<Sample> *group : {&m_plainFloors, &m_tlsFloors})
        for (const Sample &floor : *group)
            floorRequests += requestsSeen(floor);
    // Totals over the whole group less those noted in start(), so they cover the window alone.
    // Resumed handshakes are also counted among the handshakes.
    m_figures.tlsQueries = queries - m_queriesBefore;
    m_figures.tlsHandshakes = handshakes - m_handshakesBefore;
    m_figures.tlsResumed = resumed - m_resumedBefore;
    m_figures.floorRequests = floorRequests - m_floorRequestsBefore;
    // Set last, as finish() takes it to mean that the figures are ready and skips its wait.
    m_closed = true;
}

// Target: a tick costs at most this many times the floor.
static constexpr double FloorRatio = 1.5;

void addTickRows(Table &table, const IdleFigures &idle, const TickFigures &ticks) {
    table.addRow(QStringLiteral("Idle tick, HTTP (ref.: floor)"), QStringLiteral("ms"), idle.clientMsPerMinute,
                 ticks.plainFloorMs, FloorRatio, std::nullopt);
    table.addRow(QStringLiteral("Idle tick, HTTPS (ref.: floor)"), QStringLiteral("ms"), ticks.tlsClientMs,
                 ticks.tlsFloorMs, FloorRatio, std::nullopt);
}

void printTickNotes(const IdleFigures &idle, const TickFigures &ticks) {
    // What TLS adds to a tick, handshake and all, as the difference of the medians.
    auto share = [](const Samples &plain, const Samples &tls) {
        if (plain.empty() || tls.empty() || tls.median() <= 0)
            return QStringLiteral("no figure");
        // Medians of 2.0 ms over HTTP and 5.0 ms over HTTPS give 3.00 ms, 60 % of the HTTPS tick.
        // Noise can make the difference negative, and it is printed as such.
        const double added = tls.median() - plain.median();
        return QStringLiteral("%1 ms, %2 % of the HTTPS tick")
            .arg(QString::number(added, 'f', 2), QString::number(100.0 * added / tls.median(), 'f', 0));
    };
    std::printf("Floor: bench/floor.cpp, a Qt program that makes the same address query with a new\n"
                "  QNetworkAccessManager once a minute, over the same window as the clients (its requests in the\n"
                "  window: %d). HTTPS: a loopback TLS service on OpenSSL that resumes sessions as web servers do,\n"
                "  with the test certificate, trusted through SSL_CERT_FILE in the environment of those programs\n"
                "  only (client address queries: %d, handshakes: %d, of them resumed: %d).\n",
                ticks.floorRequests, ticks.tlsQueries, ticks.tlsHandshakes, ticks.tlsResumed);
    std::printf("TLS share (HTTPS tick minus HTTP tick): client %s; floor %s.\n",
                qPrintable(share(idle.clientMsPerMinute, ticks.tlsClientMs)),
                qPrintable(share(ticks.plainFloorMs, ticks.tlsFloorMs)));
    // The bundle group isn't part of the condition: without it, its median is 0.0 and is printed
    // that way.
    if (!ticks.tlsClientPeakMb.empty() && !ticks.tlsFloorPeakMb.empty())
        std::printf("Over HTTPS, as users run it: peak RSS over start-up and a minute of ticks %s MB for the client\n"
                    "  (%s MB trusting the bundle), %s MB for the floor program (no window).\n",
                    qPrintable(QString::number(ticks.tlsClientPeakMb.median(), 'f', 1)),
                    qPrintable(QString::number(ticks.tlsBundlePeakMb.median(), 'f', 1)),
                    qPrintable(QString::number(ticks.tlsFloorPeakMb.median(), 'f', 1)));
    // The bundle median is the divisor below, so it has to be above zero.
    if (!ticks.tlsBundleMs.empty() && !ticks.tlsClientMs.empty() && ticks.tlsBundleMs.median() > 0) {
        const double saved = ticks.tlsBundleMs.median() - ticks.tlsClientMs.median();
        std::printf(
            "Trust: with SSL_CERT_FILE naming the system's bundle plus the test certificate (%d certificates,\n"
            "  read whole for every request, as libcurl's default bundle was) the client's HTTPS tick is %s ms\n"
            "  (%s–%s); the system's hashed folder, read by default now, saves %s ms, %s %% of it.\n",
            ticks.bundleCertificates, qPrintable(QString::number(ticks.tlsBundleMs.median(), 'f', 2)),
            qPrintable(QString::number(ticks.tlsBundleMs.min(), 'f', 2)),
            qPrintable(QString::number(ticks.tlsBundleMs.max(), 'f', 2)), qPrintable(QString::number(saved, 'f', 2)),
            qPrintable(QString::number(100.0 * saved / ticks.tlsBundleMs.median(), 'f', 0)));
    }
    if (!ticks.tlsFullMs.empty() && !ticks.tlsClientMs.empty() && ticks.tlsFullMs.median() > 0) {
        // Positive when resuming is cheaper: 8.0 ms with full handshakes against 6.0 ms with
        // resumption saves 2.00 ms, 25 % of the full tick.
        const double saved = ticks.tlsFullMs.median() - ticks.tlsClientMs.median();
        std::printf("Session resumption: against the same service without tickets or session cache, every handshake\n"
                    "  a full one, the client's HTTPS tick is %s ms (%s–%s); resuming saves %s ms, %s %% of it.\n",
                    qPrintable(QString::number(ticks.tlsFullMs.median(), 'f', 2)),
                    qPrintable(QString::number(ticks.tlsFullMs.min(), 'f', 2)),
                    qPrintable(QString::number(ticks.tlsFullMs.max(), 'f', 2)),
                    qPrintable(QString::number(saved, 'f', 2)),
                    qPrintable(QString::number(100.0 * saved / ticks.tlsFullMs.median(), 'f', 0)));
    }
}

// How the client stands up to a hostile service, desktop session or file.
//
// Answers: for each kind, one address query in a child process, with the real 60 s limit. Prints how the
// request ended, when, the child's peak memory and CPU time, and the CPU time it spent in the second after
// the request had ended.
// Buses and files: the program itself in a child process, started on a saved setup with a bus that
// accepts and never answers, answers Hello only, answers the trial and falls silent, or answers slowly; or
// with a settings file far too large. Prints when its start-up update reached the service or its box
// showed, how long it took to end on SIGTERM after that, its peak memory and CPU time.
//
//   bench_hostile [--cap seconds] [case ...]      the driver; without cases, all of them
//                                                 (BENCH_CLIENT=<program>: that program instead of the built one)
//   bench_hostile --probe <folder>                 one request (started by the driver)

#include "Bench.h"
#include "FakeService.h"

#include "ServiceFolder.h"
#include "SilentBus.h"

#include "ServiceAddress.h"
#include "ServiceRequests.h"
#include "SettingsLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <ctime>

using namespace std::chrono_literals;

namespace {

struct Case {
    const char *name;
    FakeService::Behaviour behaviour;
    QByteArray body;
};

const QList<Case> &cases() {
    static const QList<Case> all = {
        {"header-line", FakeService::Behaviour::EndlessHeaderLine, {}},
        {"header-lines", FakeService::Behaviour::EndlessHeaders, {}},
        {"trickle", FakeService::Behaviour::Trickle, QByteArray(89, '7') + '\n'},
        {"one-byte-chunks", FakeService::Behaviour::OneByteChunks, {}},
        {"chunk-extension", FakeService::Behaviour::EndlessChunkExtension, {}},
    };
    return all;
}

double cpuSeconds() {
    return double(std::clock()) / CLOCKS_PER_SEC; // all threads of the process
}

// The client stays for the second after, as the program's does between its requests.
int probe(QCoreApplication &app, const QString &folder) {
    brimora::setStartPath(folder + QStringLiteral("/Brimora"));
    brimora::service::ServiceClient client;
    QElapsedTimer clock;
    clock.start();
    client.addressQuery(
        configuredServiceAddress(brimora::settingsFilePath()), [&](const brimora::service::Answer &answer) {
            const QByteArray outcome = answer.ok() ? "success" : "failure";
            const qint64 elapsed = clock.elapsed();
            const double before = cpuSeconds();
            QTimer::singleShot(1s, &app, [outcome, elapsed, before] {
                const double idle = cpuSeconds() - before;
                std::printf("%s %lld %.0f\n", outcome.constData(), static_cast<long long>(elapsed), idle * 1000);
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        });
    return app.exec();
}

struct ClientCase {
    const char *name;
    const char *awaited; // "updated" or "box"
    bool silentSession = false;
    bool silentSystem = false;
    qint64 padding = 0;      // bytes of short entries after the saved setup
    qint64 sparseSize = 0;   // then made that long with a hole
    int addressLength = 0;   // a "Dienstadresse" of that many characters instead of the service's
    int replyLineLength = 0; // /ip.php answers with a first line of that many characters; runs 10 s after
    // The silent bus passes on to the private bus, as far as the relay says.
    bool relayed = false;
    brimora::SilentBus::Relay relay{};
};

const QList<ClientCase> &clientCases() {
    static const QList<ClientCase> all = {
        {"session bus silent", "updated", true},
        {"system bus silent", "updated", false, true},
        {"session bus answers Hello only", "updated", true, false, 0, 0, 0, 0, true, {1, -1, {}}},
        {"system bus answers Hello only", "updated", false, true, 0, 0, 0, 0, true, {1, -1, {}}},
        {"session bus stalls after the trial", "updated", true, false, 0, 0, 0, 0, true, {-1, 1, {}}},
        {"system bus stalls after the trial", "updated", false, true, 0, 0, 0, 0, true, {-1, 1, {}}},
        {"bus replies after 400 ms", "updated", true, true, 0, 0, 0, 0, true, {-1, -1, 400ms}},
        {"bus replies after 1 s", "updated", true, true, 0, 0, 0, 0, true, {-1, -1, 1s}},
        {"settings 100 MB", "box", false, false, 100'000'000},
        {"settings 1 GB sparse", "box", false, false, 0, qint64(1) << 30},
        {"Dienstadresse 60 K characters", "box", false, false, 0, 0, 60'000},
        {"Dienstadresse 10 M characters", "box", false, false, 0, 0, 10'000'000},
        {"address reply 1 M characters", "updated", false, false, 0, 0, 0, 1'000'000},
    };
    return all;
}

bool writeSettings(const ClientCase &kind, const QString &path, const QString &serviceAddress) {
    const QString address =
        kind.addressLength ? QStringLiteral("https://") + QString(kind.addressLength, u'a') : serviceAddress;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write("\xEF\xBB\xBF[Brimora]\nDienstadresse=" + address.toUtf8() + "\n" + ServiceFolder::savedSetup()) < 0)
        return false;
    // Short entries, the costliest kind to hold once parsed.
    const QByteArray block = QByteArray("k=v\n").repeated(256 * 1024);
    for (qint64 written = 0; written < kind.padding; written += block.size()) {
        if (file.write(block) != block.size())
            return false;
    }
    file.close();
    return !kind.sparseSize || QFile::resize(path, kind.sparseSize);
}

void runClient(const ClientCase &kind, int capSeconds, const QString &scratch) {
    FakeService service;
    brimora::SilentBus silent;
    if (!service.listen() || !silent.listen()) {
        std::printf("| %s | cannot listen |\n", kind.name);
        return;
    }
    service.setReply(QStringLiteral("/ip.php"), kind.replyLineLength ? QByteArray(kind.replyLineLength, '7') + '\n'
                                                                     : ServiceFolder::Address + '\n');
    service.setReply(QStringLiteral("/update.php"), "OK\n");
    if (kind.relayed)
        silent.relayTo(brimora::SilentBus::socketPathOf(qgetenv("DBUS_SESSION_BUS_ADDRESS")), kind.relay);
    const QString folder = scratch + QLatin1Char('/') + QString::fromLatin1(kind.name).replace(u' ', u'-');
    QDir().mkpath(folder);
    if (!writeSettings(kind, folder + QStringLiteral("/Settings.cfg"), service.baseUrl())) {
        std::printf("| %s | cannot write the settings |\n", kind.name);
        return;
    }

    const QString program = folder + QStringLiteral("/Brimora");
    Program::Options options;
    options.environment = {"QT_QPA_PLATFORM=offscreen"};
    if (kind.silentSession)
        options.environment << "DBUS_SESSION_BUS_ADDRESS=" + silent.address();
    if (kind.silentSystem)
        options.environment << "DBUS_SYSTEM_BUS_ADDRESS=" + silent.address();
    options.marks = QStringLiteral(BENCH_MARK_LIBRARY);
    Program child;
    // Another build of the program (an older one, to compare) through BENCH_CLIENT.
    const QString client = qEnvironmentVariable("BENCH_CLIENT", QStringLiteral(BENCH_CLIENT_PATH));
    if (!QFile::copy(client, program) ||
        !QFile::copy(QFileInfo(client).dir().filePath(QStringLiteral("Brimora.rcc")),
                     QFileInfo(program).dir().filePath(QStringLiteral("Brimora.rcc"))) ||
        !child.start(program, folder + QStringLiteral("/stderr.log"), options)) {
        std::printf("| %s | cannot start the program |\n", kind.name);
        return;
    }
    const bool boxAwaited = qstrcmp(kind.awaited, "box") == 0;
    const bool awaited = waitUntil(
        [&] { return boxAwaited ? child.mark("box").has_value() : service.count(QStringLiteral("/update.php")) > 0; },
        std::chrono::seconds(capSeconds));
    const auto secondsTo = [&](std::optional<Clock::time_point> when) {
        return when ? QByteArray::number(millisecondsBetween(child.started(), *when) / 1000, 'f', 2) : "-";
    };
    QByteArray updated = secondsTo(service.firstArrival(QStringLiteral("/update.php")));
    QByteArray box = secondsTo(child.mark("box"));
    // Whatever follows the awaited moment has a little time to happen before the signal; a hostile reply's
    // costs are taken over ten seconds.
    keepServing(kind.replyLineLength ? std::chrono::milliseconds(10s) : 500ms);
    QElapsedTimer ending;
    ending.start();
    child.terminate();
    const QByteArray end = child.waitForExit(5s) ? QByteArray::number(ending.elapsed()) : "no end within 5 s";
    if (!awaited)
        (boxAwaited ? box : updated) = "none within " + QByteArray::number(capSeconds) + " s";
    std::printf("| %s | %s | %s | %s | %.1f | %.2f |\n", kind.name, updated.constData(), box.constData(),
                end.constData(), child.peakMb(), double(child.totalCpuTime().count()) / 1e6);
    std::fflush(stdout);
}

void run(const Case &kind, int capSeconds, const QString &scratch) {
    FakeService service;
    if (!service.listen()) {
        std::printf("| %s | cannot listen |\n", kind.name);
        return;
    }
    service.setReply(QStringLiteral("/ip.php"), kind.body);
    service.setBehaviour(QStringLiteral("/ip.php"), kind.behaviour);
    service.setStreamLength(qint64(1) << 40); // without end for as long as a run may take
    const QString folder = scratch + QLatin1Char('/') + QLatin1String(kind.name);
    QDir().mkpath(folder);
    useServiceAddress(folder, service.baseUrl());

    Program::Options options;
    options.arguments = {QStringLiteral("--probe"), folder};
    options.pipeOutput = true;
    Program child;
    if (!child.start(QCoreApplication::applicationFilePath(), folder + QStringLiteral("/stderr.log"), options)) {
        std::printf("| %s | cannot start the probe |\n", kind.name);
        return;
    }
    const bool ended = child.waitForExit(std::chrono::seconds(capSeconds));
    const QList<QByteArray> words = child.lines().value(0).split(' ');
    const bool reported = ended && words.size() == 3;
    const QByteArray outcome = reported ? words.at(0) : "no end within " + QByteArray::number(capSeconds) + " s";
    const QByteArray seconds = reported ? QByteArray::number(words.at(1).toDouble() / 1000, 'f', 1) : "-";
    const QByteArray idle = reported ? words.at(2) : "-";
    std::printf("| %s | %s | %s | %.1f | %.2f | %s | %.1f |\n", kind.name, outcome.constData(), seconds.constData(),
                child.peakMb(), double(child.totalCpuTime().count()) / 1e6, idle.constData(),
                double(service.bytesStreamed()) / (1024 * 1024));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[]) {
    // The clients here meet hostile buses and files; they check no host name (no question to any resolver).
    qputenv("BRIMORA_TEST_RESOLVER", "off");
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.size() == 2 && arguments.first() == QStringLiteral("--probe"))
        return probe(app, arguments.at(1));

    int capSeconds = 150;
    if (arguments.size() >= 2 && arguments.first() == QStringLiteral("--cap")) {
        capSeconds = std::max(1, arguments.at(1).toInt());
        arguments = arguments.mid(2);
    }
    QTemporaryDir scratch(QDir::tempPath() + QStringLiteral("/brimora-hostile-XXXXXX"));
    if (!scratch.isValid())
        return 2;
    // The clients' history goes to the scratch folder, not the user's.
    qputenv("XDG_STATE_HOME", QFile::encodeName(scratch.path() + QStringLiteral("/state")));
    std::printf("| Case | Outcome | Time to end (s) | Peak RSS (MB) | CPU (s) | CPU in the second after (ms) | "
                "Sent by the service (MB) |\n|---|---|---|---|---|---|---|\n");
    for (const Case &kind : cases()) {
        if (arguments.isEmpty() || arguments.contains(QLatin1String(kind.name)))
            run(kind, capSeconds, scratch.path());
    }
    std::printf("\n| Case | Start-up update after (s) | Box after (s) | End after SIGTERM (ms) | Peak RSS (MB) | "
                "CPU (s) |\n|---|---|---|---|---|---|\n");
    for (const ClientCase &kind : clientCases()) {
        if (arguments.isEmpty() || arguments.contains(QLatin1String(kind.name)))
            runClient(kind, std::min(capSeconds, 60), scratch.path());
    }
    return 0;
}

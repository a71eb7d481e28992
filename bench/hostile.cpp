// How the request layer stands up to a hostile service: for each kind of answer, one address query in a
// child process, with the real 60 s limit. Prints how the request ended, when, the child's peak memory
// and CPU time, and the CPU time it spent in the second after the request had ended.
//
//   bench_hostile [--cap seconds] [case ...]      the driver; without cases, all of them
//   bench_hostile --probe <folder>                 one request (started by the driver)

#include "ChildProcess.h"
#include "FakeService.h"

#include "ServiceAddress.h"
#include "ServiceRequests.h"
#include "SettingsLocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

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
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The client stays for the second after, as the program's does between its requests.
int probe(QCoreApplication &app, const QString &folder) {
    brimora::setStartPath(folder + QStringLiteral("/Brimora"));
    brimora::service::ServiceClient client;
    QElapsedTimer clock;
    clock.start();
    client.addressQuery(brimora::service::configuredServiceAddress(brimora::settingsFilePath()),
                        [&](const brimora::service::Answer &answer) {
                            const QByteArray outcome = answer.ok() ? "success" : "failure";
                            const qint64 elapsed = clock.elapsed();
                            const double before = cpuSeconds();
                            QTimer::singleShot(1s, &app, [outcome, elapsed, before] {
                                const double idle = cpuSeconds() - before;
                                std::printf("%s %lld %.0f\n", outcome.constData(), static_cast<long long>(elapsed),
                                            idle * 1000);
                                std::fflush(stdout);
                                QCoreApplication::exit(0);
                            });
                        });
    return app.exec();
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

    ChildProcess child;
    if (!child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--probe"), folder},
                     folder + QStringLiteral("/stderr.log"), true)) {
        std::printf("| %s | cannot start the probe |\n", kind.name);
        return;
    }
    const bool ended = child.waitForExit(std::chrono::seconds(capSeconds));
    if (!ended) {
        child.terminate();
        if (!child.waitForExit(5s)) {
            ::kill(child.pid(), SIGKILL);
            child.reap();
        }
    }
    const QList<QByteArray> words = child.readOutputUntil('\n').split(' ');
    const bool reported = ended && words.size() == 3;
    const QByteArray outcome = reported ? words.at(0) : "no end within " + QByteArray::number(capSeconds) + " s";
    const QByteArray seconds = reported ? QByteArray::number(words.at(1).toDouble() / 1000, 'f', 1) : "-";
    const QByteArray idle = reported ? words.at(2) : "-";
    std::printf("| %s | %s | %s | %.1f | %.2f | %s | %.1f |\n", kind.name, outcome.constData(), seconds.constData(),
                double(child.peakResidentKb()) / 1024, double(child.cpuTime().count()) / 1e6, idle.constData(),
                double(service.bytesStreamed()) / (1024 * 1024));
    std::fflush(stdout);
}

} // namespace

int main(int argc, char *argv[]) {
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
    std::printf("| Case | Outcome | Time to end (s) | Peak RSS (MB) | CPU (s) | CPU in the second after (ms) | "
                "Sent by the service (MB) |\n|---|---|---|---|---|---|---|\n");
    for (const Case &kind : cases()) {
        if (arguments.isEmpty() || arguments.contains(QLatin1String(kind.name)))
            run(kind, capSeconds, scratch.path());
    }
    return 0;
}

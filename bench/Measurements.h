#pragma once

#include "Bench.h"

#include "FakeService.h"

namespace brimora {
class FakeNetworkManager;
class FakeStatusNotifierWatcher;
} // namespace brimora

// Programs left standing side by side over one window, each with a service of its own; one group per kind.
struct IdleGroup {
    enum class Kind { Client, Reference, Floor };
    explicit IdleGroup(QString name, Kind kind = Kind::Client,
                       FakeService::Transport transport = FakeService::Transport::Http)
        : name(std::move(name)), kind(kind), transport(transport) {}

    QString name;
    Kind kind;
    FakeService::Transport transport;
    QByteArrayList environment;

    Samples cpuMs;                            // CPU time of all threads over the window, per minute
    Samples wakeUps;                          // context switches of all threads over the window, per minute
    QMap<QByteArray, double> wakeUpsByThread; // the same by thread name, summed over the programs
    Samples privateMb;
    Samples dirtyMb;
    Samples pssMb;
    int requests = 0; // address queries in the window: one per program and tick
    int handshakes = 0;
    int resumed = 0;
    int threadsChanged = 0; // programs whose threads came or went in the window
};

// Starts the groups' programs a second apart, reads their memory 10 s after the last has come up, then
// counts over the window.
void measureIdle(BenchContext &context, const QList<IdleGroup *> &groups);
// The system's bundle of certificates with the test certificate added: its path, or empty.
QByteArray bundleWithTestCertificate(BenchContext &context);

struct StartupFigures {
    Samples paintMs;   // process start to the main window's first paint
    Samples requestMs; // process start to the update request at the service
    Samples peakMb;
};

// The label program (paint and peak) and the same with the transport (request), side by side with the
// client. The watcher, when given, stands for a tray host: each client run waits for its status icon.
void measureStartup(BenchContext &context, const brimora::FakeStatusNotifierWatcher *watcher, StartupFigures &client,
                    StartupFigures *reference);

struct ResponsivenessFigures {
    Samples clientGapMs;    // longest probe gap while the start-up's requests run, the update held 3 s
    Samples referenceGapMs; // the label program's over 3 s with nothing to do
};
inline constexpr std::chrono::milliseconds SlowUpdate = 3s;
ResponsivenessFigures measureResponsiveness(BenchContext &context);

// The network going online again, with a new address at the service, to the update request.
Samples measureNetworkChange(BenchContext &context, brimora::FakeNetworkManager &networkManager);

#pragma once

#include "FakeService.h"

#include <QByteArrayList>
#include <QList>
#include <QMap>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The figures of repeated runs; the table shows their median and range.
struct Samples {
    QList<double> values;

    void add(double value) { values.append(value); }
    bool empty() const { return values.isEmpty(); }
    double median() const { return at(0.5); }
    double min() const { return at(0); }
    double max() const { return at(1); }
    // The value at that share of the sorted values, halfway between the two middle ones for 0.5; 0 without any.
    double at(double share) const;
};

double millisecondsBetween(Clock::time_point from, Clock::time_point to);

// What every measurement needs: the programs, a scratch folder and where to note problems.
struct BenchContext {
    QString client;             // the real client
    QString reference;          // the minimal Qt Widgets program
    QString transportReference; // the same, sending one request through the transport library
    QString floor;              // the least a tick can cost
    QString markLibrary;        // preloaded for the marks of first paint and probe gaps
    QString workFolder;
    int runs = 7;
    std::chrono::seconds idleWindow{60};
    QStringList problems; // printed under the table

    void problem(const QString &text) { problems.append(text); }
};

// Runs the event loop, so that the services keep answering, until the condition holds or the time is up.
bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout);
void keepServing(std::chrono::milliseconds duration);

// A folder holding a copy of the client and a saved setup that points it at the service, ticking once a
// minute; the copy's path, or empty (with the problem noted).
QString prepareClientFolder(BenchContext &context, const QString &name, const QString &serviceBase);

struct Memory {
    double privateMb = 0; // Private_Clean + Private_Dirty
    double dirtyMb = 0;   // Private_Dirty
    double pssMb = 0;
};

// One measured program run, started with posix_spawn so that the start stamp sits right before the exec,
// and reaped with wait4 so that its peak memory comes back with the exit.
class Program {
public:
    struct Options {
        QStringList arguments;
        QByteArrayList environment; // "NAME=value", over the driver's own
        QString marks;              // the mark library to preload, and read its marks
        bool probe = false;         // and run its probe timer
        bool pipeOutput = false;    // read standard output as lines (marks and output exclude each other)
    };

    Program() = default;
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;
    ~Program(); // kills and reaps a program still running

    // Standard error (and output, unless piped) goes to the log. argv[0] is the path as given.
    bool start(const QString &path, const QString &log, const Options &options);

    pid_t pid() const { return m_pid; }
    bool running() const { return m_pid > 0 && !m_exited; }
    Clock::time_point started() const { return m_started; }

    // Lines read so far from the marks or the output.
    const QByteArrayList &lines() const { return m_lines; }
    // When the mark library marked the first paint ("paint") or the first message box ("box").
    std::optional<Clock::time_point> mark(const QByteArray &name) const;
    // The longest probe gap overlapping [from, to]; the probe's period without any longer.
    double longestGapMs(Clock::time_point from, Clock::time_point to) const;

    // While it runs: CPU time of all its threads, ended ones included; context switches of each living
    // thread, by "name/id"; memory.
    std::chrono::nanoseconds cpuTime() const;
    QMap<QByteArray, qint64> contextSwitches() const;
    std::optional<Memory> memory() const;

    void terminate();
    // Waits while the event loop keeps running; kills the program when it did not end in time.
    bool waitForExit(std::chrono::milliseconds timeout);

    // After the exit.
    bool exitedNormally() const; // status 0, or the SIGTERM the bench sent
    // The peak as terminate() found it, else as wait4 told it.
    double peakMb() const { return m_peakMb > 0 ? m_peakMb : double(m_usage.ru_maxrss) / 1024.0; }
    std::chrono::microseconds totalCpuTime() const;

private:
    void read();
    bool reap(bool block);

    pid_t m_pid = -1;
    int m_readFd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QByteArray m_pending;
    QByteArrayList m_lines;
    bool m_exited = false;
    int m_status = 0;
    rusage m_usage{};
    double m_peakMb = 0;
    Clock::time_point m_started;
};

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
    // The service also on ::1 at the same port, named "localhost", and the client's IPv6 source ::1: each tick
    // asks over both families.
    bool bothFamilies = false;

    Samples cpuMs;                            // CPU time of all threads over the window, per minute
    Samples wakeUps;                          // context switches of all threads over the window, per minute
    QMap<QByteArray, double> wakeUpsByThread; // the same by thread name, summed over the programs
    Samples privateMb;
    Samples dirtyMb;
    Samples pssMb;
    int requests = 0;   // address queries in the window: one per program and tick
    int handshakes = 0; // TLS handshakes over the whole run, and how many resumed a session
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

// The label program (paint and peak), the same with the transport (request) and the client with a tray host
// of its own on the bus and without one, one after the other in each round.
void measureStartup(BenchContext &context, StartupFigures &withTray, StartupFigures &withoutTray,
                    StartupFigures &reference);

// The longest probe gap while the start-up's requests run, the update held 3 s at the service.
inline constexpr std::chrono::milliseconds SlowUpdate = 3s;
Samples measureResponsiveness(BenchContext &context);

// The network going online again, with a new address at the service, to the update request.
Samples measureNetworkChange(BenchContext &context, brimora::FakeNetworkManager &networkManager);

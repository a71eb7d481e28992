#pragma once

#include "BenchContext.h"
#include "ChildProcess.h"
#include "CpuMeter.h"
#include "Samples.h"

#include <QTimer>

#include <memory>
#include <vector>

struct IdleFigures {
    Samples clientMsPerMinute;    // CPU time over the idle window, scaled to one minute
    Samples referenceMsPerMinute; // the reference program, left standing with its window
    int updateTicks = 0;          // updates sent by the clients during the window (none expected)
    int addressQueries = 0;       // address queries sent in the window: one per client and tick
    bool counted = true;          // CPU time from task-clock counters, not from /proc
    int threadsEnded = 0;         // client threads that ended in the window (their last moments go uncounted)
    double windowSeconds = 0;
};

// All idle samples run side by side, each client with its own service, over the same window. The window
// runs in the background while the other measurements go on: idle programs take no CPU from them, and
// their own CPU time is counted per process.
class IdleBench {
public:
    explicit IdleBench(BenchContext &context) : m_context(context) {}
    ~IdleBench();

    // Starts the programs, waits for the clients' start-up requests and opens the window.
    void start();
    // Waits for the window to close, then ends the programs.
    IdleFigures finish();

private:
    struct Sample {
        std::unique_ptr<ChildProcess> process = std::make_unique<ChildProcess>();
        std::unique_ptr<LoopbackService> service; // clients only
        CpuMeter cpu;
        bool metered = false;
        BenchClock::time_point windowStart;
    };

    void begin(Sample &sample);
    double millisecondsPerMinute(Sample &sample);
    void closeWindow();
    void pollAll();

    BenchContext &m_context;
    std::vector<Sample> m_clients;
    std::vector<Sample> m_references;
    QTimer m_poller;
    QTimer m_windowEnd;
    int m_updatesBefore = 0;
    int m_queriesBefore = 0;
    bool m_closed = false;
    IdleFigures m_figures;
};

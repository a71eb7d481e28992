#pragma once

#include "LoopbackService.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>

// One measured program run. Started with posix_spawn so that the start stamp sits right before the
// exec; ended with wait4 so that its resource usage comes back with the exit.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    ~ChildProcess(); // kills and reaps a child still running

    // argv[0] is the program path as given, which locates its Settings.cfg. Standard output goes to a
    // pipe (readOutput) or to the log, standard error always to the log.
    bool start(const QString &program, const QStringList &arguments, const QString &logPath, bool pipeOutput);

    pid_t pid() const { return m_pid; }
    bool running() const { return m_pid > 0 && !m_exited; }
    BenchClock::time_point started() const { return m_started; }

    // The read end of the output pipe, -1 without one.
    int outputFd() const { return m_outputFd; }
    // Blocks until the pipe yields the given byte or closes; returns what came, with the stamp of its end.
    QByteArray readOutputUntil(char stop, BenchClock::time_point *when = nullptr);

    void terminate();
    // Waits for the exit while the Qt event loop keeps running (the services live in it).
    bool waitForExit(std::chrono::milliseconds timeout);
    // Blocking.
    void reap();

    // After the exit.
    int exitStatus() const { return m_status; }
    bool exitedNormally() const;
    long peakResidentKb() const { return m_usage.ru_maxrss; }
    // User and system time of all its threads.
    std::chrono::microseconds cpuTime() const;
    BenchClock::time_point ended() const { return m_ended; }

private:
    void noteExit(int status, const rusage &usage);

    pid_t m_pid = -1;
    int m_outputFd = -1;
    bool m_exited = false;
    int m_status = 0;
    rusage m_usage{};
    BenchClock::time_point m_started;
    BenchClock::time_point m_ended;
};

#pragma once

#include <QHash>

#include <sys/types.h>

#include <chrono>

// CPU time another process spends from a starting point on, in nanoseconds, summed over its threads
// from /proc/<pid>/task/*/schedstat. A thread's time is only seen while it lives, so poll() should run
// now and then: a thread that ends between polls loses only what it spent since the last one.
class CpuMeter {
public:
    explicit CpuMeter(pid_t pid = -1) : m_pid(pid) {}

    // Takes the present as the starting point.
    bool begin();
    bool poll();
    std::chrono::nanoseconds spent() const;
    int threadsEnded() const { return m_ended; }

private:
    struct Thread {
        qint64 atBegin = 0;
        qint64 lastSeen = 0;
        bool alive = true;
    };
    bool read(QHash<qint64, qint64> *runtimes) const;

    pid_t m_pid;
    QHash<qint64, Thread> m_threads;
    int m_ended = 0;
};

#pragma once

#include <QHash>

#include <sys/types.h>

#include <chrono>
#include <vector>

// CPU time another process spends from a starting point on, summed over its threads.
//
// Where the kernel lets us, each thread gets a task-clock counter that also takes in the threads it
// starts later, even those that end before we look (the client starts one for every request). Otherwise
// the per-thread times of /proc/<pid>/task/*/schedstat are used, and poll() should run now and then: a
// thread that ends between polls loses what it spent since the last one.
class CpuMeter {
public:
    explicit CpuMeter(pid_t pid = -1) : m_pid(pid) {}
    CpuMeter(const CpuMeter &) = delete;
    CpuMeter &operator=(const CpuMeter &) = delete;
    CpuMeter(CpuMeter &&other) noexcept;
    CpuMeter &operator=(CpuMeter &&other) noexcept;
    ~CpuMeter();

    // Takes the present as the starting point.
    bool begin();
    bool poll();
    std::chrono::nanoseconds spent() const;
    bool counted() const { return !m_counters.empty(); } // counters rather than /proc
    int threadsEnded() const { return m_ended; }

private:
    struct Thread {
        qint64 atBegin = 0;
        qint64 lastSeen = 0;
        bool alive = true;
        bool bornLater = false;
    };
    bool read(QHash<qint64, qint64> *runtimes) const;
    void closeCounters();

    pid_t m_pid;
    QHash<qint64, Thread> m_threads;
    std::vector<int> m_counters;
    int m_ended = 0;
};

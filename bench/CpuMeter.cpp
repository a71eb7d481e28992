#include "CpuMeter.h"

#include <QDir>
#include <QFile>

#include <cstdint>
#include <cstring>
#include <linux/perf_event.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>

namespace {

int openTaskClock(qint64 tid) {
    perf_event_attr attr;
    std::memset(&attr, 0, sizeof attr);
    attr.size = sizeof attr;
    attr.type = PERF_TYPE_SOFTWARE;
    attr.config = PERF_COUNT_SW_TASK_CLOCK;
    // Threads started later by this one add their time here when they end.
    attr.inherit = 1;
    return int(::syscall(SYS_perf_event_open, &attr, pid_t(tid), -1, -1, PERF_FLAG_FD_CLOEXEC));
}

} // namespace

CpuMeter::CpuMeter(CpuMeter &&other) noexcept
    : m_pid(other.m_pid), m_threads(std::move(other.m_threads)), m_counters(std::move(other.m_counters)),
      m_ended(other.m_ended) {
    other.m_counters.clear();
}

CpuMeter &CpuMeter::operator=(CpuMeter &&other) noexcept {
    if (this != &other) {
        closeCounters();
        m_pid = other.m_pid;
        m_threads = std::move(other.m_threads);
        m_counters = std::move(other.m_counters);
        m_ended = other.m_ended;
        other.m_counters.clear();
    }
    return *this;
}

CpuMeter::~CpuMeter() {
    closeCounters();
}

void CpuMeter::closeCounters() {
    for (int fd : m_counters)
        ::close(fd);
    m_counters.clear();
}

bool CpuMeter::read(QHash<qint64, qint64> *runtimes) const {
    const QString tasks = QStringLiteral("/proc/%1/task").arg(m_pid);
    const QStringList ids = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &id : ids) {
        QFile schedstat(tasks + QLatin1Char('/') + id + QStringLiteral("/schedstat"));
        if (!schedstat.open(QIODevice::ReadOnly))
            continue; // ended between the listing and the read
        // The first field is the time spent on a CPU, in nanoseconds.
        bool ok = false;
        const qint64 runtime = schedstat.readLine().split(' ').value(0).toLongLong(&ok);
        if (ok)
            runtimes->insert(id.toLongLong(), runtime);
    }
    return !ids.isEmpty();
}

bool CpuMeter::begin() {
    closeCounters();
    m_threads.clear();
    m_ended = 0;
    QHash<qint64, qint64> runtimes;
    if (!read(&runtimes))
        return false;
    for (auto it = runtimes.cbegin(); it != runtimes.cend(); ++it)
        m_threads.insert(it.key(), Thread{it.value(), it.value(), true, false});
    for (auto it = runtimes.cbegin(); it != runtimes.cend(); ++it) {
        const int fd = openTaskClock(it.key());
        if (fd < 0) {
            closeCounters(); // all or none, or the sum would mix the two ways
            break;
        }
        m_counters.push_back(fd);
    }
    return true;
}

bool CpuMeter::poll() {
    QHash<qint64, qint64> runtimes;
    const bool living = read(&runtimes);
    for (auto it = m_threads.begin(); it != m_threads.end(); ++it) {
        if (!it->alive)
            continue;
        if (const auto seen = runtimes.constFind(it.key()); seen != runtimes.cend()) {
            it->lastSeen = *seen;
        } else {
            it->alive = false;
            ++m_ended;
        }
    }
    // Threads born after the start count whole.
    for (auto it = runtimes.cbegin(); it != runtimes.cend(); ++it)
        if (!m_threads.contains(it.key()))
            m_threads.insert(it.key(), Thread{0, it.value(), true, true});
    return living;
}

std::chrono::nanoseconds CpuMeter::spent() const {
    qint64 total = 0;
    if (!m_counters.empty()) {
        for (int fd : m_counters) {
            std::uint64_t count = 0;
            if (::read(fd, &count, sizeof count) == sizeof count)
                total += qint64(count);
        }
        // A counter takes in a later thread's time only when that thread ends; the living ones are read
        // here. (Threads started later by those would be missed; an idle client starts none.)
        for (const Thread &thread : m_threads)
            if (thread.bornLater && thread.alive)
                total += thread.lastSeen;
        return std::chrono::nanoseconds(total);
    }
    for (const Thread &thread : m_threads)
        total += thread.lastSeen - thread.atBegin;
    return std::chrono::nanoseconds(total);
}

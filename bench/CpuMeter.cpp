#include "CpuMeter.h"

#include <QDir>
#include <QFile>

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
    m_threads.clear();
    m_ended = 0;
    QHash<qint64, qint64> runtimes;
    if (!read(&runtimes))
        return false;
    for (auto it = runtimes.cbegin(); it != runtimes.cend(); ++it)
        m_threads.insert(it.key(), Thread{it.value(), it.value(), true});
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
            m_threads.insert(it.key(), Thread{0, it.value(), true});
    return living;
}

std::chrono::nanoseconds CpuMeter::spent() const {
    qint64 total = 0;
    for (const Thread &thread : m_threads)
        total += thread.lastSeen - thread.atBegin;
    return std::chrono::nanoseconds(total);
}

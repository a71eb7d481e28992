/*
 * Runs a program as a child process and measures it from outside. Program::start() spawns it; what
 * it writes to the pipe is gathered into lines by a socket notifier, and mark() and longestGapMs()
 * read their times from those lines. While the child lives, its CPU clock and its entries under
 * /proc give CPU time, context switches and memory. Waiting goes through waitUntil(), which keeps
 * the event loop turning so that the pipe is still drained. reap() stores the exit status and
 * resource usage that exitedNormally() and totalCpuTime() read, so those two come after the exit.
 */
#include "Bench.h"

#include "ServiceFolder.h"
#include "TestFiles.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

extern char **environ;

// Takes the midpoint of the two sorted values around the position, without weighting by distance:
// for 10, 20, 30, 40 a share of 0.5 falls at 1.5 and gives 25, and 0.95 falls at 2.85 and gives
// 35. The share must lie between 0 and 1, or the index leaves the list.
double Samples::at(double share) const {
    if (values.isEmpty())
        return 0.0;
    QList<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    const auto last = double(sorted.size() - 1);
    return (sorted.at(qsizetype(std::floor(last * share))) + sorted.at(qsizetype(std::ceil(last * share)))) / 2.0;
}

double millisecondsBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout) {
    const QDeadlineTimer deadline(timeout);
    // The condition is asked before the deadline, so it is checked at least once even with a
    // timeout of zero, and once more after the last round.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // The loop itself runs all the time; the timer only brings the check round again.
        QEventLoop loop;
        // Each round lasts 10 ms at most, less when the deadline is nearer: with 4 ms left it
        // lasts 4. The lower bound of 1 ms keeps a round from being empty.
        QTimer::singleShot(std::min<qint64>(10, std::max<qint64>(1, deadline.remainingTime())), &loop,
                           &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

// The condition never holds, so this always lasts the full duration, with events handled
// meanwhile.
void keepServing(std::chrono::milliseconds duration) {
    waitUntil([] { return false; }, duration);
}

// Returns the path of the copied program, or an empty string when the folder, the copy or the
// settings could not be made.
QString prepareClientFolder(BenchContext &context, const QString &name, const QString &serviceBase) {
    const QString folder = context.workFolder + QLatin1Char('/') + name;
    const QString copy = folder + QLatin1Char('/') + QFileInfo(context.client).fileName();
    // QFile::copy() refuses to overwrite, so a copy from an earlier run has to go first.
    QFile::remove(copy);
    // The shortest interval the settings allow: one tick a minute.
    if (!QDir().mkpath(folder) || !QFile::copy(context.client, copy) ||
        !writeFile(folder + QStringLiteral("/Settings.cfg"),
                   "\xEF\xBB\xBF[Brimora]\nDienstadresse=" + serviceBase.toUtf8() + '\n' +
                       ServiceFolder::savedSetup("bench.example", 1))) {
        context.problem(QStringLiteral("cannot set up %1").arg(folder));
        return {};
    }
    // The pictures it does not carry itself go beside it, as installed; they are only mapped when shown.
    const QString pictures = QFileInfo(context.client).dir().filePath(QStringLiteral("Brimora.rcc"));
    QFile::remove(folder + QStringLiteral("/Brimora.rcc"));
    if (QFile::exists(pictures))
        QFile::copy(pictures, folder + QStringLiteral("/Brimora.rcc"));
    // Written back at once: until the kernel does, the copy's pages would count as the client's dirty memory.
    if (QFile written(copy); written.open(QIODevice::ReadOnly))
        ::fsync(written.handle());
    return copy;
}

Program::~Program() {
    if (running()) {
        ::kill(m_pid, SIGKILL);
        // Collecting the child also drains the pipe, so it comes before the notifier and the
        // descriptor are given up; the notifier in turn goes before the descriptor it watches.
        reap(true);
    }
    m_notifier.reset();
    if (m_readFd >= 0)
        ::close(m_readFd);
}

bool Program::start(const QString &path, const QString &log, const Options &options) {
    // The pointers lead into the byte arrays themselves, so neither vector may change between here
    // and the spawn. The closing null ends the list for posix_spawn().
    const auto pointers = [](std::vector<QByteArray> &items) {
        std::vector<char *> list;
        for (QByteArray &item : items)
            list.push_back(item.data());
        list.push_back(nullptr);
        return list;
    };
    std::vector<QByteArray> arguments{path.toLocal8Bit()};
    for (const QString &argument : options.arguments)
        arguments.push_back(argument.toLocal8Bit());
    // Ours first: of two settings of a name, getenv() finds the first.
    std::vector<QByteArray> environment(options.environment.cbegin(), options.environment.cend());
    const bool marks = !options.marks.isEmpty();
    if (marks)
        environment.push_back("LD_PRELOAD=" + QFile::encodeName(options.marks));
    if (options.probe)
        environment.push_back("BENCH_PROBE=1");
    for (char **entry = environ; *entry; ++entry)
        environment.emplace_back(*entry);
    const std::vector<char *> argv = pointers(arguments);
    const std::vector<char *> envp = pointers(environment);

    int pipeFds[2] = {-1, -1};
    const bool piped = marks || options.pipeOutput;
    // Close-on-exec keeps the pipe's original descriptors out of the child; it gets only the
    // duplicates made below.
    if (piped && ::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    const QByteArray logPath = log.toLocal8Bit();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Without a piped output, standard output joins standard error in the log, so this has to
    // follow the opening of the log.
    posix_spawn_file_actions_adddup2(&actions, options.pipeOutput ? pipeFds[1] : STDERR_FILENO, STDOUT_FILENO);
    if (marks)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 3);

    m_started = Clock::now();
    const int error = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up its write end; while it held one, reading would never come to an end of
    // file.
    if (piped) {
        ::close(pipeFds[1]);
        m_readFd = pipeFds[0];
        m_notifier = std::make_unique<QSocketNotifier>(m_readFd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { read(); });
    }
    // A failed spawn leaves the pid unspecified, so it is set to a value no child can have.
    if (error != 0)
        m_pid = -1;
    return error == 0;
}

void Program::read() {
    char bytes[4096];
    const ssize_t got = ::read(m_readFd, bytes, sizeof bytes);
    // At its end the pipe would stay readable and wake the notifier over and over. The disabled
    // notifier is also what ends the draining loop in reap().
    if (got <= 0) {
        m_notifier->setEnabled(false);
        return;
    }
    m_pending.append(bytes, got);
    // An unfinished line waits in m_pending for the next read: "a 1\nb" followed by " 2\n" yields
    // "a 1" and then "b 2".
    for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n')) {
        m_lines.append(m_pending.first(end));
        m_pending.remove(0, end + 1);
    }
}

namespace {

Clock::time_point fromMark(const QByteArray &nanoseconds) {
    // The steady clock is the system's monotonic clock: the same in every process.
    return Clock::time_point(std::chrono::nanoseconds(nanoseconds.toLongLong()));
}

} // namespace

// The first matching line wins. The space after the name keeps "show" from matching "shown 5";
// nothing is returned while no such line has arrived.
std::optional<Clock::time_point> Program::mark(const QByteArray &name) const {
    for (const QByteArray &line : m_lines)
        if (line.startsWith(name + ' '))
            return fromMark(line.mid(name.size() + 1));
    return std::nullopt;
}

double Program::longestGapMs(Clock::time_point from, Clock::time_point to) const {
    // The probe tells only the gaps beyond its period.
    double longest = 10.0;
    for (const QByteArray &line : m_lines) {
        const QByteArrayList words = line.split(' ');
        if (words.size() != 3 || words.at(0) != "gap")
            continue;
        const Clock::time_point end = fromMark(words.at(1));
        const double gapMs = words.at(2).toDouble();
        // A gap counts in full as soon as it touches the span: one of 50 ms ending at 1020 ms
        // began at 970, so a span from 1000 ms takes all 50, not just 20.
        if (end >= from && end - std::chrono::duration<double, std::milli>(gapMs) <= to)
            longest = std::max(longest, gapMs);
    }
    return longest;
}

// Covers all threads of the running child; -1 ns says the clock could not be read, as zero could
// be a real reading.
std::chrono::nanoseconds Program::cpuTime() const {
    clockid_t clock;
    timespec spent{};
    if (!running() || clock_getcpuclockid(m_pid, &clock) != 0 || clock_gettime(clock, &spent) != 0)
        return std::chrono::nanoseconds(-1);
    return std::chrono::seconds(spent.tv_sec) + std::chrono::nanoseconds(spent.tv_nsec);
}

QMap<QByteArray, qint64> Program::contextSwitches() const {
    const QString tasks = QStringLiteral("/proc/%1/task").arg(m_pid);
    QMap<QByteArray, qint64> switches;
    for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile status(tasks + QLatin1Char('/') + task + QStringLiteral("/status"));
        if (!status.open(QIODevice::ReadOnly))
            continue; // ended between the listing and the read
        QByteArray thread;
        // The kernel lists voluntary and nonvoluntary switches on separate lines, and both match:
        // 12 and 3 add up to 15. The task id in the key keeps threads of the same name apart.
        for (const QByteArray &line : status.readAll().split('\n')) {
            const QByteArray value = line.mid(line.indexOf(':') + 1).trimmed();
            if (line.startsWith("Name:"))
                thread = value + '/' + task.toLatin1();
            else if (line.contains("ctxt_switches:"))
                switches[thread] += value.toLongLong();
        }
    }
    return switches;
}

std::optional<Memory> Program::memory() const {
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(m_pid));
    if (!running() || !rollup.open(QIODevice::ReadOnly))
        return std::nullopt;
    Memory memory;
    for (const QByteArray &line : rollup.readAll().split('\n')) {
        // The kernel gives kB: "Pss: 20480 kB" becomes 20.0.
        const double megabytes = line.mid(line.indexOf(':') + 1).trimmed().split(' ').first().toDouble() / 1024.0;
        if (line.startsWith("Pss:"))
            memory.pssMb = megabytes;
        else if (line.startsWith("Private_Dirty:"))
            memory.dirtyMb = megabytes;
        // Not an else branch: dirty private pages count here as well, together with the clean
        // ones.
        if (line.startsWith("Private_"))
            memory.privateMb += megabytes;
    }
    return memory;
}

// Only asks the child to end; waitForExit() collects it. The peak is read before the signal, since
// the figure is gone once the process has ended.
void Program::terminate() {
    if (!running())
        return;
    // Read from the program itself: after a spawn, wait4's figure also holds the driver's own peak.
    QFile status(QStringLiteral("/proc/%1/status").arg(m_pid));
    for (const QByteArray &line : status.open(QIODevice::ReadOnly) ? status.readAll().split('\n') : QByteArrayList())
        if (line.startsWith("VmHWM:"))
            m_peakMb = line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    ::kill(m_pid, SIGTERM);
}

// True when the child ended by itself in time or was not running; false when it had to be killed,
// which exitedNormally() then reports as not normal.
bool Program::waitForExit(std::chrono::milliseconds timeout) {
    if (waitUntil([this] { return !running() || reap(false); }, timeout))
        return true;
    ::kill(m_pid, SIGKILL);
    reap(true);
    return false;
}

bool Program::reap(bool block) {
    int status = 0;
    rusage usage{};
    pid_t done = -1;
    do {
        done = ::wait4(m_pid, &status, block ? 0 : WNOHANG, &usage);
    } while (done < 0 && errno == EINTR);
    // Without blocking, wait4() returns 0 while the child still runs, and nothing is stored then.
    if (done != m_pid)
        return false;
    m_exited = true;
    m_status = status;
    m_usage = usage;
    // What it wrote last is still in the pipe.
    while (m_notifier && m_notifier->isEnabled())
        read();
    return true;
}

// Death by SIGTERM counts as normal because terminate() ends the child that way; any other signal
// or a nonzero exit code does not.
bool Program::exitedNormally() const {
    return m_exited && ((WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0) ||
                        (WIFSIGNALED(m_status) && WTERMSIG(m_status) == SIGTERM));
}

// User and system time together, as reap() recorded them.
std::chrono::microseconds Program::totalCpuTime() const {
    const auto micros = [](const timeval &t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return micros(m_usage.ru_utime) + micros(m_usage.ru_stime);
}

/*
 * Runs one child process from spawn to reaping and keeps its exit status, resource usage and time
 * stamps. The exit is collected with wait4, either by waitForExit(), which keeps the Qt event loop
 * running, or by the blocking reap(); both hand the result to noteExit(). The pid stays set after
 * the exit, so m_exited is what tells whether the child may still be signalled or waited for.
 */
#include "ChildProcess.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

ChildProcess::~ChildProcess() {
    if (running()) {
        ::kill(m_pid, SIGKILL);
        reap();
    }
    if (m_outputFd >= 0)
        ::close(m_outputFd);
}

bool ChildProcess::start(const QString &program, const QStringList &arguments, const QString &logPath,
                         bool pipeOutput) {
    std::vector<QByteArray> storage;
    storage.push_back(program.toLocal8Bit());
    for (const QString &argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    // The pointers lead into the arrays in storage, so storage is filled completely before the
    // first one is taken and must outlive the spawn.
    std::vector<char *> argv;
    for (QByteArray &item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    if (pipeOutput && ::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;

    const QByteArray log = logPath.toLocal8Bit();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // File actions run in the order they were added: without a pipe, standard output duplicates
    // standard error, which must already be the log by then.
    if (pipeOutput)
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    else
        posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);

    m_started = BenchClock::now();
    const int error = ::posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up its write end; while it held one, reading would never reach the end of
    // the output.
    if (pipeOutput) {
        ::close(pipeFds[1]);
        m_outputFd = pipeFds[0];
    }
    if (error != 0) {
        m_pid = -1;
        return false;
    }
    return true;
}

QByteArray ChildProcess::readOutputUntil(char stop, BenchClock::time_point *when) {
    QByteArray output;
    char c = 0;
    while (m_outputFd >= 0) {
        // One byte at a time, so that nothing after the stop byte is taken out of the pipe.
        const ssize_t got = ::read(m_outputFd, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || c == stop)
            break;
        output.append(c);
    }
    if (when)
        *when = BenchClock::now();
    return output;
}

void ChildProcess::terminate() {
    if (running())
        ::kill(m_pid, SIGTERM);
}

bool ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    if (!running())
        return m_pid > 0;
    // A pidfd becomes readable when the process ends, which lets the event loop wait for it. If
    // none can be opened, the wait blocks and the timeout does not apply.
    const int pidFd = int(::syscall(SYS_pidfd_open, m_pid, 0));
    if (pidFd < 0) {
        reap();
        return true;
    }
    QEventLoop loop;
    QSocketNotifier exited(pidFd, QSocketNotifier::Read);
    QObject::connect(&exited, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    loop.exec();
    exited.setEnabled(false);
    ::close(pidFd);

    int status = 0;
    rusage usage{};
    // With WNOHANG a child that outlived the timeout gives 0, so m_exited stays false and the
    // caller can wait again.
    const pid_t done = ::wait4(m_pid, &status, WNOHANG, &usage);
    if (done == m_pid)
        noteExit(status, usage);
    return m_exited;
}

void ChildProcess::reap() {
    if (!running())
        return;
    int status = 0;
    rusage usage{};
    pid_t done = -1;
    do {
        done = ::wait4(m_pid, &status, 0, &usage);
    } while (done < 0 && errno == EINTR);
    if (done == m_pid)
        noteExit(status, usage);
}

bool ChildProcess::exitedNormally() const {
    return m_exited && WIFEXITED(m_status) && WEXITSTATUS(m_status) == 0;
}

std::chrono::microseconds ChildProcess::cpuTime() const {
    // For example, 1 s and 250000 µs become 1250000 µs.
    const auto micros = [](const timeval &t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return micros(m_usage.ru_utime) + micros(m_usage.ru_stime);
}

void ChildProcess::noteExit(int status, const rusage &usage) {
    m_ended = BenchClock::now();
    m_exited = true;
    m_status = status;
    m_usage = usage;
}

/*
 * Carries termination signals from the handler into the event loop: the handler writes the
 * signal's number to a pipe, and the notifier on its read end runs readPipe(), which emits
 * received(). Pipe and handlers belong to the process, so a later object reuses the pipe.
 */
#include "TerminationSignals.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace brimora {

namespace {

constexpr std::array HandledSignals{SIGTERM, SIGINT, SIGHUP};
int signalPipe[2] = {-1, -1};

void onSignal(int number) {
    // write() may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // A full pipe already holds a wake-up; losing this byte loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = savedErrno;
}

void setHandler(void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : HandledSignals)
        ::sigaction(number, &action, nullptr);
}

} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent) {
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPipe);
    setHandler(onSignal);
}

TerminationSignals::~TerminationSignals() {
    if (m_notifier)
        setHandler(SIG_DFL);
}

void TerminationSignals::readPipe() {
    unsigned char byte = 0;
    // The pipe is non-blocking, so read() fails once it is empty and ends the loop instead of
    // stalling the event loop.
    while (::read(signalPipe[0], &byte, 1) == 1)
        Q_EMIT received(byte);
}

} // namespace brimora

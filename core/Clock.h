#pragma once

#include <QDateTime>

#include <chrono>

namespace brimora {

// Every reading of time the program takes, so that a test can hand in a clock of its own.
class Clock {
public:
    virtual ~Clock() = default;

    // For deadlines and spans while the program runs: never jumps, stops while the machine sleeps.
    virtual std::chrono::steady_clock::time_point steady() const = 0;
    // The calendar's time, as files are stamped and the user reads it.
    virtual std::chrono::system_clock::time_point wall() const = 0;
    // Since some fixed point, going on while the machine sleeps.
    virtual std::chrono::milliseconds sinceBoot() const = 0;

    // The wall time as local date and time.
    QDateTime localTime() const;

    // The machine's clocks; lives as long as the process.
    static const Clock &system();
};

} // namespace brimora

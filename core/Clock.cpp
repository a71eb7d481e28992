#include "Clock.h"

#include <time.h>

namespace brimora {

namespace {

// A POSIX clock's reading in ms; the reading's type is the one the C library's call takes.
template <typename Reading> std::chrono::milliseconds readClock(int (*read)(clockid_t, Reading *), clockid_t clock) {
    Reading now{};
    read(clock, &now);
    return std::chrono::seconds(now.tv_sec) +
           std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::nanoseconds(now.tv_nsec));
}

class SystemClock final : public Clock {
public:
    std::chrono::steady_clock::time_point steady() const override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point wall() const override { return std::chrono::system_clock::now(); }
    std::chrono::milliseconds sinceBoot() const override {
        // Unlike the monotonic clock, the boot clock goes on while the machine sleeps.
        return readClock(&::clock_gettime, CLOCK_BOOTTIME);
    }
};

} // namespace

QDateTime Clock::localTime() const {
    const auto sinceEpoch = std::chrono::duration_cast<std::chrono::milliseconds>(wall().time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(sinceEpoch.count());
}

const Clock &Clock::system() {
    static const SystemClock clock;
    return clock;
}

} // namespace brimora

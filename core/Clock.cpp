#include "Clock.h"

#include <time.h>

namespace brimora {

namespace {

class SystemClock final : public Clock {
public:
    std::chrono::steady_clock::time_point steady() const override { return std::chrono::steady_clock::now(); }
    std::chrono::system_clock::time_point wall() const override { return std::chrono::system_clock::now(); }
    std::chrono::milliseconds sinceBoot() const override {
        // Unlike the monotonic clock, the boot clock goes on while the machine sleeps.
        timespec now{};
        ::clock_gettime(CLOCK_BOOTTIME, &now);
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::seconds(now.tv_sec) +
                                                                     std::chrono::nanoseconds(now.tv_nsec));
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

#pragma once

#include "Clock.h"

#include <QDateTime>
#include <QElapsedTimer>

namespace brimora {

// A clock for tests. Frozen, it reads the same until advance() or sleep(); moving with the machine, it runs
// on from its start as the machine's steady clock does, so that Qt's timers and the clock agree.
class TestClock final : public Clock {
public:
    enum class Motion { Frozen, WithTheMachine };

    explicit TestClock(const QDateTime &wallStart = QDateTime(QDate(2026, 12, 15), QTime(12, 0)),
                       Motion motion = Motion::Frozen)
        : m_wallStart(std::chrono::system_clock::time_point(std::chrono::milliseconds(wallStart.toMSecsSinceEpoch()))),
          m_motion(motion) {
        m_running.start();
    }

    std::chrono::steady_clock::time_point steady() const override {
        return std::chrono::steady_clock::time_point(ran());
    }
    std::chrono::system_clock::time_point wall() const override { return m_wallStart + ran() + m_asleep; }
    std::chrono::milliseconds sinceBoot() const override { return ran() + m_asleep; }

    // The program ran on for that long: every reading moves.
    void advance(std::chrono::milliseconds by) { m_advanced += by; }
    // The machine slept for that long: the wall and boot readings move, the steady one does not.
    void sleep(std::chrono::milliseconds by) { m_asleep += by; }

private:
    std::chrono::milliseconds ran() const {
        const std::chrono::milliseconds moved(m_motion == Motion::WithTheMachine ? m_running.elapsed() : 0);
        return moved + m_advanced;
    }

    const std::chrono::system_clock::time_point m_wallStart;
    const Motion m_motion;
    QElapsedTimer m_running;
    std::chrono::milliseconds m_advanced{0};
    std::chrono::milliseconds m_asleep{0};
};

} // namespace brimora

#pragma once

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>

// A 10 ms timer in the event loop of the program under test. It keeps the longest gap between two of
// its firings, counting only gaps with the condition true at one end or the other; the gaps beyond the
// period are time the event loop could not run.
class GapProbe : public QObject {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds period{10};

    explicit GapProbe(std::function<bool()> counting, QObject *parent = nullptr)
        : QObject(parent), m_counting(std::move(counting)) {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(period);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] { fire(); });
    }

    // The start counts as a firing, so that a loop blocked from the start on shows in the first gap.
    void start() {
        m_fired = true;
        m_previous = Clock::now();
        m_previousCounting = m_counting();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }

    double longestGapMs() const { return std::chrono::duration<double, std::milli>(m_longest).count(); }
    // From the first to the last firing that found the condition true.
    double countedSpanMs() const {
        return m_counted ? std::chrono::duration<double, std::milli>(m_lastCounted - m_firstCounted).count() : 0.0;
    }

private:
    void fire() {
        const Clock::time_point now = Clock::now();
        const bool counting = m_counting();
        if (m_fired && (counting || m_previousCounting))
            m_longest = std::max(m_longest, now - m_previous);
        if (counting) {
            if (!m_counted)
                m_firstCounted = now;
            m_counted = true;
            m_lastCounted = now;
        }
        m_fired = true;
        m_previous = now;
        m_previousCounting = counting;
    }

    std::function<bool()> m_counting;
    QTimer m_timer;
    bool m_fired = false;
    bool m_previousCounting = false;
    bool m_counted = false;
    Clock::time_point m_previous;
    Clock::time_point m_firstCounted;
    Clock::time_point m_lastCounted;
    Clock::duration m_longest{0};
};

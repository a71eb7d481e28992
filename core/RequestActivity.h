#pragma once

#include <QObject>

namespace brimora::service {

// Who waits for the service, seen from outside the requests: the windows defer menu choices while a
// request waits, and a wait ends when the program is ending.
class RequestActivity : public QObject {
    Q_OBJECT
public:
    static RequestActivity &instance();

    bool underway() const { return m_waiting > 0; }
    bool cancelled() const { return m_cancelled; }

    void requestStarted();
    void requestEnded();
    void cancel();
    void resetCancellation() { m_cancelled = false; }

Q_SIGNALS:
    // The last waiting request has ended.
    void idle();

private:
    RequestActivity() = default;

    // Counts rather than flags: a timer tick during a wait may start a request of its own.
    int m_waiting = 0;
    bool m_cancelled = false;
};

} // namespace brimora::service

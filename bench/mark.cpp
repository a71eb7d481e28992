// Preloaded (LD_PRELOAD) into each program the bench times, so that the programs themselves stay as they
// ship. It writes marks to file descriptor 3, steady-clock nanoseconds: "paint <ns>" once the first
// window has painted, "box <ns>" once the first message box shows, and with BENCH_PROBE set
// "gap <ns> <ms>" for every gap of a 10 ms timer in the program's event loop longer than its period,
// stamped at the gap's end.

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <utility>

namespace {

constexpr int MarkFd = 3;
constexpr qint64 ProbePeriodNs = 10'000'000;

qint64 now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void mark(const QByteArray &line) {
    [[maybe_unused]] const ssize_t written = ::write(MarkFd, line.constData(), size_t(line.size()));
}

bool isWindowWidget(const QObject *object) {
    return object->isWidgetType() && static_cast<const QWidget *>(object)->isWindow();
}

// Each once. The first paint is marked once the event that brought it about (an expose of the window, or a
// window's update request) has been dealt with, the frame flushed to the screen with it; the box once the loop
// comes round after it showed, laid out.
class FirstTimes : public QObject {
protected:
    bool eventFilter(QObject *object, QEvent *event) override {
        const QEvent::Type type = event->type();
        if (type == QEvent::Paint && isWindowWidget(object))
            m_paintSeen = true;
        if (!m_painted && ((type == QEvent::Expose && object->isWindowType()) ||
                           (type == QEvent::UpdateRequest && isWindowWidget(object)))) {
            // Delivered here, so that the mark can follow it.
            m_paintSeen = false;
            object->event(event);
            if (std::exchange(m_paintSeen, false)) {
                m_painted = true;
                mark("paint " + QByteArray::number(now()) + '\n');
            }
            return true;
        }
        if (type == QEvent::Show && object->inherits("QMessageBox") && !std::exchange(m_box, true))
            QTimer::singleShot(0, [] { mark("box " + QByteArray::number(now()) + '\n'); });
        return false;
    }

private:
    bool m_paintSeen = false;
    bool m_painted = false;
    bool m_box = false;
};

void install() {
    if (::fcntl(MarkFd, F_GETFD) < 0)
        return;
    QCoreApplication *app = QCoreApplication::instance();
    app->installEventFilter(new FirstTimes);
    if (!qEnvironmentVariableIsSet("BENCH_PROBE"))
        return;
    auto *probe = new QTimer(app);
    probe->setTimerType(Qt::PreciseTimer);
    QObject::connect(probe, &QTimer::timeout, [last = now()]() mutable {
        const qint64 fired = now();
        // A little slack: a timer never fires exactly on time.
        if (fired - last > ProbePeriodNs + ProbePeriodNs / 20)
            mark("gap " + QByteArray::number(fired) + ' ' + QByteArray::number(double(fired - last) / 1e6, 'f', 2) +
                 '\n');
        last = fired;
    });
    probe->start(int(ProbePeriodNs / 1'000'000));
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(install)

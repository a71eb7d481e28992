// Preloaded (LD_PRELOAD) into each program the bench times, so that the programs themselves stay as they
// ship. It writes marks to file descriptor 3, CLOCK_MONOTONIC in nanoseconds: "paint <ns>" once the first
// window has painted, and with BENCH_PROBE set "gap <ns> <ms>" for every gap of a 10 ms timer in the
// program's event loop longer than its period, stamped at the gap's end.

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int MarkFd = 3;
constexpr qint64 ProbePeriodNs = 10'000'000;

qint64 now() {
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return qint64(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

void mark(const QByteArray &line) {
    [[maybe_unused]] const ssize_t written = ::write(MarkFd, line.constData(), size_t(line.size()));
}

class FirstPaint : public QObject {
protected:
    bool eventFilter(QObject *object, QEvent *event) override {
        if (event->type() == QEvent::Paint && object->isWidgetType() && static_cast<QWidget *>(object)->isWindow()) {
            QCoreApplication::instance()->removeEventFilter(this);
            // Once this paint and the flush after it are done.
            QTimer::singleShot(0, [] { mark("paint " + QByteArray::number(now()) + '\n'); });
        }
        return false;
    }
};

void install() {
    if (::fcntl(MarkFd, F_GETFD) < 0)
        return;
    QCoreApplication *app = QCoreApplication::instance();
    app->installEventFilter(new FirstPaint);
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

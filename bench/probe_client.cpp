// The client as it starts from a saved setup, with one addition: a 10 ms probe timer in its event loop.
// Once the start-up's requests are over, it prints "gap <ms> span <ms>\n": the longest gap between two
// firings that touched a running request (the update cycle is busy while it asks the service), and how
// long the requests ran; then it quits.

#include "GapProbe.h"

#include "Application.h"
#include "SettingsLocation.h"
#include "Startup.h"
#include "UpdateCycle.h"

#include <QTimer>

#include <unistd.h>

using namespace brimora::ui;

int main(int argc, char *argv[]) {
    Application app(argc, argv);
    brimora::setStartPath(QString::fromLocal8Bit(argv[0]));

    std::optional<BrimoraWindows> windows = makeWindows(createBrimoraWindows);
    if (!windows)
        return 1;
    const brimora::UpdateCycle &cycle = *windows->cycle;

    GapProbe probe([&cycle] { return cycle.isBusy(); });
    QTimer done;
    done.setInterval(std::chrono::milliseconds(100));
    int quietChecks = 0;
    QObject::connect(&done, &QTimer::timeout, &app, [&] {
        // Finished once a request has run and none has run for half a second.
        if (probe.countedSpanMs() <= 0 || cycle.isBusy()) {
            quietChecks = 0;
            return;
        }
        if (++quietChecks < 5)
            return;
        const QByteArray line = "gap " + QByteArray::number(probe.longestGapMs(), 'f', 2) + " span " +
                                QByteArray::number(probe.countedSpanMs(), 'f', 0) + '\n';
        [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, line.constData(), size_t(line.size()));
        QCoreApplication::exit(0);
    });

    probe.start();
    done.start();
    startWindows(*windows);
    return app.exec();
}

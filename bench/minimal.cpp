// The reference program: a minimal Qt Widgets program that shows one window, a label, and quits.
// Standard output gets "shown\n" once the window has been painted. With --stay it then waits for a
// signal; with --probe it runs the 10 ms probe for three seconds and prints "gap <ms>\n" before quitting.
// Built with BENCH_WITH_TRANSPORT it first loads and sets up libcurl, as the client's first request does.

#include "GapProbe.h"

#ifdef BENCH_WITH_TRANSPORT
#include <curl/curl.h>
#endif

#include <QApplication>
#include <QLabel>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <functional>
#include <unistd.h>
#include <utility>

namespace {

void say(const QByteArray &line) {
    // Unbuffered: the bench reads the pipe as the line is written.
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, line.constData(), size_t(line.size()));
}

class ShownLabel : public QLabel {
public:
    using QLabel::QLabel;
    std::function<void()> onFirstPaint;

protected:
    void paintEvent(QPaintEvent *event) override {
        QLabel::paintEvent(event);
        if (onFirstPaint)
            QTimer::singleShot(0, this, std::exchange(onFirstPaint, nullptr));
    }
};

} // namespace

int main(int argc, char *argv[]) {
#ifdef BENCH_WITH_TRANSPORT
    // What the client's first request does before anything else of libcurl.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return 1;
#endif
    QApplication app(argc, argv);
    const bool stay = argc > 1 && std::strcmp(argv[1], "--stay") == 0;
    const bool probe = argc > 1 && std::strcmp(argv[1], "--probe") == 0;

    ShownLabel label(QStringLiteral("Hallo"));
    GapProbe gaps([] { return true; });
    label.onFirstPaint = [&] {
        say("shown\n");
        if (probe) {
            gaps.start();
            QTimer::singleShot(std::chrono::seconds(3), &app, [&] {
                say("gap " + QByteArray::number(gaps.longestGapMs(), 'f', 2) + '\n');
                QApplication::quit();
            });
        } else if (!stay) {
            QApplication::quit();
        }
    };
    label.show();
    return QApplication::exec();
}

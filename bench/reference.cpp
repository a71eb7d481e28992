// The reference: a minimal Qt Widgets program showing one label, until it is ended. Built with
// BENCH_WITH_TRANSPORT it links libcurl and, as the client does at start, sends one GET from the event
// loop's first turn, to the address given as its argument.

#ifdef BENCH_WITH_TRANSPORT
#include <curl/curl.h>
#endif

#include <QApplication>
#include <QLabel>
#include <QTimer>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Hallo"));
    label.show();
#ifdef BENCH_WITH_TRANSPORT
    if (argc < 2)
        return 2;
    QTimer::singleShot(0, [address = argv[1]] {
        CURL *curl = curl_easy_init();
        curl_easy_setopt(curl, CURLOPT_URL, address);
        curl_easy_setopt(
            curl, CURLOPT_WRITEFUNCTION, +[](char *, size_t size, size_t count, void *) { return size * count; });
        curl_easy_perform(curl);
        curl_easy_cleanup(curl);
    });
#endif
    return QApplication::exec();
}

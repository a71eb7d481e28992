// The idle floor: the least a tick can cost. It makes one GET with a new QNetworkAccessManager at start
// (a failure goes to standard error), then sleeps and makes the same GET with a new manager once per
// interval, until it is ended. With SSL_CERT_FILE set, that certificate is trusted as well, as the client
// trusts it.
//
//   bench_floor <address> <interval seconds>

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTimer>

#include <cstdio>

namespace {

void get(const QUrl &address, bool first) {
    auto *manager = new QNetworkAccessManager;
    QNetworkReply *reply = manager->get(QNetworkRequest(address));
    QObject::connect(reply, &QNetworkReply::finished, manager, [manager, reply, first] {
        const bool ok = reply->error() == QNetworkReply::NoError && !reply->readAll().isEmpty();
        if (first && !ok)
            std::fprintf(stderr, "first request failed: %s\n", qPrintable(reply->errorString()));
        manager->deleteLater();
    });
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    const QUrl address(QString::fromLocal8Bit(argv[1]));
    const int interval = QByteArray(argv[2]).toInt();
    if (const QByteArray trusted = qgetenv("SSL_CERT_FILE"); !trusted.isEmpty()) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificates(QString::fromLocal8Bit(trusted));
        QSslConfiguration::setDefaultConfiguration(configuration);
    }
    get(address, true);
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] { get(address, false); });
    tick.start(std::chrono::seconds(std::max(1, interval)));
    return QCoreApplication::exec();
}

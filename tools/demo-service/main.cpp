// The demo service: the tests' fake update service with one demo account, on 127.0.0.1, so the client
// can be tried without a service account. The first line on standard output is the base address; each
// request then gets one line there, its password masked.

#include "DemoAccount.h"
#include "Failure.h"
#include "IniStore.h"
#include "SettingsSchema.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTime>

#include <cstdio>

namespace {

void printLine(std::FILE *stream, const QByteArray &line) {
    std::fputs(line.constData(), stream);
    std::fputc('\n', stream);
    // Scripts read the output through a pipe or a file; each line must reach them at once.
    std::fflush(stream);
}

} // namespace

int main(int argc, char *argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("brimora-demo-service"));

    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Stands in for the update service on 127.0.0.1 with one demo account (user demo, password demo; "
                       "hosts %1).\n"
                       "Prints its base address as the first line, then one line per request with the password masked.")
            .arg(brimora::demo::demoHostNames().join(QStringLiteral(", "))));
    parser.addHelpOption();
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port to listen on (default: a free one)."),
                                        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption settingsOption(
        QStringLiteral("settings"),
        QStringLiteral("Settings.cfg whose Dienstadresse is set to this service; the rest of the file is kept."),
        QStringLiteral("file"));
    parser.addOption(portOption);
    parser.addOption(settingsOption);
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        printLine(stderr, "brimora-demo-service: --port wants a number from 0 to 65535");
        return 2;
    }

    FakeService service;
    if (!service.listen(false, quint16(port))) {
        printLine(stderr, "brimora-demo-service: cannot listen on 127.0.0.1:" + QByteArray::number(port));
        return 1;
    }
    brimora::demo::serveDemoAccount(service);

    if (parser.isSet(settingsOption)) {
        try {
            brimora::IniStore store(parser.value(settingsOption));
            store.writeString(brimora::settings::Section, brimora::settings::ServiceKey, service.baseUrl());
            store.commit();
        } catch (const brimora::Failure &failure) {
            printLine(stderr, "brimora-demo-service: " + failure.message().toUtf8());
            return 1;
        }
    }

    QObject::connect(&service, &FakeService::requestArrived, [](const RecordedRequest &request) {
        printLine(stdout, QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toUtf8() + "  " +
                              brimora::demo::logLine(request));
    });
    printLine(stdout, service.baseUrl().toUtf8());
    return app.exec();
}

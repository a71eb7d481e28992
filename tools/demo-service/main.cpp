// The demo service: the tests' fake update service with one demo account, on 127.0.0.1, so the client
// can be tried without a service account. The first line on standard output is the base address; each
// request then gets one line there, its password masked.

#include "DemoAccount.h"
#include "Failure.h"
#include "FakeNameServer.h"
#include "IniStore.h"
#include "SettingsSchema.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QTime>

#include <cstdio>

namespace {

// Expects the line without its newline, which is added here.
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
    const QCommandLineOption nameServersOption(
        QStringLiteral("name-servers"),
        QStringLiteral("Serves the demo zone too: a resolver on 127.0.0.1 and the zone's own server on 127.0.0.2, "
                       "on one free port, printed as the second line (for BRIMORA_TEST_RESOLVER); each update the "
                       "service takes is published there at once."));
    parser.addOption(portOption);
    parser.addOption(settingsOption);
    parser.addOption(nameServersOption);
    // Prints the help or reports an unknown option and ends the process itself, so the code below
    // sees only a command line that parsed.
    parser.process(app);

    bool portOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    // Text and negative numbers already fail in toUInt(). The upper limit needs its own check, as
    // 70000 fits a uint but would become port 4464 in the cast to quint16. A wrong port exits with
    // 2, a failed start below with 1.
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

    // Must follow listen(): with port 0 the real port, and so the base address, is known only
    // then. A failure ends the program before the base address is printed, so a script waiting for
    // that line does not go on with settings that were not written.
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

    // The zone as a real service keeps it: its own server holds each host's address once an update is taken.
    FakeNameServer resolver(FakeNameServer::Role::Recursive);
    // Both name servers are created even without the option, because the request handler below
    // holds a reference to the zone's server until the event loop ends. They listen and get
    // records only when the option is set.
    FakeNameServer zone(FakeNameServer::Role::Authoritative);
    const bool withNames = parser.isSet(nameServersOption);
    if (withNames) {
        const QString zoneName = brimora::demo::demoZone();
        const QString serverName = QStringLiteral("ns.") + zoneName;
        // The order matters: the resolver listens first and gets a free port, which the zone's
        // server then takes on its own address. Two loopback addresses let both use the same port
        // number.
        if (!resolver.listen(QStringLiteral("127.0.0.1")) ||
            !zone.listen(QStringLiteral("127.0.0.2"), resolver.port())) {
            printLine(stderr, "brimora-demo-service: cannot listen for name questions on 127.0.0.1 and 127.0.0.2");
            return 1;
        }
        // The resolver is given only the way to the zone: demo.example is served by
        // ns.demo.example, and that name has the address of the zone's server. Host addresses go
        // to the zone's server alone, so a client finds them by following these two records.
        resolver.setRecords(zoneName, brimora::dns::RecordType::NS, {serverName}, 3600);
        resolver.setRecords(serverName, brimora::dns::RecordType::A, {zone.address()}, 3600);
        zone.setZone(zoneName);
        zone.setRecords(zoneName, brimora::dns::RecordType::NS, {serverName}, 3600);
        zone.setRecords(serverName, brimora::dns::RecordType::A, {zone.address()}, 3600);
    }

    QObject::connect(&service, &FakeService::requestArrived, [&zone, withNames](const RecordedRequest &request) {
        printLine(stdout, QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toUtf8() + "  " +
                              brimora::demo::logLine(request));
        // The published address is the one the request came from; an address in the query plays no
        // part. Refused updates give no host and leave the zone as it was.
        if (const std::optional<QString> host = brimora::demo::takenUpdate(request); host && withNames)
            zone.setRecords(*host, brimora::dns::RecordType::A, {request.peer.toString()}, 60);
    });
    // Scripts find these lines by position, base address first and resolver second, so nothing
    // else may be printed to standard output before them. Request lines follow once the event loop
    // runs.
    printLine(stdout, service.baseUrl().toUtf8());
    if (withNames)
        printLine(stdout, resolver.address().toUtf8() + ':' + QByteArray::number(resolver.port()));
    return app.exec();
}

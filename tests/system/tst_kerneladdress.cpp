#include "ClientProgram.h"
#include "FakeService.h"

#include <QStandardPaths>
#include <QtTest>

#include <unistd.h>

namespace {

// Set in the child that runs inside the network namespace the test makes.
constexpr char InsideVariable[] = "BRIMORA_TEST_INSIDE_NAMESPACE";

bool ip(const QStringList &arguments) {
    QProcess command;
    command.start(u"ip"_qs, arguments);
    return command.waitForFinished(10000) && command.exitStatus() == QProcess::NormalExit && command.exitCode() == 0;
}

} // namespace

// The real program in a network namespace of the test's own, without NetworkManager: a new address the kernel
// reports gives an early check within seconds, and nothing happens while the addresses stay.
class TestKernelAddress : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void newAddressGivesACheck();
};

void TestKernelAddress::newAddressGivesACheck() {
    if (qEnvironmentVariableIsEmpty(InsideVariable)) {
        for (const QString &tool : {u"unshare"_qs, u"ip"_qs})
            if (QStandardPaths::findExecutable(tool).isEmpty())
                QSKIP("needs unshare (util-linux) and ip (iproute2)");
        // The test's own process keeps the machine's network; the child gets a namespace that ends with it.
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(InsideVariable), u"1"_qs);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        const QStringList ownRun{QCoreApplication::applicationFilePath(), u"newAddressGivesACheck"_qs};
        child.start(u"unshare"_qs, (::geteuid() == 0 ? QStringList{u"-n"_qs} : QStringList{u"-r"_qs, u"-n"_qs}) +
                                       QStringList{u"--"_qs} + ownRun);
        QVERIFY(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        if (output.contains("unshare failed") || output.contains("unshare: "))
            QSKIP(qPrintable(u"no network namespace can be made here: "_qs + QString::fromLocal8Bit(output).trimmed()));
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        return;
    }

    QVERIFY(ip({u"link"_qs, u"set"_qs, u"lo"_qs, u"up"_qs}));
    FakeService service;
    QVERIFY(service.listen());
    service.setReply(u"/update.php"_qs, "OK\n");
    service.setReply(u"/ip.php"_qs, "203.0.113.7\n");
    ProgramFolder folder;
    QVERIFY2(folder.make(u"home.example"_qs, service.baseUrl()), "the client program is not built");
    QProcess client;
    start(client, folder.program());
    QVERIFY(client.waitForStarted(10000));
    const auto showOutput = outputOnFailure(client);
    QTRY_COMPARE_WITH_TIMEOUT(service.requestPaths(), (QStringList{u"/update.php"_qs, u"/ip.php"_qs}), 30000);
    service.clearRequests();

    // Quiet addresses: nothing asked beyond the interval.
    QTest::qWait(3000);
    QCOMPARE(service.requestPaths(), QStringList());

    // A new global address on a new link, as a new prefix or DHCP without NetworkManager would bring.
    QVERIFY(ip({u"link"_qs, u"add"_qs, u"v0"_qs, u"type"_qs, u"veth"_qs, u"peer"_qs, u"name"_qs, u"v1"_qs}));
    QVERIFY(ip({u"addr"_qs, u"add"_qs, u"198.51.100.20/24"_qs, u"dev"_qs, u"v0"_qs}));
    QTRY_COMPARE_WITH_TIMEOUT(service.requestPaths(), QStringList{u"/ip.php"_qs}, 10000);

    const qint64 ms = msToEnd(client, SIGTERM);
    QVERIFY2(ms >= 0, "the program did not end");
    QCOMPARE(client.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestKernelAddress)
#include "tst_kerneladdress.moc"

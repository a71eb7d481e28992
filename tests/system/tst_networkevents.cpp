#include "DemoServiceProcess.h"
#include "FakeLogind.h"
#include "FakeNetworkManager.h"
#include "FakeService.h"
#include "IniStore.h"
#include "Settings.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

using namespace brimora;
using namespace std::chrono_literals;

namespace {

const QString Password = QStringLiteral("geheim&Wort");

// The client program beside a saved setup for the service, as a user would have it.
bool makeProgramFolder(const QTemporaryDir &dir, const QString &serviceAddress) {
    if (!dir.isValid() || !QFile::copy(builtProgram(u"app/Brimora"_qs), dir.filePath(u"Brimora"_qs)) ||
        !QFile::copy(builtProgram(u"app/Brimora.rcc"_qs), dir.filePath(u"Brimora.rcc"_qs)))
        return false;
    const QString settings = dir.filePath(u"Settings.cfg"_qs);
    writeSetup(settings, {u"anna"_qs, Password, u"home.example"_qs, u"5"_qs});
    IniStore store(settings);
    store.writeString(settings::Section, settings::ServiceKey, serviceAddress);
    store.commit();
    return true;
}

// A bus daemon of its own, with nothing on it.
class EmptyBus {
public:
    ~EmptyBus() {
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
    bool start() {
        m_daemon.start(u"dbus-daemon"_qs, {u"--session"_qs, u"--nofork"_qs, u"--print-address"_qs});
        if (!m_daemon.waitForStarted(10000))
            return false;
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(10000)) {
        }
        m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
        return !m_address.isEmpty();
    }
    QString address() const { return m_address; }

private:
    QProcess m_daemon;
    QString m_address;
};

} // namespace

// The real client program with NetworkManager and logind on its system bus, with neither, and without a
// system bus at all. The test's own bus serves as the client's session bus throughout and holds the
// fakes, so that a client listening on the wrong bus would react where it must not.
class TestNetworkEvents : public QObject {
    Q_OBJECT

private slots:
    void systemBus_data() {
        QTest::addColumn<QString>("systemBus"); // the test's bus, an empty one, or none
        QTest::addColumn<bool>("networkManager");
        QTest::addColumn<QString>("event");
        QTest::addColumn<QStringList>("sent");

        QTest::newRow("NetworkManager: the network comes back with a new address")
            << u"test"_qs << true << u"reconnect"_qs << QStringList{"/ip.php", "/update.php", "/ip.php"};
        QTest::newRow("logind without NetworkManager: the machine wakes up")
            << u"test"_qs << false << u"resume"_qs << QStringList{"/ip.php"};
        QTest::newRow("a system bus without either") << u"empty"_qs << true << u"both"_qs << QStringList();
        QTest::newRow("no system bus") << u"none"_qs << true << u"both"_qs << QStringList();
    }
    void systemBus() {
        QFETCH(QString, systemBus);
        QFETCH(bool, networkManager);
        QFETCH(QString, event);
        QFETCH(QStringList, sent);

        FakeService service;
        QVERIFY(service.listen());
        service.setReply(u"/update.php"_qs, "OK\n");
        service.setReply(u"/ip.php"_qs, "203.0.113.7\n");
        QTemporaryDir dir;
        QVERIFY2(makeProgramFolder(dir, service.baseUrl()), "the client program is not built");
        std::unique_ptr<FakeNetworkManager> fakeNetworkManager;
        if (networkManager) {
            fakeNetworkManager = std::make_unique<FakeNetworkManager>();
            QVERIFY2(fakeNetworkManager->isRegistered(), "needs a private system bus: run through ctest");
        }
        FakeLogind logind;
        QVERIFY(logind.isRegistered());

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_qs, u"offscreen"_qs);
        EmptyBus emptyBus;
        if (systemBus == u"empty") {
            QVERIFY2(emptyBus.start(), "dbus-daemon did not start");
            environment.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_qs, emptyBus.address());
        } else if (systemBus == u"none") {
            environment.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_qs, u"unix:path="_qs + dir.filePath(u"no-bus-here"_qs));
        }
        QProcess client;
        client.setProcessEnvironment(environment);
        client.start(dir.filePath(u"Brimora"_qs), {});
        QVERIFY2(client.waitForStarted(10000), qPrintable(client.errorString()));
        QTRY_COMPARE_WITH_TIMEOUT(service.requestPaths(), (QStringList{"/update.php", "/ip.php"}), 30000);
        service.clearRequests();

        if (event == u"reconnect" || event == u"resume") {
            // Nothing tells when the client has its subscriptions on the bus, so the event comes again,
            // each time after the settle time, until it is heard.
            service.setReply(u"/ip.php"_qs, event == u"reconnect" ? "198.51.100.9\n" : "203.0.113.7\n");
            for (int attempt = 0; attempt < 10; ++attempt) {
                if (event == u"reconnect") {
                    fakeNetworkManager->setLink(FakeNetworkManager::Link::Offline);
                    fakeNetworkManager->setLink(FakeNetworkManager::Link::Online);
                } else {
                    logind.emitPrepareForSleep(false);
                }
                if (QTest::qWaitFor([&] { return !service.requestPaths().isEmpty(); }, 3000))
                    break;
            }
            QTRY_COMPARE(service.requestPaths(), sent);
        } else {
            QTest::qWait(1000); // the client would be listening by now
            service.setReply(u"/ip.php"_qs, "198.51.100.9\n");
            fakeNetworkManager->setLink(FakeNetworkManager::Link::Offline);
            fakeNetworkManager->setLink(FakeNetworkManager::Link::Online);
            logind.emitPrepareForSleep(false);
            QTest::qWait(4000); // twice the settle time
            QCOMPARE(service.requestPaths(), sent);
        }

        ::kill(pid_t(client.processId()), SIGTERM);
        QVERIFY2(client.waitForFinished(10000), "the program did not end");
        QCOMPARE(client.exitStatus(), QProcess::NormalExit);
        QCOMPARE(client.exitCode(), 0);
        // Nothing on either channel, whatever the system bus offers.
        QCOMPARE(client.readAllStandardError(), QByteArray());
        QCOMPARE(client.readAllStandardOutput(), QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestNetworkEvents)
#include "tst_networkevents.moc"

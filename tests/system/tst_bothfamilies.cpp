#include "ClientProgram.h"
#include "FakeService.h"
#include "FakeStatusNotifierWatcher.h"
#include "StatusItem.h"
#include "UpdateHistory.h"

#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <unistd.h>

using namespace brimora;

namespace {

// Set in the child that runs inside the network and mount namespaces the test makes.
constexpr char InsideVariable[] = "BRIMORA_TEST_INSIDE_NAMESPACE";

// A name, not an address literal: only a name is asked over both families.
const QString ServiceName = u"dienst.test"_qs;
const QHostAddress ServiceV4{u"192.0.2.1"_qs};
const QHostAddress ServiceV6{u"2001:db8:1::1"_qs};
const QHostAddress StableV6{u"2001:db8:1::10"_qs}; // beside the deprecated 2001:db8:1::20

bool run(const QString &program, const QStringList &arguments) {
    QProcess command;
    command.setProcessChannelMode(QProcess::MergedChannels);
    command.start(program, arguments);
    if (command.waitForFinished(10000) && command.exitStatus() == QProcess::NormalExit && command.exitCode() == 0)
        return true;
    qWarning("%s %s: %s", qPrintable(program), qPrintable(arguments.join(u' ')), command.readAll().constData());
    return false;
}

bool ip(const QString &arguments) {
    return run(u"ip"_qs, arguments.split(u' '));
}

// The machine's link: v0 holds 192.0.2.10, the stable 2001:db8:1::10 and the deprecated 2001:db8:1::20, both
// default routes leave over it towards gateways on the link. The service's addresses sit on its peer v1 in the
// same namespace, so its requests go over loopback: one not bound to a source would leave from the service's
// own address (the kernel prefers the destination itself), which tells the binding apart from the kernel's choice.
bool makeNetwork() {
    const QStringList commands{
        u"link set lo up"_qs,
        u"link add v0 type veth peer name v1"_qs,
        u"link set v0 up"_qs,
        u"link set v1 up"_qs,
        u"addr add 192.0.2.10/24 dev v0"_qs,
        u"addr add 192.0.2.1/24 dev v1"_qs,
        u"-6 addr add 2001:db8:1::10/64 dev v0 nodad"_qs,
        u"-6 addr add 2001:db8:1::20/64 dev v0 nodad preferred_lft 0"_qs,
        u"-6 addr add 2001:db8:1::1/64 dev v1 nodad"_qs,
        // A gateway may not be an address of the namespace itself; nothing needs to answer for it.
        u"route add default via 192.0.2.254 dev v0"_qs,
        u"-6 route add default via 2001:db8:1::fe dev v0"_qs,
    };
    for (const QString &command : commands) {
        if (!ip(command))
            return false;
    }
    return true;
}

// The service name resolves to both of its addresses, for this mount namespace alone.
class HostsFile {
public:
    bool make() {
        if (!m_file.open())
            return false;
        m_file.write("127.0.0.1 localhost\n::1 localhost\n" + ServiceV4.toString().toLatin1() + ' ' +
                     ServiceName.toLatin1() + '\n' + ServiceV6.toString().toLatin1() + ' ' + ServiceName.toLatin1() +
                     '\n');
        m_file.close();
        return run(u"mount"_qs, {u"--bind"_qs, m_file.fileName(), u"/etc/hosts"_qs});
    }

private:
    QTemporaryFile m_file;
};

// One stand-in of the service per family on the same port, each answering /ip.php with the address the
// request came from, as the service does. Over HTTPS, as plain HTTP is for loopback alone, with a certificate
// for the service name made for the run, which the client trusts.
struct ServiceOnBothFamilies {
    bool listen() {
        if (!trust.isValid() ||
            !run(u"openssl"_qs,
                 {u"req"_qs, u"-x509"_qs, u"-newkey"_qs, u"rsa:2048"_qs, u"-nodes"_qs, u"-days"_qs, u"2"_qs,
                  u"-subj"_qs, u"/CN="_qs + ServiceName, u"-addext"_qs, u"subjectAltName=DNS:"_qs + ServiceName,
                  u"-keyout"_qs, key(), u"-out"_qs, certificate()}))
            return false;
        for (FakeService *service : {&v4, &v6})
            service->setCertificate(certificate(), key());
        if (!v4.listenAt(ServiceV4, FakeService::Transport::Tls) ||
            !v6.listenAt(ServiceV6, FakeService::Transport::Tls, v4.port()))
            return false;
        for (FakeService *service : {&v4, &v6}) {
            service->setReply(u"/update.php"_qs, "OK\n");
            service->setResponder(u"/ip.php"_qs, [](const RecordedRequest &request) {
                return FakeService::Reply{request.peer.toString().toLatin1() + '\n'};
            });
        }
        return true;
    }
    QString url() const { return u"https://"_qs + ServiceName + u':' + QString::number(v4.port()); }
    QString certificate() const { return trust.filePath(u"service.pem"_qs); }
    QString key() const { return trust.filePath(u"service-key.pem"_qs); }

    QTemporaryDir trust;
    FakeService v4;
    FakeService v6;
};

QStringList peersOf(const FakeService &service) {
    QStringList peers;
    for (const RecordedRequest &request : service.requests())
        peers << request.peer.toString();
    return peers;
}

} // namespace

// The real program in a network namespace of the test's own whose service name has an IPv4 and an IPv6
// address: with a stable IPv6 address beside a deprecated one, each family is updated once, the IPv6 requests
// leave from the stable address, and the status icon tells both; without IPv6 it updates over IPv4 alone, as
// before, and shows no failure for the family it lacks.
class TestBothFamilies : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void startUpUpdatesEachFamily_data();
    void startUpUpdatesEachFamily();
};

void TestBothFamilies::startUpUpdatesEachFamily_data() {
    QTest::addColumn<QStringList>("changes"); // ip commands after the network is made, before the start
    QTest::addColumn<bool>("ipv6Line");       // the IPv6 line is asked beside the IPv4 one
    QTest::addColumn<bool>("ipv6Reachable");  // the service's IPv6 address can be reached at all
    QTest::newRow("stable and deprecated IPv6 beside IPv4") << QStringList() << true << true;
    // A deprecated address is never a source: no IPv6 line and no failure for it, one update as before (over the
    // family the system picks, as ever).
    QTest::newRow("deprecated IPv6 alone") << QStringList{u"-6 addr del 2001:db8:1::10/64 dev v0"_qs} << false << true;
    // No global IPv6 address anywhere; the IPv6 default route stays, leading nowhere a request could leave from.
    QTest::newRow("IPv6 addresses flushed")
        << QStringList{u"-6 addr flush dev v0 scope global"_qs, u"-6 addr flush dev v1 scope global"_qs} << false
        << false;
}

void TestBothFamilies::startUpUpdatesEachFamily() {
    QFETCH(QStringList, changes);
    QFETCH(bool, ipv6Line);
    QFETCH(bool, ipv6Reachable);
    if (qEnvironmentVariableIsEmpty(InsideVariable)) {
        for (const QString &tool : {u"unshare"_qs, u"ip"_qs, u"mount"_qs, u"dbus-run-session"_qs, u"openssl"_qs}) {
            if (QStandardPaths::findExecutable(tool).isEmpty())
                QSKIP("needs unshare, mount (util-linux), ip (iproute2), dbus-run-session and openssl");
        }
        if (QStandardPaths::findExecutable(u"Xvfb"_qs).isEmpty())
            QSKIP("needs Xvfb for the status icon (make deps installs it)");
        // The child gets namespaces that end with it. The session bus of the test listens on an abstract
        // socket, which belongs to the network namespace: the child has a private bus of its own in there.
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(InsideVariable), u"1"_qs);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        const QString tests = QStringLiteral(BRIMORA_TEST_DATA_DIR "/..");
        const QStringList ownRun{u"dbus-run-session"_qs,
                                 u"--config-file="_qs + tests + u"/session-bus.conf"_qs,
                                 u"--"_qs,
                                 u"sh"_qs,
                                 tests + u"/with-private-system-bus.sh"_qs,
                                 QCoreApplication::applicationFilePath(),
                                 u"startUpUpdatesEachFamily:"_qs + QString::fromUtf8(QTest::currentDataTag())};
        child.start(u"unshare"_qs,
                    (::geteuid() == 0 ? QStringList{u"-n"_qs, u"-m"_qs} : QStringList{u"-r"_qs, u"-n"_qs, u"-m"_qs}) +
                        QStringList{u"--"_qs} + ownRun);
        QVERIFY(child.waitForFinished(120000));
        const QByteArray output = child.readAll();
        if (output.contains("unshare failed") || output.contains("unshare: "))
            QSKIP(qPrintable(u"no network namespace can be made here: "_qs + QString::fromLocal8Bit(output).trimmed()));
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, output.constData());
        return;
    }

    QVERIFY(makeNetwork());
    HostsFile hosts;
    QVERIFY2(hosts.make(), "/etc/hosts cannot be replaced in the mount namespace");
    ServiceOnBothFamilies service;
    QVERIFY(service.listen());
    for (const QString &change : changes)
        QVERIFY(ip(change));

    FakeStatusNotifierWatcher tray;
    QVERIFY2(tray.isRegistered(), "needs the private session bus of the namespace");
    VirtualScreen screen;
    QVERIFY(screen.start());
    QTemporaryDir state;
    QVERIFY(state.isValid());
    ProgramFolder folder;
    QVERIFY2(folder.make(u"home.example"_qs, service.url()), "the client program is not built");
    QProcess client;
    start(client, folder.program(), false,
          {{u"QT_QPA_PLATFORM"_qs, u"xcb"_qs},
           {u"DISPLAY"_qs, screen.display()},
           {u"XDG_STATE_HOME"_qs, state.path()},
           {u"SSL_CERT_FILE"_qs, service.certificate()}});
    QVERIFY(client.waitForStarted(10000));
    const auto showOutput = outputOnFailure(client);

    QTRY_COMPARE_WITH_TIMEOUT(tray.registeredItems().size(), 1, 20000);
    const QString item = tray.registeredItems().constFirst();
    const auto toolTip = [&item] {
        return toolTipOf(item);
    };
    const QString ownV4 = u"IPv4-Adresse: "_qs + ServiceV4.toString();
    const QString ownV6 = u"IPv6-Adresse: "_qs + StableV6.toString();
    QTRY_VERIFY2_WITH_TIMEOUT(toolTip().contains(u"auf dem neuesten Stand"_qs) &&
                                  (ipv6Line ? toolTip().contains(ownV4) && toolTip().contains(ownV6)
                                            : toolTip().contains(u"IP-Adresse: "_qs)),
                              qPrintable(toolTip()), 30000);
    // Nothing further comes of the start-up.
    QTest::qWait(1500);
    const QString shown = toolTip();
    QVERIFY2(!shown.contains(u"Fehler"_qs), qPrintable(shown));
    QVERIFY(iconDistance(item, UpdateStatus::State::UpToDate) < 1.0);
    if (ipv6Line)
        QVERIFY2(shown.contains(ownV6 + u" (stabil, v0)"_qs), qPrintable(shown));
    else
        QVERIFY2(!shown.contains(u"IPv6"_qs), qPrintable(shown));

    const QStringList v4Peers = peersOf(service.v4);
    const QStringList v6Peers = peersOf(service.v6);
    const QString peers = u"IPv4: "_qs + v4Peers.join(u' ') + u"; IPv6: "_qs + v6Peers.join(u' ');
    QVERIFY2(!v6Peers.contains(u"2001:db8:1::20"_qs), qPrintable(peers));
    for (const QString &peer : v4Peers)
        QCOMPARE(QHostAddress(peer).protocol(), QAbstractSocket::IPv4Protocol);
    if (ipv6Line) {
        // One update per family, each over its own; every IPv6 request, the address query too, from the stable
        // address.
        QVERIFY2(service.v4.count(u"/update.php"_qs) == 1 && service.v6.count(u"/update.php"_qs) == 1 &&
                     service.v6.count(u"/ip.php"_qs) == 1,
                 qPrintable(peers));
        for (const QString &peer : v6Peers)
            QCOMPARE(QHostAddress(peer), StableV6);
    } else {
        QVERIFY2(service.v4.count(u"/update.php"_qs) + service.v6.count(u"/update.php"_qs) == 1, qPrintable(peers));
        if (!ipv6Reachable)
            QVERIFY2(v6Peers.isEmpty(), qPrintable(peers));
    }

    // The history: an update line per line of the status, and no failure.
    QStringList updatedAddresses;
    const UpdateHistory history(state.filePath(u"brimora-client/history"_qs));
    for (const UpdateHistory::Entry &entry : history.entries()) {
        QVERIFY2(entry.kind != UpdateHistory::Kind::Failure && entry.kind != UpdateHistory::Kind::NoConnection,
                 qPrintable(entry.address + u' ' + entry.result));
        if (entry.kind == UpdateHistory::Kind::Update)
            updatedAddresses << entry.address;
    }
    updatedAddresses.sort();
    if (ipv6Line)
        QCOMPARE(updatedAddresses, QStringList({ServiceV4.toString(), StableV6.toString()}));
    else if (!ipv6Reachable)
        QCOMPARE(updatedAddresses, QStringList{ServiceV4.toString()});
    else
        QCOMPARE(updatedAddresses.size(), 1);

    const qint64 ms = msToEnd(client, SIGTERM);
    QVERIFY2(ms >= 0, "the program did not end");
    QCOMPARE(client.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestBothFamilies)
#include "tst_bothfamilies.moc"

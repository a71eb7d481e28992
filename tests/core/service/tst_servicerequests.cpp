#include "Failure.h"
#include "FakeService.h"
#include "ReplyText.h"
#include "ServiceAddress.h"
#include "ServiceCalls.h"
#include "ServiceFolder.h"
#include "ServiceRequests.h"
#include "SettingsLocation.h"
#include "TestFiles.h"
#include "Wildcard.h"

#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

using namespace brimora;
using namespace std::chrono_literals;
using Behaviour = FakeService::Behaviour;

Q_DECLARE_METATYPE(FakeService::Behaviour)

namespace {

enum Request { AddressQuery, UpdateRequest, LoginRequest };

const QString password = u"Geheim&Pass#1"_qs;

QString send(int request, const QString &user, const QString &pass, const QString &host) {
    switch (request) {
    case AddressQuery:
        return servicecalls::addressQuery();
    case UpdateRequest:
        return servicecalls::updateRequest(user, pass, host);
    default:
        return servicecalls::loginRequest(user, pass);
    }
}

// The answer of one request; underwayAtAnswer tells whether the client still counted a request as underway
// when it answered.
service::Answer answerOf(int request, const QString &user, const QString &pass, const QString &host,
                         std::chrono::milliseconds deadline, bool *underwayAtAnswer) {
    return servicecalls::answerOf(
        [&](service::ServiceClient &client, const QString &address, service::ServiceClient::Done done) {
            service::ServiceClient::Done noted = [&client, underwayAtAnswer,
                                                  done = std::move(done)](const service::Answer &answer) {
                *underwayAtAnswer = client.underway();
                done(answer);
            };
            switch (request) {
            case AddressQuery:
                client.addressQuery(address, std::move(noted));
                break;
            case UpdateRequest:
                client.updateRequest(address, user, pass, host, std::move(noted));
                break;
            default:
                client.loginRequest(address, user, pass, std::move(noted));
                break;
            }
        },
        deadline);
}

// The Dienstadresse as the program reads it for a step.
QString configuredAddress() {
    return configuredServiceAddress(settingsFilePath());
}

QString configuredBase() {
    return service::serviceBase(configuredAddress());
}

quint16 closedPort() {
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

} // namespace

class TestServiceRequests : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void requestLines_data();
    void requestLines();
    void repliesAreRead_data();
    void repliesAreRead();
    void failures_data();
    void failures();
    void trustedHttpsIsRead_data();
    void trustedHttpsIsRead();
    void serviceBase_data();
    void serviceBase();
    void namesAddressLiteral_data();
    void namesAddressLiteral();
    void unreadableSettingsNameNoService();
    void loopbackNeverUsesProxy();
    void otherHostsUseSystemProxy();
    void answersComeFromTheEventLoop_data();
    void answersComeFromTheEventLoop();
    void waitKeepsTimersTicking();
    void overlappingRequestsKeepUnderway();

private:
    std::unique_ptr<ServiceFolder> m_folder;
    FakeService *m_service = nullptr;
};

void TestServiceRequests::init() {
    m_folder = std::make_unique<ServiceFolder>();
    QVERIFY(m_folder->ready());
    m_service = &m_folder->service;
}

void TestServiceRequests::cleanup() {
    m_service = nullptr;
    m_folder.reset();
}

void TestServiceRequests::requestLines_data() {
    QTest::addColumn<int>("request");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("pass");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QByteArray>("target");

    QTest::newRow("address query has no query part")
        << int(AddressQuery) << u"max"_qs << password << u"home.example"_qs << QByteArray("/ip.php");
    QTest::newRow("update, plain values") << int(UpdateRequest) << u"max"_qs << u"abc123"_qs << u"home.example"_qs
                                          << QByteArray("/update.php?user=max&password=abc123&host=home.example");
    QTest::newRow("update, delimiters and umlaut")
        << int(UpdateRequest) << u"a b&c=d"_qs << u"p+q#r%s ä"_qs << u"h=1&x"_qs
        << QByteArray("/update.php?user=a%20b%26c%3Dd&password=p%2Bq%23r%25s%20%C3%A4&host=h%3D1%26x");
    QTest::newRow("update, empty password") << int(UpdateRequest) << u"max"_qs << QString() << u"home.example"_qs
                                            << QByteArray("/update.php?user=max&password=&host=home.example");
    QTest::newRow("update, sub-delimiters stay encoded")
        << int(UpdateRequest) << u"!*'()"_qs << u";:@$,/?"_qs << u"~h_o.s-t"_qs
        << QByteArray("/update.php?user=%21%2A%27%28%29&password=%3B%3A%40%24%2C%2F%3F&host=~h_o.s-t");
    QTest::newRow("update, outside Latin-1 as UTF-8")
        << int(UpdateRequest) << u"€"_qs << u"\U0001F600"_qs << u"x"_qs
        << QByteArray("/update.php?user=%E2%82%AC&password=%F0%9F%98%80&host=x");
    QTest::newRow("login, delimiters and umlaut")
        << int(LoginRequest) << u"ä ö"_qs << u"a+b#c%d=e&f"_qs << QString()
        << QByteArray("/userhosts.php?user=%C3%A4%20%C3%B6&password=a%2Bb%23c%25d%3De%26f");
    QTest::newRow("login, empty values") << int(LoginRequest) << QString() << QString() << QString()
                                         << QByteArray("/userhosts.php?user=&password=");
}

void TestServiceRequests::requestLines() {
    QFETCH(int, request);
    QFETCH(QString, user);
    QFETCH(QString, pass);
    QFETCH(QString, host);
    QFETCH(QByteArray, target);

    m_service->setReply(u"/ip.php"_qs, "203.0.113.7\n");
    m_service->setReply(u"/update.php"_qs, "OK\n");
    m_service->setReply(u"/userhosts.php"_qs, "Hosts\n-\nalpha\n");
    send(request, user, pass, host);

    const QList<RecordedRequest> requests = m_service->requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().requestLine, "GET " + target + " HTTP/1.1");
    QVERIFY(!requests.first().headerBlock.contains("Authorization"));
    QVERIFY(!requests.first().headerBlock.contains("Content-Length"));
    // Nothing compressed is read, so nothing compressed is asked for.
    QVERIFY(!requests.first().headerBlock.contains("Accept-Encoding"));
}

void TestServiceRequests::repliesAreRead_data() {
    QTest::addColumn<int>("request");
    QTest::addColumn<int>("status");
    QTest::addColumn<Behaviour>("behaviour");
    QTest::addColumn<int>("redirects");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("result");

    QTest::newRow("address, first line only") << int(AddressQuery) << 200 << Behaviour::Answer << 0
                                              << QByteArray("203.0.113.7\r\nmore\r\n") << u"203.0.113.7"_qs;
    QTest::newRow("address, blanks around it") << int(AddressQuery) << 200 << Behaviour::Answer << 0
                                               << QByteArray(" \t203.0.113.7 \nmore") << u"203.0.113.7"_qs;
    QTest::newRow("address, IPv6 as written")
        << int(AddressQuery) << 200 << Behaviour::Answer << 0 << QByteArray("2001:DB8:0::A\n") << u"2001:DB8:0::A"_qs;
    QTest::newRow("address, IPv6 with IPv4 end") << int(AddressQuery) << 200 << Behaviour::Answer << 0
                                                 << QByteArray("0000:0000:0000:0000:0000:ffff:198.51.100.255")
                                                 << u"0000:0000:0000:0000:0000:ffff:198.51.100.255"_qs;
    QTest::newRow("address, chunked") << int(AddressQuery) << 200 << Behaviour::Chunked << 0
                                      << QByteArray("2001:db8::1\n") << u"2001:db8::1"_qs;
    QTest::newRow("update, OK") << int(UpdateRequest) << 200 << Behaviour::Answer << 0 << QByteArray("OK") << u"OK"_qs;
    QTest::newRow("update, NOK") << int(UpdateRequest) << 200 << Behaviour::Answer << 0 << QByteArray("NOK")
                                 << u"NOK\n"_qs;
    QTest::newRow("update, status 201 with OK")
        << int(UpdateRequest) << 201 << Behaviour::Answer << 0 << QByteArray("Update OK\n") << u"OK"_qs;
    QTest::newRow("update, five redirects followed")
        << int(UpdateRequest) << 200 << Behaviour::Answer << 5 << QByteArray("OK") << u"OK"_qs;
    QTest::newRow("login, UTF-16 LE") << int(LoginRequest) << 200 << Behaviour::Answer << 0
                                      << QByteArray("\xFF\xFEH\0<\0b\0r\0>\0-\0", 14) << u"H<br>-\n"_qs;
    QTest::newRow("login, body of exactly 1 MiB")
        << int(LoginRequest) << 200 << Behaviour::Answer << 0 << QByteArray(service::MaxReplyBytes - 1, 'a') + '\n'
        << QString(service::MaxReplyBytes - 1, u'a') + u'\n';
}

void TestServiceRequests::repliesAreRead() {
    QFETCH(int, request);
    QFETCH(int, status);
    QFETCH(Behaviour, behaviour);
    QFETCH(int, redirects);
    QFETCH(QByteArray, body);
    QFETCH(QString, result);

    for (const QString &path : {u"/ip.php"_qs, u"/update.php"_qs, u"/userhosts.php"_qs}) {
        m_service->setReply(path, body, status);
        m_service->setBehaviour(path, behaviour);
        m_service->setRedirects(path, redirects);
    }
    QCOMPARE(send(request, u"max"_qs, password, u"home.example"_qs), result);
    // Qt at times sends a request of a redirect chain twice; count each step once.
    QSet<QByteArray> steps;
    for (const RecordedRequest &recorded : m_service->requests())
        steps.insert(recorded.requestLine);
    QCOMPARE(steps.size(), redirects + 1);
}

void TestServiceRequests::failures_data() {
    QTest::addColumn<int>("request");
    QTest::addColumn<QString>("serviceKind"); // plain, tls, refused or a Dienstadresse of its own
    QTest::addColumn<Behaviour>("behaviour");
    QTest::addColumn<int>("redirects");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message"); // %1 stands for the service address, * for any text

    const QByteArray ok("OK\n");
    QTest::newRow("connection refused")
        << int(UpdateRequest) << u"refused"_qs << Behaviour::Answer << 0 << ok
        << u"Fehler 7 beim Zugriff auf %1/update.php: Keine Verbindung zum Dienst möglich"_qs;
    QTest::newRow("hang hits the time-out")
        << int(UpdateRequest) << u"plain"_qs << Behaviour::Hang << 0 << ok
        << u"Fehler 28 beim Zugriff auf %1/update.php: Zeitüberschreitung: keine vollständige Antwort in der erlaubten "
           "Zeit"_qs;
    QTest::newRow("self-signed certificate")
        << int(UpdateRequest) << u"tls"_qs << Behaviour::Answer << 0 << ok
        << u"Fehler 60 beim Zugriff auf %1/update.php: Das Zertifikat des Dienstes ist nicht vertrauenswürdig"_qs;
    QTest::newRow("six redirects") << int(LoginRequest) << u"plain"_qs << Behaviour::Answer << 6 << ok
                                   << u"Maximale Anzahl von Umleitungen (5) überschritten"_qs;
    QTest::newRow("closed mid-reply")
        << int(UpdateRequest) << u"plain"_qs << Behaviour::CloseMidReply << 0 << QByteArray("OK and more text\n")
        << u"Fehler 18 beim Zugriff auf %1/update.php: Die Verbindung wurde vor dem Ende der Antwort geschlossen"_qs;
    QTest::newRow("chunked, closed before the last chunk")
        << int(UpdateRequest) << u"plain"_qs << Behaviour::TruncatedChunked << 0 << QByteArray("OK and more text\n")
        << u"Fehler 18 beim Zugriff auf %1/update.php: Die Verbindung wurde vor dem Ende der Antwort geschlossen"_qs;
    QTest::newRow("invalid UTF-8")
        << int(UpdateRequest) << u"plain"_qs << Behaviour::Answer << 0 << QByteArray("OK, M\xE4rz")
        << u"Keine Zuordnung für Unicode-Zeichen in der Multibyte-Zielcodeseite vorhanden"_qs;
    QTest::newRow("body over 1 MiB") << int(LoginRequest) << u"plain"_qs << Behaviour::Answer << 0
                                     << QByteArray(service::MaxReplyBytes + 1, 'a') << service::oversizedReplyMessage();
    QTest::newRow("endless body") << int(UpdateRequest) << u"plain"_qs << Behaviour::Stream << 0 << QByteArray()
                                  << service::oversizedReplyMessage();
    QTest::newRow("address query, empty body")
        << int(AddressQuery) << u"plain"_qs << Behaviour::Answer << 0 << QByteArray()
        << u"Die Antwort auf die Adressabfrage enthält keine Zeile"_qs;
    // A first line that is no address fails, quoting a bounded line of it.
    const QString noAddress = u"Die Antwort auf die Adressabfrage ist keine IP-Adresse: „%1“"_qs;
    QTest::newRow("address query, empty first line")
        << int(AddressQuery) << u"plain"_qs << Behaviour::Answer << 0 << QByteArray("\r\n203.0.113.7")
        << u"Die Antwort auf die Adressabfrage beginnt mit einer leeren Zeile statt mit einer IP-Adresse"_qs;
    QTest::newRow("address query, markup")
        << int(AddressQuery) << u"plain"_qs << Behaviour::Answer << 0 << QByteArray("<b>203.0.113.7</b>\n")
        << noAddress.arg(u"<b>203.0.113.7</b>"_qs);
    QTest::newRow("address query, address and more")
        << int(AddressQuery) << u"plain"_qs << Behaviour::Answer << 0 << QByteArray("203.0.113.7 OK\n")
        << noAddress.arg(u"203.0.113.7 OK"_qs);
    // An HTTP status is no shortened IPv4 address.
    QTest::newRow("address query, a number") << int(AddressQuery) << u"plain"_qs << Behaviour::Answer << 0
                                             << QByteArray("500\n") << noAddress.arg(u"500"_qs);
    QTest::newRow("address query, IPv6 with a zone")
        << int(AddressQuery) << u"plain"_qs << Behaviour::Answer << 0 << QByteArray("fe80::1%eth0\n")
        << noAddress.arg(u"fe80::1%eth0"_qs);
    QTest::newRow("address query, NUL") << int(AddressQuery) << u"plain"_qs << Behaviour::Answer << 0
                                        << QByteArray("203.0.113.7\0<b>\n", 16)
                                        << noAddress.arg(u"203.0.113.7\\u0000<b>"_qs);
    QTest::newRow("address query, a million characters")
        << int(AddressQuery) << u"plain"_qs << Behaviour::Answer << 0 << QByteArray(1'000'000, '7') + "\n"
        << noAddress.arg(QString(99, u'7') + u'…');
    QTest::newRow("http to another host")
        << int(UpdateRequest) << u"http://update.brimora.invalid"_qs << Behaviour::Answer << 0 << ok
        << u"Die Dienstadresse „http://update.brimora.invalid“ ist ungültig: erlaubt "
           "ist https://Host[:Port] (http:// nur für lokale Tests)."_qs;
}

void TestServiceRequests::failures() {
    QFETCH(int, request);
    QFETCH(QString, serviceKind);
    QFETCH(Behaviour, behaviour);
    QFETCH(int, redirects);
    QFETCH(QByteArray, body);
    QFETCH(QString, message);

    if (serviceKind == u"tls"_qs)
        QVERIFY(m_service->listen(true));
    QString address = m_service->baseUrl();
    if (serviceKind == u"refused"_qs)
        address = u"http://127.0.0.1:%1"_qs.arg(closedPort());
    else if (serviceKind != u"plain"_qs && serviceKind != u"tls"_qs)
        address = serviceKind;
    useServiceAddress(m_folder->dir.path(), address);
    const std::chrono::milliseconds deadline = behaviour == Behaviour::Hang ? 1s : 10s;
    for (const QString &path : {u"/ip.php"_qs, u"/update.php"_qs, u"/userhosts.php"_qs}) {
        m_service->setReply(path, body);
        m_service->setBehaviour(path, behaviour);
        m_service->setRedirects(path, redirects);
    }

    bool underwayAtAnswer = true;
    const service::Answer answer =
        answerOf(request, u"max"_qs, password, u"home.example"_qs, deadline, &underwayAtAnswer);
    const QString failure = answer.ok() ? u"(answer: %1)"_qs.arg(*answer.text) : answer.failure;
    const QString expected = message.contains(u"%1"_qs) ? message.arg(address) : message;
    // Checked before the failure is printed below.
    QVERIFY(!failure.contains(password));
    QVERIFY(!failure.contains(QString::fromLatin1(service::percentEncoded(password))));
    QVERIFY2(matchesWildcard(failure, expected), qPrintable(failure));
    QVERIFY(!underwayAtAnswer);
    // The client stops reading soon after the limit instead of taking the whole stream.
    QVERIFY(m_service->bytesStreamed() < FakeService::streamLength / 2);
}

void TestServiceRequests::trustedHttpsIsRead_data() {
    QTest::addColumn<QString>("trust");   // which standard variable names the test certificate, if any
    QTest::addColumn<QString>("message"); // empty: the answer is read

    QTest::newRow("certificate file") << u"SSL_CERT_FILE"_qs << QString();
    QTest::newRow("hashed certificate folder") << u"SSL_CERT_DIR"_qs << QString();
    // The system's store alone, read from its folder, knows nothing of the test certificate.
    QTest::newRow("system store") << QString()
                                  << u"Fehler 60 beim Zugriff auf %1/update.php: Das Zertifikat des Dienstes ist "
                                     "nicht vertrauenswürdig"_qs;
}

void TestServiceRequests::trustedHttpsIsRead() {
    QFETCH(QString, trust);
    QFETCH(QString, message);
    // Trusted as OpenSSL's tools trust: through the standard variables, with no switch in the program.
    const QByteArray fileBefore = qgetenv("SSL_CERT_FILE");
    const QByteArray folderBefore = qgetenv("SSL_CERT_DIR");
    const auto restore = qScopeGuard([&] {
        for (const auto &[name, value] :
             {std::pair{"SSL_CERT_FILE", fileBefore}, std::pair{"SSL_CERT_DIR", folderBefore}}) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    });
    qunsetenv("SSL_CERT_FILE");
    qunsetenv("SSL_CERT_DIR");
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    if (trust == u"SSL_CERT_FILE"_qs) {
        qputenv("SSL_CERT_FILE", QFile::encodeName(FakeService::certificatePath()));
    } else if (trust == u"SSL_CERT_DIR"_qs) {
        // A folder as OpenSSL reads it: each certificate under the hash of its subject.
        QProcess hash;
        hash.start(u"openssl"_qs,
                   {u"x509"_qs, u"-subject_hash"_qs, u"-noout"_qs, u"-in"_qs, FakeService::certificatePath()});
        QVERIFY2(hash.waitForFinished(10000) && hash.exitCode() == 0, "openssl x509 -subject_hash failed");
        const QString name = QString::fromLatin1(hash.readAllStandardOutput().trimmed()) + u".0"_qs;
        QVERIFY(QFile::copy(FakeService::certificatePath(), folder.filePath(name)));
        qputenv("SSL_CERT_DIR", QFile::encodeName(folder.path()));
    }

    QVERIFY(m_service->listen(true));
    QVERIFY(m_folder->writeSettings({}));
    m_service->setReply(u"/update.php"_qs, "Update OK\n");
    if (!message.isEmpty()) {
        const QString failure =
            failureOf([&] { servicecalls::updateRequest(u"max"_qs, password, u"home.example"_qs); });
        QVERIFY(!failure.contains(password));
        QCOMPARE(failure, message.arg(m_service->baseUrl()));
        return;
    }
    QCOMPARE(servicecalls::updateRequest(u"max"_qs, password, u"home.example"_qs), u"OK"_qs);
    QCOMPARE(m_service->requests().size(), 1);
    QVERIFY(
        m_service->requests().first().requestLine.startsWith("GET /update.php?user=max&password=Geheim%26Pass%231"));
}

void TestServiceRequests::serviceBase_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("base"); // empty: refused

    QTest::newRow("https host") << u"https://dienst.example"_qs << u"https://dienst.example"_qs;
    QTest::newRow("https with port") << u"https://dienst.example:8443"_qs << u"https://dienst.example:8443"_qs;
    QTest::newRow("trailing slash dropped") << u"https://dienst.example/"_qs << u"https://dienst.example"_qs;
    QTest::newRow("capitals") << u"HTTPS://Dienst.Example"_qs << u"https://dienst.example"_qs;
    QTest::newRow("http to 127.0.0.1") << u"http://127.0.0.1:8080"_qs << u"http://127.0.0.1:8080"_qs;
    QTest::newRow("http to 127.x") << u"http://127.1.2.3"_qs << u"http://127.1.2.3"_qs;
    QTest::newRow("http to ::1") << u"http://[::1]:8080"_qs << u"http://[::1]:8080"_qs;
    QTest::newRow("http to localhost") << u"http://LocalHost:1"_qs << u"http://localhost:1"_qs;
    QTest::newRow("http to a name") << u"http://update.brimora.invalid"_qs << QString();
    QTest::newRow("http to a private address") << u"http://10.0.0.1"_qs << QString();
    QTest::newRow("http to a name that looks local") << u"http://localhost.invalid"_qs << QString();
    QTest::newRow("http to 127 as a name part") << u"http://127.0.0.1.invalid"_qs << QString();
    QTest::newRow("path") << u"https://dienst.example/dyn"_qs << QString();
    QTest::newRow("query") << u"https://dienst.example?x=1"_qs << QString();
    QTest::newRow("fragment") << u"https://dienst.example#x"_qs << QString();
    QTest::newRow("other scheme") << u"ftp://dienst.example"_qs << QString();
    QTest::newRow("no scheme") << u"dienst.example"_qs << QString();
    QTest::newRow("no host") << u"https://"_qs << QString();
    QTest::newRow("bad port") << u"https://dienst.example:99999"_qs << QString();
    QTest::newRow("space") << u"https://dienst example"_qs << QString();
}

void TestServiceRequests::serviceBase() {
    QFETCH(QString, setting);
    QFETCH(QString, base);

    useServiceAddress(m_folder->dir.path(), setting);
    const QString failure = failureOf([&] { QCOMPARE(configuredBase(), base); });
    if (base.isEmpty()) {
        QCOMPARE(failure, u"Die Dienstadresse „%1“ ist ungültig: erlaubt ist https://Host[:Port] (http:// nur "
                          "für lokale Tests)."_qs.arg(setting));
    } else {
        QCOMPARE(failure, QString());
    }
}

// A service named by an address is reached over that address's family alone; a name may have both.
void TestServiceRequests::namesAddressLiteral_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<bool>("literal");
    QTest::newRow("name") << u"https://dienst.example"_qs << false;
    QTest::newRow("localhost") << u"http://localhost:8080"_qs << false;
    QTest::newRow("name with digits") << u"https://1und1.example"_qs << false;
    QTest::newRow("IPv4") << u"http://127.0.0.1:8080"_qs << true;
    QTest::newRow("IPv4, https") << u"https://192.0.2.1"_qs << true;
    QTest::newRow("IPv6") << u"https://[2001:db8::1]:8443"_qs << true;
    QTest::newRow("unreadable") << u"dienst.example"_qs << false;
}

void TestServiceRequests::namesAddressLiteral() {
    QFETCH(QString, setting);
    QFETCH(bool, literal);
    QCOMPARE(brimora::service::ServiceClient::namesAddressLiteral(setting), literal);
}

// A file that cannot be read may name another service than the default: no service at all is named then.
void TestServiceRequests::unreadableSettingsNameNoService() {
    QTemporaryDir empty;
    brimora::setStartPath(empty.path() + u"/Brimora"_qs);
    const QString fallback = configuredBase();
    QVERIFY(fallback.startsWith(u"https://"_qs));

    useServiceAddress(m_folder->dir.path(), QString());
    QCOMPARE(configuredBase(), fallback);

    QFile file(m_folder->settingsPath());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[Brimora]\nDienstadresse=http://127.0.0.1:1\nBenutzername=M\xE4x\n");
    file.close();
    QCOMPARE(configuredAddress(), QString());
}

void TestServiceRequests::loopbackNeverUsesProxy() {
    FakeService proxy;
    QVERIFY(proxy.listen());
    qputenv("http_proxy", proxy.baseUrl().toUtf8());
    const auto restore = qScopeGuard([] { qunsetenv("http_proxy"); });

    m_service->setReply(u"/update.php"_qs, "OK\n");
    QCOMPARE(servicecalls::updateRequest(u"max"_qs, password, u"home.example"_qs), u"OK"_qs);
    QCOMPARE(m_service->requests().size(), 1);
    QCOMPARE(proxy.requests().size(), 0);
}

void TestServiceRequests::otherHostsUseSystemProxy() {
    // The proxy is a fake on loopback, so nothing leaves this machine.
    FakeService proxy;
    QVERIFY(proxy.listen());
    qputenv("https_proxy", proxy.baseUrl().toUtf8());
    const auto restore = qScopeGuard([] { qunsetenv("https_proxy"); });
    useServiceAddress(m_folder->dir.path(), u"https://update.brimora.invalid"_qs);

    const QString failure = failureOf([] { servicecalls::updateRequest(u"max"_qs, password, u"home.example"_qs); });
    QVERIFY(!failure.contains(password));
    QCOMPARE(
        failure,
        u"Fehler 56 beim Zugriff auf https://update.brimora.invalid/update.php: Der Proxy lässt keine Verbindung zum "
        "Dienst zu (Antwort 404)"_qs);
    QCOMPARE(proxy.requests().size(), 1);
    QCOMPARE(proxy.requests().first().requestLine, QByteArray("CONNECT update.brimora.invalid:443 HTTP/1.1"));
}

// The answer never comes from inside the call, not even when the address is refused before anything is
// sent: the caller may still be setting up what the answer needs.
void TestServiceRequests::answersComeFromTheEventLoop_data() {
    QTest::addColumn<QString>("configured"); // empty: the service
    QTest::addColumn<QString>("result");     // the text, or the failure; * for any text

    QTest::newRow("answer of the service") << QString() << u"203.0.113.7"_qs;
    QTest::newRow("refused address") << u"http://update.brimora.invalid"_qs
                                     << u"Die Dienstadresse „http://update.brimora.invalid“ ist ungültig: erlaubt "
                                        "ist https://Host[:Port] (http:// nur für lokale Tests)."_qs;
    QTest::newRow("connection refused") << u"http://127.0.0.1:%1"_qs.arg(closedPort())
                                        << u"Fehler 7 beim Zugriff auf *"_qs;
}

void TestServiceRequests::answersComeFromTheEventLoop() {
    QFETCH(QString, configured);
    QFETCH(QString, result);
    m_service->setReply(u"/ip.php"_qs, "203.0.113.7\n");

    service::ServiceClient client(10s);
    std::optional<service::Answer> answer;
    client.addressQuery(configured.isEmpty() ? configuredAddress() : configured,
                        [&](const service::Answer &given) { answer = given; });
    QVERIFY(!answer);
    QVERIFY(client.underway());
    QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 10000);
    const QString got = answer->ok() ? *answer->text : answer->failure;
    QVERIFY2(matchesWildcard(got, result), qPrintable(got));
    QVERIFY(!client.underway());
}

void TestServiceRequests::waitKeepsTimersTicking() {
    m_service->setReply(u"/ip.php"_qs, "203.0.113.7\n");
    m_service->setDelay(u"/ip.php"_qs, 300ms);
    service::ServiceClient client(10s);
    int ticks = 0;
    bool underwayDuringTick = false;
    QTimer probe;
    probe.setInterval(10ms);
    connect(&probe, &QTimer::timeout, this, [&] {
        ++ticks;
        underwayDuringTick = underwayDuringTick || client.underway();
    });
    probe.start();

    QVERIFY(!client.underway());
    std::optional<service::Answer> answer;
    client.addressQuery(configuredAddress(), [&](const service::Answer &given) { answer = given; });
    QTRY_VERIFY_WITH_TIMEOUT(answer.has_value(), 10000);
    QCOMPARE(answer->text, std::optional(u"203.0.113.7"_qs));
    QVERIFY(ticks > 0);
    QVERIFY(underwayDuringTick);
    QVERIFY(!client.underway());
}

// Two requests of one client at once: each gets its own answer, and the client stays underway until the
// last has come.
void TestServiceRequests::overlappingRequestsKeepUnderway() {
    m_service->setReply(u"/update.php"_qs, "OK\n");
    m_service->setDelay(u"/update.php"_qs, 300ms);
    m_service->setReply(u"/ip.php"_qs, "203.0.113.7\n");
    service::ServiceClient client(10s);
    std::optional<service::Answer> update;
    std::optional<service::Answer> address;
    bool underwayAfterAddress = false;
    client.updateRequest(configuredAddress(), u"max"_qs, password, u"home.example"_qs,
                         [&](const service::Answer &given) { update = given; });
    client.addressQuery(configuredAddress(), [&](const service::Answer &given) {
        address = given;
        underwayAfterAddress = client.underway();
    });

    QTRY_VERIFY_WITH_TIMEOUT(address.has_value(), 10000);
    QCOMPARE(address->text, std::optional(u"203.0.113.7"_qs));
    QVERIFY(underwayAfterAddress);
    QTRY_VERIFY_WITH_TIMEOUT(update.has_value(), 10000);
    QCOMPARE(update->text, std::optional(u"OK"_qs));
    QVERIFY(!client.underway());
}

QTEST_GUILESS_MAIN(TestServiceRequests)
#include "tst_servicerequests.moc"

// A hostile or broken service against the requests: every answer below must end in a failure, soon
// after the deadline at the latest, and leave nothing running behind it.
#include "FakeService.h"
#include "ReplyText.h"
#include "ServiceAddress.h"
#include "ServiceFolder.h"
#include "ServiceRequests.h"
#include "Wildcard.h"

#include <QFile>
#include <QtTest>

#include <sys/resource.h>

#include <optional>

using namespace brimora;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Behaviour = FakeService::Behaviour;

// Lets QFETCH and addColumn carry the enum inside a QVariant. It has to stand at global scope,
// ahead of the first use as a column type.
Q_DECLARE_METATYPE(FakeService::Behaviour)

namespace {

// Holds & and #, so the plain and the percent-encoded form differ (& becomes %26, # becomes %23);
// the test looks for both forms in the failure text.
const QString password = u"Geheim&Pass#1"_s;
constexpr auto deadline = 2s;

// User plus system time of the whole process, all threads together. The fake services run in this
// process too, so their work counts as well; time spent waiting does not.
std::chrono::milliseconds cpuTime() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto time = [](const timeval &t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    return std::chrono::duration_cast<std::chrono::milliseconds>(time(usage.ru_utime) + time(usage.ru_stime));
}

// The headers passed in must each end in CR LF, since the last CR LF added here is the empty line
// that ends the head. The body is appended by the caller.
QByteArray head(const QByteArray &headers) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n" + headers + "\r\n";
}

// Content-Length: 0 makes the answer complete, so a failure can only come from the target and not
// from a missing body.
QByteArray redirectTo(const QByteArray &location) {
    return "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n";
}

// "OK OK OK OK\nalpha.example\nbeta.example\n", gzip-compressed: read as a success when taken whole.
QByteArray gzipped() {
    return QByteArray::fromHex(
        "1f8b0800000000000203f3f756f08722aec49c828c44bdd48ac4dc829c54aea4d412040700666debce27000000");
}

// 16 MiB of zeros in the zlib form that "Content-Encoding: deflate" names: 16 KiB on the wire.
QByteArray deflateBomb() {
    // qCompress puts four bytes with the unpacked length before the zlib stream; mid(4) cuts them
    // off, as HTTP does not know them.
    return qCompress(QByteArray(16 * 1024 * 1024, '\0'), 9).mid(4);
}

} // namespace

class TestHostileService : public QObject {
    Q_OBJECT

private slots:
    void hostileAnswerFails_data();
    void hostileAnswerFails();
};

// Raw rows give the exact bytes of an answer and Trickle the text to be dripped; the other
// behaviours produce their own stream, so their answer stays empty.
void TestHostileService::hostileAnswerFails_data() {
    QTest::addColumn<Behaviour>("behaviour");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QByteArray>("answer"); // %BYSTANDER% stands for the bystander's address
    QTest::addColumn<QString>("message");   // %1 stands for the request address, * for any text

    const QString headerTooLarge = u"Fehler 8 beim Zugriff auf %1: Der Kopf der Antwort ist größer als 64 KiB"_s;
    // Whole, halved and corrupt data share this message: the refusal must not depend on whether
    // the data could have been unpacked.
    const QString encoded =
        u"Fehler 61 beim Zugriff auf %1: Die Antwort ist komprimiert oder umcodiert und wird nicht gelesen"_s;
    const QString unclearLength =
        u"Fehler 8 beim Zugriff auf %1: Die Antwort nennt keine eindeutige Länge (Content-Length)"_s;
    // Taken from the code under test rather than spelled out, so it may lack the %1 of the other
    // messages; the test allows for that.
    const QString oversized = service::oversizedReplyMessage();
    const QString timedOut =
        u"Fehler 28 beim Zugriff auf %1: Zeitüberschreitung: keine vollständige Antwort in der erlaubten Zeit"_s;

    QTest::newRow("endless header line") << Behaviour::EndlessHeaderLine << false << QByteArray() << headerTooLarge;
    QTest::newRow("endless header lines") << Behaviour::EndlessHeaders << false << QByteArray() << headerTooLarge;
    QTest::newRow("endless 100 Continue") << Behaviour::EndlessInterim << false << QByteArray() << headerTooLarge;
    // Already the first two bytes read as a success, so a partial body handed on at the deadline
    // would show up as a missing failure.
    QTest::newRow("trickle") << Behaviour::Trickle << false << QByteArray("OK\n").repeated(30) << timedOut;
    QTest::newRow("trickle over TLS") << Behaviour::Trickle << true << QByteArray("OK\n").repeated(30) << timedOut;
    // These two expect the size message, not the timeout: the limit has to end them before the
    // deadline does.
    QTest::newRow("one-byte chunks") << Behaviour::OneByteChunks << false << QByteArray() << oversized;
    QTest::newRow("endless chunk extension") << Behaviour::EndlessChunkExtension << false << QByteArray() << oversized;

    // Announces 45 bytes and sends 22 of them (45 / 2, rounded down).
    QTest::newRow("gzip, cut off halfway")
        << Behaviour::Raw << false
        << head("Content-Encoding: gzip\r\nContent-Length: " + QByteArray::number(gzipped().size()) + "\r\n") +
               gzipped().left(gzipped().size() / 2)
        << encoded;
    // The counterpart to the cut-off row: a client that unpacked this one would report a success.
    QTest::newRow("gzip, whole") << Behaviour::Raw << false
                                 << head("Content-Encoding: gzip\r\nContent-Length: " +
                                         QByteArray::number(gzipped().size()) + "\r\n") +
                                        gzipped()
                                 << encoded;
    // The length is right, two bytes and ten characters, so only the coding is left as the cause.
    QTest::newRow("gzip, corrupt") << Behaviour::Raw << false
                                   << head("Content-Encoding: gzip\r\nContent-Length: 12\r\n") + "\x1f\x8bnot gzip!!"
                                   << encoded;
    const QByteArray bomb = deflateBomb();
    QTest::newRow("deflate bomb")
        << Behaviour::Raw << false
        << head("Content-Encoding: deflate\r\nContent-Length: " + QByteArray::number(bomb.size()) + "\r\n") + bomb
        << encoded;
    // 2d is 45 in hex, the size of gzipped(); it must change along with those bytes, or the chunk
    // framing breaks and the row tests something else.
    QTest::newRow("gzip as transfer coding")
        << Behaviour::Raw << false
        << head("Transfer-Encoding: gzip, chunked\r\n") + "2d\r\n" + gzipped() + "\r\n0\r\n\r\n"
        << encoded;

    // The bodies of the length rows begin with OK and the connection closes early, so a client
    // that guessed a length, or read until the close, would see a success.
    QTest::newRow("length 0x50, early close")
        << Behaviour::Raw << false << head("Content-Length: 0x50\r\n") + "OK and then nothing" << unclearLength;
    // The first length fits the body exactly. Taking it and ignoring the second would give a
    // complete "OK".
    QTest::newRow("length twice, early close")
        << Behaviour::Raw << false << head("Content-Length: 2\r\nContent-Length: 80\r\n") + "OK" << unclearLength;
    QTest::newRow("length as a list, early close")
        << Behaviour::Raw << false << head("Content-Length: 80, 80\r\n") + "OK and then nothing" << unclearLength;
    // More than 64 bits can hold. It counts as too large rather than as unclear, because the
    // number itself is well formed.
    QTest::newRow("length overflowing, early close")
        << Behaviour::Raw << false << head("Content-Length: 99999999999999999999999\r\n") + "OK and then nothing"
        << oversized;
    QTest::newRow("length negative, early close")
        << Behaviour::Raw << false << head("Content-Length: -1\r\n") + "OK and then nothing"
        << u"Fehler 8 beim Zugriff auf %1: Invalid Content-Length: value"_s;

    // Names under .invalid never resolve, and the proxy set in the test would catch the hop if it
    // went out. The expected text names only scheme and host, without the path and query of the
    // target.
    QTest::newRow("redirect to plain http on another host")
        << Behaviour::Raw << false << redirectTo("http://example.invalid/update.php?user=max")
        << u"Fehler 1 beim Zugriff auf %1: Umleitung nach http://example.invalid abgelehnt: http:// nur zu diesem "
           "Rechner"_s;
    // Plain http to this machine is otherwise allowed, as the message above says, so only the step
    // down from https can be the reason here.
    QTest::newRow("redirect from https to http on this machine")
        << Behaviour::Raw << true << redirectTo("%BYSTANDER%/update.php?user=max")
        << u"Fehler 1 beim Zugriff auf %1: Umleitung nach %BYSTANDER% abgelehnt: nach https:// wird nicht zu http:// "
           "gewechselt"_s;
    // A switch of protocols is never asked for: whatever follows it is no answer of the service's.
    const QString switched =
        u"Fehler 8 beim Zugriff auf %1: Die Antwort wechselt das Protokoll (101), ohne dass danach gefragt wurde"_s;
    QTest::newRow("101, then OK") << Behaviour::Raw << false
                                  << QByteArray("HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\n"
                                                "Upgrade: websocket\r\n\r\nOK\n")
                                  << switched;
    // If 101 were skipped like an interim 100, the complete 200 behind it would be read as a
    // success.
    QTest::newRow("101 without a reason, then a whole answer")
        << Behaviour::Raw << false << QByteArray("HTTP/1.1 101\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nOK\n")
        << switched;
    QTest::newRow("redirect to a file") << Behaviour::Raw << false << redirectTo("file:///etc/passwd")
                                        << u"Fehler 1 beim Zugriff auf %1: Umleitung abgelehnt: das Ziel ist keine "
                                           "https://-Adresse"_s;
}

// Sends one update request to a service that misbehaves as the row says, then checks the failure
// text, that the password stays out of it, that the other service was not contacted, and that
// connections and work end with the request.
void TestHostileService::hostileAnswerFails() {
    QFETCH(Behaviour, behaviour);
    QFETCH(bool, tls);
    QFETCH(QByteArray, answer);
    QFETCH(QString, message);

    // A plain service on this machine that nothing may reach: the target of a refused redirect and the
    // proxy for plain http, through which a refused hop would otherwise go out.
    FakeService bystander;
    QVERIFY(bystander.listen());
    const QByteArray proxyBefore = qgetenv("http_proxy");
    const QByteArray trustBefore = qgetenv("SSL_CERT_FILE");
    qputenv("http_proxy", bystander.baseUrl().toUtf8());
    qputenv("SSL_CERT_FILE", QFile::encodeName(FakeService::certificatePath()));
    // Also runs when a failed check returns early. Being declared after bystander and before
    // client, it acts once the client is gone and while the proxy address still belongs to a
    // listening service.
    const auto restore = qScopeGuard([&] {
        qputenv("http_proxy", proxyBefore);
        qputenv("SSL_CERT_FILE", trustBefore);
    });

    ServiceFolder folder;
    QVERIFY(folder.ready());
    FakeService &service = folder.service;
    if (tls) {
        QVERIFY(service.listen(true));
        QVERIFY(folder.writeSettings({}));
    }
    service.setTrickleInterval(100ms);
    // Addresses are known only now, so the table carries placeholders; the same replacement is
    // made in the expected message below.
    answer.replace("%BYSTANDER%", bystander.baseUrl().toUtf8());
    service.setReply(u"/update.php"_s, answer);
    service.setBehaviour(u"/update.php"_s, behaviour);

    // The client lives on after the request, as the program's does.
    service::ServiceClient client(deadline);
    std::optional<service::Answer> outcome;
    client.updateRequest(configuredServiceAddress(folder.settingsPath()), u"max"_s, password, u"home.example"_s,
                         [&](const service::Answer &given) { outcome = given; });
    // A hang guard, not a timing: the deadline ends every request.
    QTRY_VERIFY_WITH_TIMEOUT(outcome.has_value(), 20000);
    // An accepted answer becomes a text that no expected message matches, so the comparison below
    // fails and prints it.
    const QString failure = outcome->ok() ? u"(no failure)"_s : outcome->failure;

    message.replace(u"%BYSTANDER%"_s, bystander.baseUrl());
    // QString::arg warns when there is no %1 to fill, hence the check for messages without an
    // address.
    const QString expected = message.contains(u"%1"_s) ? message.arg(service.baseUrl() + u"/update.php"_s) : message;
    // Checked before the failure is printed below.
    QVERIFY(!failure.contains(password));
    QVERIFY(!failure.contains(QString::fromLatin1(service::percentEncoded(password))));
    QVERIFY2(matchesWildcard(failure, expected), qPrintable(failure));
    QVERIFY(!client.underway());
    // An endless answer must be cut off by the client: had it read on to the end, the count would
    // reach the full stream length.
    QVERIFY2(service.bytesStreamed() < FakeService::streamLength / 2,
             qPrintable(QString::number(service.bytesStreamed())));
    QCOMPARE(bystander.requests().size(), 0);
    QTRY_COMPARE(service.openConnections(), 0);

    // Nothing of the request goes on working after it ended.
    const auto before = cpuTime();
    QTest::qWait(1000);
    const auto spent = cpuTime() - before;
    QVERIFY2(spent < 250ms, qPrintable(QString::number(spent.count())));
}

QTEST_GUILESS_MAIN(TestHostileService)
#include "tst_hostileservice.moc"

/*
 * Answers the demo service's requests from fixed data alone, so the same request from the same
 * caller gets the same answer each time. demoReply() picks the text by path, and the responders,
 * the log line and takenUpdate() share its reply functions, so what is sent, logged and published
 * agrees. No update is remembered here: the caller learns of one from takenUpdate() and stores the
 * address itself.
 */
#include "DemoAccount.h"

#include <QUrl>
#include <QUrlQuery>

namespace brimora::demo {

namespace {

const QString ipPath = QStringLiteral("/ip.php");
const QString updatePath = QStringLiteral("/update.php");
const QString loginPath = QStringLiteral("/userhosts.php");

// A target without "?" gives an empty query; every value looked up in it is then empty, and the
// account check fails.
QUrlQuery queryOf(const QByteArray &target) {
    const qsizetype question = target.indexOf('?');
    return question < 0 ? QUrlQuery() : QUrlQuery(QString::fromLatin1(target.mid(question + 1)));
}

// Percent escapes are decoded before any comparison: "user=d%65mo" yields "demo". A missing key
// yields an empty string.
QString valueOf(const QUrlQuery &query, const QString &key) {
    return query.queryItemValue(key, QUrl::FullyDecoded);
}

bool isDemoAccount(const QUrlQuery &query) {
    return valueOf(query, QStringLiteral("user")) == demoUser &&
           valueOf(query, QStringLiteral("password")) == demoPassword;
}

QByteArray loginReply(const QUrlQuery &query) {
    // Too short to count as a host list: the client says that no host names were found.
    if (!isDemoAccount(query))
        return "ERR";
    // The client skips the first two lines of the list.
    return "Konto " + demoUser.toUtf8() + "<br>Hostnamen:<br>" + demoHostNames().join(u"<br>").toUtf8();
}

QByteArray updateReply(const QUrlQuery &query) {
    // Neither text holds "OK", which the client would read as success.
    if (!isDemoAccount(query))
        return "Fehler: Benutzername oder Passwort falsch";
    // Exact match, case included: "HOME.demo.example" is refused.
    if (!demoHostNames().contains(valueOf(query, QStringLiteral("host"))))
        return "Fehler: Hostname nicht im Konto";
    return "OK";
}

} // namespace

QStringList demoHostNames() {
    return {QStringLiteral("home.demo.example"), QStringLiteral("office.demo.example"),
            QStringLiteral("nas.demo.example")};
}

QString demoZone() {
    return QStringLiteral("demo.example");
}

std::optional<QString> takenUpdate(const RecordedRequest &request) {
    if (QString::fromUtf8(request.path()) != updatePath)
        return std::nullopt;
    const QUrlQuery query = queryOf(request.target());
    // Asks the reply itself instead of repeating its checks, so a host counts as taken exactly
    // when the client is told "OK".
    if (updateReply(query) != "OK")
        return std::nullopt;
    return valueOf(query, QStringLiteral("host"));
}

std::optional<FakeService::Reply> demoReply(const RecordedRequest &request) {
    const QString path = QString::fromUtf8(request.path());
    const QUrlQuery query = queryOf(request.target());
    if (path == ipPath)
        return FakeService::Reply{request.peer.toString().toUtf8()};
    if (path == loginPath)
        return FakeService::Reply{loginReply(query)};
    if (path == updatePath)
        return FakeService::Reply{updateReply(query)};
    return std::nullopt;
}

void serveDemoAccount(FakeService &service) {
    // Dereferencing is sound only because demoReply() has a branch for each of these three paths;
    // a path added here needs one there too.
    for (const QString &path : {ipPath, loginPath, updatePath})
        service.setResponder(path, [](const RecordedRequest &request) { return *demoReply(request); });
}

QByteArray maskedTarget(const QByteArray &target) {
    const qsizetype question = target.indexOf('?');
    if (question < 0)
        return target;
    QList<QByteArray> items = target.mid(question + 1).split('&');
    for (QByteArray &item : items) {
        // The "=" keeps longer names such as "passwordHint=x" untouched. Other items and their
        // order stay as sent.
        if (item.startsWith("password=") || item == "password")
            item = "password=***";
    }
    return target.left(question + 1) + items.join('&');
}

QByteArray logLine(const RecordedRequest &request) {
    const QByteArray method = request.requestLine.left(request.requestLine.indexOf(' '));
    // Works the answer out anew rather than taking the one sent; both agree because demoReply()
    // depends on the request alone.
    const std::optional<FakeService::Reply> reply = demoReply(request);
    QByteArray answer = "404";
    if (reply) {
        answer = reply->body;
        const qsizetype lineEnd = answer.indexOf('\n');
        if (lineEnd >= 0)
            answer.truncate(lineEnd);
    }
    return method + ' ' + maskedTarget(request.target()) + " -> " + answer;
}

} // namespace brimora::demo

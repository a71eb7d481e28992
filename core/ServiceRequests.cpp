#include "ServiceRequests.h"

#include "Failure.h"
#include "RequestActivity.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QUrl>

#include <memory>

namespace brimora::service {

namespace {

constexpr int maxRedirects = 5;

std::chrono::milliseconds &transferTimeout() {
    static std::chrono::milliseconds timeout = std::chrono::seconds(60);
    return timeout;
}

class UnderwayGuard {
public:
    UnderwayGuard() { RequestActivity::instance().requestStarted(); }
    ~UnderwayGuard() { RequestActivity::instance().requestEnded(); }
    UnderwayGuard(const UnderwayGuard &) = delete;
    UnderwayGuard &operator=(const UnderwayGuard &) = delete;
};

class LoopbackBypassProxyFactory : public QNetworkProxyFactory {
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &query) override {
        if (isLoopbackHost(query.peerHostName()))
            return {QNetworkProxy(QNetworkProxy::NoProxy)};
        return QNetworkProxyFactory::systemProxyForQuery(query);
    }
};

// Errors Qt derives from the status code of a reply that did arrive; such a reply is read like any other.
bool isStatusError(QNetworkReply::NetworkError error) {
    const int code = error;
    return (code >= QNetworkReply::ContentAccessDenied && code <= QNetworkReply::UnknownContentError) ||
           (code >= QNetworkReply::InternalServerError && code <= QNetworkReply::UnknownServerError) ||
           error == QNetworkReply::ProtocolInvalidOperationError ||
           error == QNetworkReply::ProxyAuthenticationRequiredError;
}

// Sends one GET below the service base and returns the body of the final response, whatever its status.
QByteArray get(const QString &path, const QByteArray &query) {
    RequestActivity &activity = RequestActivity::instance();
    if (activity.cancelled())
        throw Cancelled();
    const QString address = serviceBase() + path;
    QByteArray encoded = address.toUtf8();
    if (!query.isEmpty())
        encoded += '?' + query;
    const QUrl url = QUrl::fromEncoded(encoded, QUrl::StrictMode);

    QNetworkRequest request(url);
    request.setMaximumRedirectsAllowed(maxRedirects);
    request.setTransferTimeout(static_cast<int>(transferTimeout().count()));

    QNetworkAccessManager manager;
    manager.setProxyFactory(new LoopbackBypassProxyFactory);
    const std::unique_ptr<QNetworkReply> reply(manager.get(request));

    QByteArray body;
    bool oversized = false;
    QObject::connect(reply.get(), &QIODevice::readyRead, reply.get(), [&] {
        if (oversized)
            return;
        body += reply->readAll();
        if (body.size() > maxReplyBytes) {
            oversized = true;
            reply->abort();
        }
    });
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&activity, &RequestActivity::cancelling, &loop, &QEventLoop::quit);
    {
        const UnderwayGuard guard;
        // User input is let through so that a window can still be closed; the application holds back the
        // rest while a request waits.
        if (!reply->isFinished())
            loop.exec();
    }
    if (activity.cancelled() || !reply->isFinished()) {
        reply->abort();
        throw Cancelled();
    }

    if (reply->isOpen())
        body += reply->readAll();
    if (oversized || body.size() > maxReplyBytes)
        throw Failure(oversizedReplyMessage());
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::TooManyRedirectsError)
        throw Failure(QStringLiteral("Maximale Anzahl von Umleitungen (%1) überschritten").arg(maxRedirects));
    if (error == QNetworkReply::NoError || error == QNetworkReply::RemoteHostClosedError) {
        // Qt at times takes a connection closed mid-body for the end of the body; a declared length tells.
        // Qt drops Content-Length from replies it decompresses, so when present it counts the bytes we got.
        // After a redirect race Qt may merge the headers of two responses ("0, 2"): then nothing is known.
        bool known = false;
        const qint64 declared = reply->rawHeader("Content-Length").trimmed().toLongLong(&known);
        if (known && !reply->hasRawHeader("Content-Encoding") && declared != body.size()) {
            throw Failure(QStringLiteral("Fehler %1 beim Zugriff auf %2: %3")
                              .arg(QString::number(int(QNetworkReply::RemoteHostClosedError)), address,
                                   QStringLiteral("Die Verbindung wurde vor dem Ende der Antwort geschlossen")));
        }
    }
    const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    if (error != QNetworkReply::NoError && !(answered && isStatusError(error))) {
        throw Failure(QStringLiteral("Fehler %1 beim Zugriff auf %2: %3")
                          .arg(QString::number(int(error)), address, withoutQueries(reply->errorString(), url)));
    }
    return body;
}

} // namespace

QString withoutQueries(QString description, const QUrl &url) {
    const QString address = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
    for (const QString &form : {url.toString(QUrl::FullyEncoded), url.toString(), url.toDisplayString()})
        description.replace(form, address);
    for (const QString &query : {url.query(QUrl::FullyEncoded), url.query(), url.query(QUrl::FullyDecoded)}) {
        if (!query.isEmpty())
            description.replace(query, QString());
    }
    // Any other address quoted, such as a redirect target, loses its query as well.
    static const QRegularExpression anyUrlQuery(QStringLiteral(R"((\b[A-Za-z][A-Za-z0-9+.-]*://[^\s?#]*)\?\S*)"));
    description.replace(anyUrlQuery, QStringLiteral("\\1"));
    return description;
}

QString addressQuery() {
    const std::optional<QString> address = firstLine(replyText(get(QStringLiteral("/ip.php"), {})));
    if (!address)
        throw Failure(QStringLiteral("Die Antwort auf die Adressabfrage enthält keine Zeile"));
    return *address;
}

QString updateRequest(const QString &user, const QString &password, const QString &host) {
    const QByteArray query =
        "user=" + percentEncoded(user) + "&password=" + percentEncoded(password) + "&host=" + percentEncoded(host);
    return updateResultOf(replyText(get(QStringLiteral("/update.php"), query)));
}

QString loginRequest(const QString &user, const QString &password) {
    const QByteArray query = "user=" + percentEncoded(user) + "&password=" + percentEncoded(password);
    return replyText(get(QStringLiteral("/userhosts.php"), query));
}

bool requestUnderway() {
    return RequestActivity::instance().underway();
}

void cancelRequests() {
    RequestActivity::instance().cancel();
}

bool requestsCancelled() {
    return RequestActivity::instance().cancelled();
}

void resetCancellation() {
    RequestActivity::instance().resetCancellation();
}

void setTransferTimeout(std::chrono::milliseconds timeout) {
    transferTimeout() = timeout;
}

} // namespace brimora::service

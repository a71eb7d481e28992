/*
 * Sends GET requests to the service, waits for each one and turns the outcome into reply text or
 * an exception. The request functions build an encoded query and go through get(), which marks the
 * request as underway while it waits and throws Cancelled when the program is ending or the wait
 * was interrupted. RequestActivity holds the shared state; its cancel flag is read before and
 * after the transfer and blocks requests until resetCancellation(). Error texts pass through
 * withoutQueries(), because the query can carry the password.
 */
#include "ServiceRequests.h"

#include "Failure.h"
#include "HttpGet.h"
#include "RequestActivity.h"

#include <QRegularExpression>
#include <QUrl>

namespace brimora::service {

namespace {

constexpr int MaxRedirects = 5;
constexpr qsizetype MaxHeaderBytes = 64 * 1024;

// Holds the timeout that get() reads when it sends; setTransferTimeout() writes through the
// returned reference.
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

// Sends one GET below the service base and returns the body of the final response, whatever its status.
QByteArray get(const QString &path, const QByteArray &query) {
    RequestActivity &activity = RequestActivity::instance();
    if (activity.cancelled())
        throw Cancelled();
    const QString address = serviceBase() + path;
    // The query arrives already percent-encoded, so the bytes are joined as they are; encoding
    // again would turn %26 into %2526.
    QByteArray encoded = address.toUtf8();
    if (!query.isEmpty())
        encoded += '?' + query;
    const QUrl url = QUrl::fromEncoded(encoded, QUrl::StrictMode);

    http::Outcome outcome;
    {
        // The inner scope ends the underway mark before the outcome is judged, and also when
        // http::get() throws.
        const UnderwayGuard guard;
        outcome = http::get(encoded, {transferTimeout(), MaxReplyBytes, MaxHeaderBytes, MaxRedirects});
    }
    // A cancel during the wait wins over the outcome, even over a complete body.
    if (activity.cancelled())
        throw Cancelled();
    switch (outcome.kind) {
    case http::Outcome::Kind::Body:
        return outcome.body;
    case http::Outcome::Kind::Oversized:
        throw Failure(oversizedReplyMessage());
    case http::Outcome::Kind::TooManyRedirects:
        throw Failure(QStringLiteral("Maximale Anzahl von Umleitungen (%1) überschritten").arg(MaxRedirects));
    case http::Outcome::Kind::Interrupted:
        throw Cancelled();
    case http::Outcome::Kind::Failed:
        break;
    }
    // arg() with three strings fills its places in one pass, so a %20 in the description is not
    // taken for a place marker.
    throw Failure(QStringLiteral("Fehler %1 beim Zugriff auf %2: %3")
                      .arg(QString::number(outcome.code), address, withoutQueries(outcome.description, url)));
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
    // The flag is set before the transfers are interrupted, so a get() that wakes up finds it and
    // throws Cancelled whatever outcome it was given.
    RequestActivity::instance().cancel();
    // Every transfer waiting now ends at once; later ones never start.
    http::interruptAll();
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

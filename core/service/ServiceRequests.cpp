/*
 * Sends the requests of the update service over HTTP and turns each outcome into one Answer with a
 * text or a German failure message. The public request methods choose path, query and a reader for
 * the body; send() works out the base address, starts the transfer and enters it in m_waiting.
 * When it finishes, answerOf() judges the outcome and runs the reader on a successful body, and
 * answer() hands the result to the caller's callback. An id that has left m_waiting is answered no
 * more, which is how abort() silences what is still on its way.
 */
#include "ServiceRequests.h"

#include "Excerpt.h"
#include "Failure.h"
#include "ReplyText.h"
#include "ServiceAddress.h"

#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace brimora::service {

namespace {

// Both the limit given to the transfer and the number quoted in the failure message, so the two
// agree.
constexpr int MaxRedirects = 5;
constexpr qsizetype MaxHeaderBytes = 64 * 1024;

const QString CheckServiceAddress = QStringLiteral("Bitte die Dienstadresse in Settings.cfg prüfen.");

// Without a text ok() is false. reached stays false as well until reachedAnswer() sets it, so a
// bare failure() means the service was not reached.
Answer failure(const QString &message, const QString &advice = QString()) {
    return {std::nullopt, message, advice};
}

// The user's next step after a transport failure.
QString adviceFor(http::Outcome::Cause cause) {
    switch (cause) {
    case http::Outcome::Cause::Network:
    case http::Outcome::Cause::Timeout:
        return QStringLiteral("Bitte die Internetverbindung prüfen; ist sie in Ordnung, später erneut versuchen.");
    case http::Outcome::Cause::NameLookup:
        return QStringLiteral("Bitte die Internetverbindung und die Dienstadresse in Settings.cfg prüfen.");
    case http::Outcome::Cause::Tls:
        return QStringLiteral("Bitte die Dienstadresse in Settings.cfg sowie Datum und Uhrzeit des Rechners prüfen.");
    case http::Outcome::Cause::TrustStore:
        return QStringLiteral("Bitte die Zertifikate des Systems prüfen (Paket ca-certificates).");
    case http::Outcome::Cause::Proxy:
        return QStringLiteral("Bitte die Proxy-Einstellungen prüfen (http_proxy, https_proxy).");
    case http::Outcome::Cause::Other:
        break;
    }
    return {};
}

// The user's next step after an answer that is not a success (2xx).
QString adviceForStatus(int status) {
    // 408 and 429 are client errors by number but pass with time like the 5xx ones, so they get
    // the advice to wait.
    if (status >= 500 || status == 408 || status == 429)
        return QStringLiteral("Bitte später erneut versuchen; bleibt der Fehler, die Dienstadresse in Settings.cfg "
                              "prüfen.");
    if (status == 401 || status == 403)
        return QStringLiteral("Bitte Benutzername und Passwort in den Einstellungen prüfen; stimmen sie, die "
                              "Dienstadresse in Settings.cfg prüfen.");
    return CheckServiceAddress;
}

Answer reachedAnswer(Answer answer) {
    answer.reached = true;
    return answer;
}

// address comes without the query and may be quoted in messages. encoded carries the query,
// password included, and may reach a message only by way of withoutQueries().
Answer answerOf(const http::Outcome &outcome, const QString &address, const QByteArray &encoded,
                const std::function<Answer(const QByteArray &)> &read) {
    switch (outcome.kind) {
    case http::Outcome::Kind::Body:
        // An error page may say "OK" too: only a success status lets the body count.
        if (outcome.status < 200 || outcome.status > 299)
            return reachedAnswer(
                failure(QStringLiteral("Der Dienst meldet HTTP-Status %1 beim Zugriff auf %2 statt eines Ergebnisses")
                            .arg(QString::number(outcome.status), excerpt(address)),
                        adviceForStatus(outcome.status)));
        // A reader may throw Failure on a body it cannot use. It is caught here because an
        // exception must not leave a slot called by Qt.
        try {
            return reachedAnswer(read(outcome.body));
        } catch (const Failure &readFailure) {
            return reachedAnswer(failure(readFailure.message()));
        }
    case http::Outcome::Kind::Oversized:
        // The same wording replyText() and addressIn() use, so the user reads one message
        // whichever check meets the limit first.
        return reachedAnswer(failure(oversizedReplyMessage(), CheckServiceAddress));
    case http::Outcome::Kind::TooManyRedirects:
        return reachedAnswer(
            failure(QStringLiteral("Maximale Anzahl von Umleitungen (%1) überschritten").arg(MaxRedirects),
                    CheckServiceAddress));
    // The one kind that leaves the switch: no usable answer came, so reached stays false below.
    case http::Outcome::Kind::Failed:
        break;
    }
    // Parsed for a failure alone: an answer needs none of it.
    const QUrl url = QUrl::fromEncoded(encoded, QUrl::StrictMode);
    return failure(QStringLiteral("Fehler %1 beim Zugriff auf %2: %3")
                       .arg(QString::number(outcome.code), excerpt(address), withoutQueries(outcome.description, url)),
                   adviceFor(outcome.cause));
}

} // namespace

ServiceClient::ServiceClient(std::chrono::milliseconds deadline, QObject *parent)
    : QObject(parent), m_deadline(deadline) {}

ServiceClient::~ServiceClient() {
    // The members still exist here, so a request that finishes while being aborted finds m_waiting
    // empty and calls no callback.
    abort();
}

void ServiceClient::send(const QString &configuredAddress, const QString &path, const QByteArray &query, Reader read,
                         Done done, const http::Route &route) {
    // Ids are counted up and not reused, so a late answer cannot be taken for that of a newer
    // request.
    const quint64 id = ++m_lastId;
    // The same setting at every tick: its base is worked out again only when it changes.
    if (configuredAddress != m_configured || m_base.isNull()) {
        try {
            // m_configured is set only after serviceBase() has returned, so a refused setting is
            // never remembered as the one m_base belongs to.
            m_base = serviceBase(configuredAddress);
            m_configured = configuredAddress;
        } catch (const Failure &refusal) {
            m_base.clear();
            // The entry has no transfer, but it makes underway() true and lets abort() cancel the
            // refusal before it is delivered.
            m_waiting.insert(id, nullptr);
            // A zero timer delivers the refusal from the event loop, as callers expect of every
            // answer. With this as its context it is dropped when the client is destroyed.
            QTimer::singleShot(0, this, [this, id, done, message = refusal.message()] {
                answer(id, failure(message, CheckServiceAddress), done);
            });
            return;
        }
    }
    const QString address = m_base + path;
    QByteArray encoded = address.toUtf8();
    // The values in the query are percent-encoded already, so it is appended as bytes and not
    // encoded again.
    if (!query.isEmpty())
        encoded += '?' + query;

    http::HttpRequest *request = m_http.get(encoded, {m_deadline, MaxReplyBytes, MaxHeaderBytes, MaxRedirects}, route);
    m_waiting.insert(id, request);
    connect(request, &http::HttpRequest::finished, this,
            [this, id, address, encoded, read = std::move(read), done = std::move(done)](const http::Outcome &outcome) {
                answer(id, answerOf(outcome, address, encoded, read), done);
            });
}

void ServiceClient::answer(quint64 id, const Answer &answer, const Done &done) {
    // An aborted request answers no more.
    if (!m_waiting.remove(id))
        return;
    // The id is out of m_waiting by now, so the callback sees underway() without this request and
    // may send the next one.
    done(answer);
}

void ServiceClient::abort() {
    // Emptied before the first abort(): a finished signal sent meanwhile finds no id, and the loop
    // runs over a copy that nothing else changes. A refused address has a null entry; its timer
    // still fires, but answer() then returns at once.
    const auto waiting = std::exchange(m_waiting, {});
    for (const QPointer<http::HttpRequest> &request : waiting) {
        if (request)
            request->abort();
    }
}

bool ServiceClient::namesAddressLiteral(const QString &configuredAddress) {
    QString base;
    try {
        base = serviceBase(configuredAddress);
    } catch (const Failure &) {
        return false;
    }
    // base has passed serviceBase(), so it holds a host and no user information; a port is left
    // out by host().
    const QString host = QUrl(base).host();
    // QUrl gives an IPv6 literal without its brackets; a host name never holds a colon, nor is it all digits
    // and dots (a name's last label is never numeric).
    if (host.contains(u':'))
        return true;
    // all_of() is true for an empty range, so an empty host has to be ruled out separately.
    return !host.isEmpty() &&
           std::all_of(host.cbegin(), host.cend(), [](QChar c) { return c == u'.' || (c >= u'0' && c <= u'9'); });
}

void ServiceClient::addressQuery(const QString &configuredAddress, Done done, const http::Route &route) {
    send(
        configuredAddress, QStringLiteral("/ip.php"), {},
        [](const QByteArray &body) {
            // Caught here and not left to answerOf(), which would pass the message on without any
            // advice.
            try {
                return Answer{addressIn(body), {}, {}};
            } catch (const Failure &noAddress) {
                return failure(noAddress.message(),
                               QStringLiteral("Bitte später erneut versuchen; bleibt es dabei, die Dienstadresse in "
                                              "Settings.cfg prüfen."));
            }
        },
        std::move(done), route);
}

void ServiceClient::updateRequest(const QString &configuredAddress, const QString &user, const QString &password,
                                  const QString &host, Done done, const http::Route &route) {
    // Each value is encoded on its own before the separators are added: a password "a&b=c" goes
    // out as "a%26b%3Dc" and stays one value.
    const QByteArray query =
        "user=" + percentEncoded(user) + "&password=" + percentEncoded(password) + "&host=" + percentEncoded(host);
    send(
        configuredAddress, QStringLiteral("/update.php"), query,
        [](const QByteArray &body) {
            // Any text read from a 2xx reply makes ok() true, also one that is not "OK"; whoever
            // needs to know whether the update was taken must look at the text. A Failure from
            // replyText() is left to answerOf().
            return Answer{updateResultOf(replyText(body)), {}, {}};
        },
        std::move(done), route);
}

void ServiceClient::loginRequest(const QString &configuredAddress, const QString &user, const QString &password,
                                 Done done) {
    const QByteArray query = "user=" + percentEncoded(user) + "&password=" + percentEncoded(password);
    send(configuredAddress, QStringLiteral("/userhosts.php"), query,
         [](const QByteArray &body) {
             // The whole text is passed on, with its lines ending in LF, which is a form
             // hostNamesOf() can read.
             return Answer{replyText(body), {}, {}};
         },
         std::move(done), {});
}

} // namespace brimora::service

#include "HttpClient.h"

#include "Clock.h"
#include "CurlLibrary.h"
#include "HttpChecks.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <optional>
#include <vector>

namespace brimora::service::http {

namespace {

using namespace std::chrono_literals;

// Framing bytes (chunk sizes and their extensions, trailers) may add this much to a body before the
// answer counts as oversized: a chunk extension without end is never body, but must not run forever.
constexpr qsizetype FramingAllowance = 1024 * 1024;

// curl's own timeout ends a request in time; this one, a little later, ends it should curl's not fire
// while a name lookup hangs.
constexpr std::chrono::milliseconds BackstopDelay = 250ms;

// The TLS sessions of earlier requests, so that the next request to the same service can resume one
// instead of a whole handshake. Only sessions are shared, never a connection: every hop still opens and
// closes its own. curl offers a session only to a request for the same host and port with the same TLS
// settings, trust included, and the peer's certificate is checked on every connection as before. All
// requests run on one thread, so the share needs no locks.
CURLSH *tlsSessions(const CurlLibrary &curl) {
    static CURLSH *const share = [&curl] {
        CURLSH *made = curl.share_init();
        if (made && curl.share_setopt(made, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
            curl.share_cleanup(made);
            made = nullptr;
        }
        return made;
    }();
    return share;
}

// Trust as OpenSSL's tools do: the system's store unless the standard variables name another. The system's
// store is read from its hashed folder alone, where a check opens only the issuers a chain names; the bundle
// beside it holds the same certificates, but reading all of them for every request cost tens of ms of CPU.
void setTrust(const CurlLibrary &curl, CURL *easy) {
    const QByteArray file = qgetenv("SSL_CERT_FILE");
    const QByteArray folder = qgetenv("SSL_CERT_DIR");
    // curl_version_info() formats its texts anew at every call.
    static const char *const systemFolder = curl.version_info(CURLVERSION_NOW)->capath;
    if (!file.isEmpty())
        curl.easy_setopt(easy, CURLOPT_CAINFO, file.constData());
    if (!folder.isEmpty())
        curl.easy_setopt(easy, CURLOPT_CAPATH, folder.constData());
    if (file.isEmpty() && folder.isEmpty()) {
        if (systemFolder && QFileInfo(QFile::decodeName(systemFolder)).isDir())
            curl.easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    }
}

const QByteArray &userAgent(const CurlLibrary &curl) {
    // A fixed, generic identification of the HTTP layer, the same for every request.
    static const QByteArray agent = QByteArrayLiteral("libcurl/") + curl.version_info(CURLVERSION_NOW)->version;
    return agent;
}

// The user's words for the failures a user meets: no network, a wrong address, a service down or slow, a
// certificate the system does not trust, an answer cut short. curl's own text (English, with addresses and
// library details) stays for the rare rest.
std::optional<QString> germanText(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
        return QStringLiteral("Der Name des Proxys ist unbekannt");
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral("Der Name des Dienstes ist unbekannt oder kein Namensdienst erreichbar");
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("Keine Verbindung zum Dienst möglich");
    case CURLE_INTERFACE_FAILED:
        return QStringLiteral(
            "Die gewählte Absenderadresse lässt sich nicht verwenden: dieser Rechner hat sie nicht (mehr)");
    case CURLE_OPERATION_TIMEDOUT:
        return QStringLiteral("Zeitüberschreitung: keine vollständige Antwort in der erlaubten Zeit");
    case CURLE_SSL_CONNECT_ERROR:
        return QStringLiteral("Der Aufbau der verschlüsselten Verbindung (TLS) ist fehlgeschlagen");
    case CURLE_PEER_FAILED_VERIFICATION:
        return QStringLiteral("Das Zertifikat des Dienstes ist nicht vertrauenswürdig");
    case CURLE_SSL_CACERT_BADFILE:
        return QStringLiteral("Die Zertifikate, gegen die der Dienst geprüft wird, lassen sich nicht lesen");
    case CURLE_GOT_NOTHING:
        return QStringLiteral("Der Dienst hat die Verbindung ohne Antwort geschlossen");
    case CURLE_SEND_ERROR:
        return QStringLiteral("Die Verbindung brach beim Senden ab");
    case CURLE_RECV_ERROR:
        return QStringLiteral("Die Verbindung brach beim Empfangen ab");
    case CURLE_PARTIAL_FILE:
        return QStringLiteral("Die Verbindung wurde vor dem Ende der Antwort geschlossen");
    default:
        return std::nullopt;
    }
}

QString curlText(const CurlLibrary &curl, CURLcode code) {
    return germanText(code).value_or(QString::fromUtf8(curl.easy_strerror(code)));
}

Outcome::Cause causeOf(int code) {
    switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_INTERFACE_FAILED:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
        return Outcome::Cause::Network;
    case CURLE_COULDNT_RESOLVE_HOST:
        return Outcome::Cause::NameLookup;
    case CURLE_OPERATION_TIMEDOUT:
        return Outcome::Cause::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
        return Outcome::Cause::Tls;
    case CURLE_SSL_CACERT_BADFILE:
        return Outcome::Cause::TrustStore;
    case CURLE_COULDNT_RESOLVE_PROXY:
        return Outcome::Cause::Proxy;
    default:
        return Outcome::Cause::Other;
    }
}

Outcome failed(int code, const QString &description, std::optional<Outcome::Cause> cause = std::nullopt) {
    return {Outcome::Kind::Failed, {}, code, description, cause.value_or(causeOf(code))};
}

// The family of a numeric address (an IPv6 one may name its zone after "%"); none for a name.
std::optional<Route::Family> familyOf(const QString &host) {
    QByteArray text = host.toLatin1();
    if (const qsizetype zone = text.indexOf('%'); zone >= 0)
        text.truncate(zone);
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, text.constData(), &v4) == 1)
        return Route::Family::V4;
    if (inet_pton(AF_INET6, text.constData(), &v6) == 1)
        return Route::Family::V6;
    return std::nullopt;
}

QString nameOf(Route::Family family) {
    return family == Route::Family::V4 ? QStringLiteral("IPv4") : QStringLiteral("IPv6");
}

// What the request must not go on with, found in its route before anything is sent; empty when it may.
QString routeRefusal(const Route &route) {
    if (route.sourceAddress.isEmpty())
        return {};
    const std::optional<Route::Family> source = familyOf(route.sourceAddress);
    // curl would look a name up and bind to whatever it finds.
    if (!source)
        return QStringLiteral("Die Absenderadresse „%1“ ist keine IP-Adresse").arg(route.sourceAddress);
    if (route.family != Route::Family::Any && route.family != *source)
        return QStringLiteral("Die Absenderadresse %1 ist keine %2-Adresse, die Anfrage soll aber über %2 gehen")
            .arg(route.sourceAddress, nameOf(route.family));
    return {};
}

// The family the request keeps to: the one asked for, or else the source address's own, since a socket of
// the other family cannot be bound to it.
Route::Family familyFor(const Route &route) {
    if (route.family != Route::Family::Any || route.sourceAddress.isEmpty())
        return route.family;
    return familyOf(route.sourceAddress).value_or(Route::Family::Any);
}

long ipResolve(Route::Family family) {
    switch (family) {
    case Route::Family::V4:
        return CURL_IPRESOLVE_V4;
    case Route::Family::V6:
        return CURL_IPRESOLVE_V6;
    case Route::Family::Any:
        break;
    }
    return CURL_IPRESOLVE_WHATEVER;
}

// What the checks of an answer found that curl itself would let pass.
enum class Refusal { None, Oversized, HeaderTooLarge, UnclearLength, Encoded, SwitchesProtocol };

// The notifiers of one socket curl watches, attached to it with curl_multi_assign.
struct SocketWatch {
    QSocketNotifier *read = nullptr;
    QSocketNotifier *write = nullptr;
};

} // namespace

// The one multi handle, driven by socket notifiers and a timer of the thread's event loop.
struct HttpClient::State {
    State(HttpClient &owner, const Clock &clock) : q(owner), clock(clock) {
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, &q, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
    }

    // Loads the library and makes the multi handle on the first request, not with the client: the client
    // is made before the first window, the first request after its first paint. False when either fails.
    bool prepare() {
        if (multi)
            return true;
        if (!curl && !(curl = curlLibrary()))
            return false;
        multi = curl->multi_init();
        if (multi) {
            curl->multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &State::onSocket);
            curl->multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
            curl->multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &State::onTimer);
            curl->multi_setopt(multi, CURLMOPT_TIMERDATA, this);
        }
        return multi != nullptr;
    }

    // targetOf() of the address, kept for the next request: every tick asks the same address.
    const Target &targetOf(const QByteArray &address) {
        if (address != lastAddress || !lastTarget.parsed) {
            lastTarget = http::targetOf(address);
            lastAddress = address;
        }
        return lastTarget;
    }

    // Drives curl after a socket event or the timer, then hands every ended hop to its request.
    void act(curl_socket_t socket, int events);

    void watch(QSocketNotifier *&notifier, curl_socket_t socket, QSocketNotifier::Type type, bool wanted) {
        if (!notifier && wanted) {
            notifier = new QSocketNotifier(socket, type, &q);
            const int events = type == QSocketNotifier::Read ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
            QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                             [this, socket, events] { act(socket, events); });
        } else if (notifier) {
            notifier->setEnabled(wanted);
        }
    }

    static void retire(QSocketNotifier *notifier) {
        // The notifier may be the one whose signal is running now.
        if (notifier) {
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }

    static int onSocket(CURL *, curl_socket_t socket, int what, void *self, void *assigned) {
        auto *state = static_cast<State *>(self);
        auto *watches = static_cast<SocketWatch *>(assigned);
        if (what == CURL_POLL_REMOVE) {
            if (watches) {
                retire(watches->read);
                retire(watches->write);
                std::erase_if(state->watches, [watches](const auto &held) { return held.get() == watches; });
            }
            return 0;
        }
        if (!watches) {
            watches = state->watches.emplace_back(std::make_unique<SocketWatch>()).get();
            state->curl->multi_assign(state->multi, socket, watches);
        }
        state->watch(watches->read, socket, QSocketNotifier::Read, what == CURL_POLL_IN || what == CURL_POLL_INOUT);
        state->watch(watches->write, socket, QSocketNotifier::Write, what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
        return 0;
    }

    static int onTimer(CURLM *, long timeoutMs, void *self) {
        auto *state = static_cast<State *>(self);
        if (timeoutMs < 0)
            state->timer.stop();
        else
            state->timer.start(std::chrono::milliseconds(timeoutMs));
        return 0;
    }

    HttpClient &q;
    const Clock &clock;
    const CurlLibrary *curl = nullptr; // both set by prepare()
    CURLM *multi = nullptr;
    QTimer timer;
    std::vector<std::unique_ptr<SocketWatch>> watches;
    std::vector<HttpRequest *> running; // requests not yet finished or aborted
    QByteArray lastAddress;
    Target lastTarget;
};

// One request: one easy handle per hop on the client's multi handle.
struct HttpRequest::State {
    enum class Phase {
        Running,   // a hop is under way
        Finishing, // the outcome waits in the event queue for finished()
        Over,      // finished() emitted, or aborted
    };

    State(HttpRequest &request, HttpClient::State &owner, const Limits &limits, const Route &route)
        : q(request), client(&owner), m_limits(limits), m_deadline(owner.clock.steady() + limits.deadline),
          m_route(route), m_family(familyFor(route)),
          // "host!" binds to the address and never takes it for the name of an interface.
          m_interface(route.sourceAddress.isEmpty() ? QByteArray() : "host!" + route.sourceAddress.toLatin1()) {
        client->running.push_back(&q);
        m_backstop.setSingleShot(true);
        m_backstop.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_backstop, &QTimer::timeout, &q, [this] {
            if (phase == Phase::Running)
                finish(failed(CURLE_OPERATION_TIMEDOUT, *germanText(CURLE_OPERATION_TIMEDOUT)));
        });
        m_backstop.start(limits.deadline + BackstopDelay);
    }

    // Checks the next hop and starts it, or ends the request when it may not be made.
    void startHop(const QByteArray &address) {
        if (!client->prepare())
            return finish(failed(CURLE_FAILED_INIT,
                                 client->curl ? curlText(*client->curl, CURLE_FAILED_INIT) : curlLibraryFailure()));
        const Target target = client->targetOf(address);
        if (m_redirects == 0 && !target.parsed)
            return finish(failed(CURLE_URL_MALFORMAT, curlText(*client->curl, CURLE_URL_MALFORMAT)));
        if (m_redirects == 0) {
            if (const QString refusal = routeRefusal(m_route); !refusal.isEmpty())
                return finish(failed(CURLE_INTERFACE_FAILED, refusal, Outcome::Cause::Other));
        }
        const QString refusal = refusalOf(target, m_afterHttps);
        if (!refusal.isEmpty())
            return finish(failed(CURLE_UNSUPPORTED_PROTOCOL, refusal));
        // curl says no more than that it could not connect.
        if (const std::optional<Route::Family> literal = familyOf(target.host);
            literal && m_family != Route::Family::Any && *literal != m_family)
            return finish(failed(CURLE_COULDNT_CONNECT,
                                 QStringLiteral("Die Adresse des Dienstes (%1) ist keine %2-Adresse, die Anfrage soll "
                                                "aber über %2 gehen")
                                     .arg(target.host, nameOf(m_family))));
        m_afterHttps = m_afterHttps || target.scheme == "https";

        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - client->clock.steady());
        if (left.count() <= 0)
            return finish(failed(CURLE_OPERATION_TIMEDOUT, *germanText(CURLE_OPERATION_TIMEDOUT)));
        if (!addHop(address, target, left))
            return finish(failed(CURLE_FAILED_INIT, curlText(*client->curl, CURLE_FAILED_INIT)));
    }

    bool addHop(const QByteArray &address, const Target &target, std::chrono::milliseconds left) {
        endHop();
        const CurlLibrary &curl = *client->curl;
        m_easy = curl.easy_init();
        if (!m_easy)
            return false;
        m_body.clear();
        m_contentLength.clear();
        m_error[0] = '\0';

        curl.easy_setopt(m_easy, CURLOPT_PRIVATE, this);
        curl.easy_setopt(m_easy, CURLOPT_URL, address.constData());
        curl.easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl.easy_setopt(m_easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
        curl.easy_setopt(m_easy, CURLOPT_USERAGENT, userAgent(curl).constData());
        curl.easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
        // Removing the handle then leaves a name lookup still running to its thread instead of joining
        // it: neither abort() nor a timeout ever waits for the resolver.
        curl.easy_setopt(m_easy, CURLOPT_QUICK_EXIT, 1L);
        // The multi handle outlives every request, and with it its connection and name caches. Each hop
        // opens its own connection and closes it when done, and looks the name up afresh: the network may
        // have changed since the last request.
        curl.easy_setopt(m_easy, CURLOPT_FRESH_CONNECT, 1L);
        curl.easy_setopt(m_easy, CURLOPT_FORBID_REUSE, 1L);
        curl.easy_setopt(m_easy, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
        curl.easy_setopt(m_easy, CURLOPT_IPRESOLVE, ipResolve(m_family));
        if (!m_interface.isEmpty())
            curl.easy_setopt(m_easy, CURLOPT_INTERFACE, m_interface.constData());
        if (CURLSH *sessions = tlsSessions(curl))
            curl.easy_setopt(m_easy, CURLOPT_SHARE, sessions);
        curl.easy_setopt(m_easy, CURLOPT_TIMEOUT_MS, long(left.count()));
        curl.easy_setopt(m_easy, CURLOPT_CONNECTTIMEOUT_MS, long(left.count()));
        curl.easy_setopt(m_easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(m_limits.maxBody));
        curl.easy_setopt(m_easy, CURLOPT_ERRORBUFFER, m_error);
        curl.easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &State::onHeader);
        curl.easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
        curl.easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &State::onBody);
        curl.easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
        // Received bytes as they arrive, framing included, are only seen by the debug function; the
        // progress function stops the transfer once they pass the limit. Nothing of it is logged: the
        // outgoing request line carries the password.
        curl.easy_setopt(m_easy, CURLOPT_VERBOSE, 1L);
        curl.easy_setopt(m_easy, CURLOPT_DEBUGFUNCTION, &State::onDebug);
        curl.easy_setopt(m_easy, CURLOPT_DEBUGDATA, this);
        curl.easy_setopt(m_easy, CURLOPT_NOPROGRESS, 0L);
        curl.easy_setopt(m_easy, CURLOPT_XFERINFOFUNCTION, &State::onProgress);
        curl.easy_setopt(m_easy, CURLOPT_XFERINFODATA, this);
        setTrust(curl, m_easy);
        // Proxies come from the environment, as curl reads it; none stands before this machine.
        if (isLoopbackHost(target.host))
            curl.easy_setopt(m_easy, CURLOPT_PROXY, "");

        if (curl.multi_add_handle(client->multi, m_easy) != CURLM_OK) {
            curl.easy_cleanup(m_easy);
            m_easy = nullptr;
            return false;
        }
        return true;
    }

    void endHop() {
        if (!m_easy)
            return;
        client->curl->multi_remove_handle(client->multi, m_easy);
        client->curl->easy_cleanup(m_easy);
        m_easy = nullptr;
    }

    // The hop's transfer is over: the request ends, or follows the redirect.
    void hopEnded(CURLcode result) {
        if (result != CURLE_OK)
            return finish(failure(result));
        long status = 0;
        client->curl->easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
        const char *location = nullptr;
        client->curl->easy_getinfo(m_easy, CURLINFO_REDIRECT_URL, &location);
        if (!isRedirectStatus(status) || !location)
            return finish({Outcome::Kind::Body, std::move(m_body), 0, {}, Outcome::Cause::Other, int(status)});
        if (m_redirects == m_limits.maxRedirects)
            return finish({Outcome::Kind::TooManyRedirects, {}, 0, {}});
        const QByteArray next(location); // belongs to the handle, which the next hop replaces
        ++m_redirects;
        startHop(next);
    }

    // Leaves the client; nothing of the request runs on after this.
    void stop() {
        if (!client)
            return;
        endHop();
        m_backstop.stop();
        std::erase(client->running, &q);
        client = nullptr;
    }

    // Ends the request with its outcome, emitted from the event loop: never inside get(), and never with
    // curl's or the client's functions on the stack, whatever the receiver does with the client.
    void finish(Outcome outcome) {
        stop();
        phase = Phase::Finishing;
        QMetaObject::invokeMethod(
            &q,
            [request = &q, outcome = std::move(outcome)] {
                State &state = *request->m_state;
                if (state.phase != Phase::Finishing)
                    return;
                state.phase = Phase::Over;
                const QPointer<HttpRequest> alive(request);
                Q_EMIT request->finished(outcome);
                if (alive)
                    request->deleteLater();
            },
            Qt::QueuedConnection);
    }

    Outcome failure(CURLcode result) const {
        switch (m_refusal) {
        case Refusal::Oversized:
            return {Outcome::Kind::Oversized, {}, 0, {}};
        case Refusal::HeaderTooLarge:
            return failed(CURLE_WEIRD_SERVER_REPLY, headerTooLarge());
        case Refusal::UnclearLength:
            return failed(CURLE_WEIRD_SERVER_REPLY,
                          QStringLiteral("Die Antwort nennt keine eindeutige Länge (Content-Length)"));
        case Refusal::Encoded:
            return failed(CURLE_BAD_CONTENT_ENCODING,
                          QStringLiteral("Die Antwort ist komprimiert oder umcodiert und wird nicht gelesen"));
        case Refusal::SwitchesProtocol:
            return failed(CURLE_WEIRD_SERVER_REPLY,
                          QStringLiteral("Die Antwort wechselt das Protokoll (101), ohne dass danach gefragt wurde"));
        case Refusal::None:
            break;
        }
        // curl keeps a header or trailer line that has not ended yet in a buffer of its own, and reports
        // its limit (100 KiB a line) as lack of memory.
        if (result == CURLE_OUT_OF_MEMORY)
            return failed(CURLE_WEIRD_SERVER_REPLY, headerTooLarge());
        if (result == CURLE_FILESIZE_EXCEEDED)
            return {Outcome::Kind::Oversized, {}, 0, {}};
        const QString detail = QString::fromUtf8(m_error).trimmed();
        // A proxy that refuses the tunnel is reported as a failed receive; the proxy's answer tells it apart.
        const QString tunnel = QStringLiteral("CONNECT tunnel failed, response ");
        if (result == CURLE_RECV_ERROR && detail.startsWith(tunnel))
            return failed(result,
                          QStringLiteral("Der Proxy lässt keine Verbindung zum Dienst zu (Antwort %1)")
                              .arg(detail.sliced(tunnel.size()).left(3)),
                          Outcome::Cause::Proxy);
        if (result == CURLE_INTERFACE_FAILED && !m_route.sourceAddress.isEmpty())
            return failed(result, QStringLiteral("Die Absenderadresse %1 lässt sich nicht verwenden: dieser Rechner "
                                                 "hat sie nicht (mehr)")
                                      .arg(m_route.sourceAddress));
        // Depending on its version, curl reports a name without an address of the family as unknown or as
        // a failed connection.
        if (m_family != Route::Family::Any && result == CURLE_COULDNT_RESOLVE_HOST)
            return failed(result, QStringLiteral("Der Name des Dienstes hat keine %1-Adresse, oder kein Namensdienst "
                                                 "ist erreichbar")
                                      .arg(nameOf(m_family)));
        if (m_family != Route::Family::Any && result == CURLE_COULDNT_CONNECT)
            return failed(result, QStringLiteral("Keine Verbindung zum Dienst über %1 möglich: sein Name hat keine "
                                                 "%1-Adresse, oder der Dienst ist darüber nicht erreichbar")
                                      .arg(nameOf(m_family)));
        if (const std::optional<QString> german = germanText(result))
            return failed(result, *german);
        return failed(result, detail.isEmpty() ? curlText(*client->curl, result) : detail);
    }

    QString headerTooLarge() const {
        return QStringLiteral("Der Kopf der Antwort ist größer als %1 KiB").arg(m_limits.maxHeader / 1024);
    }

    // Called for every header line of every answer (interim and redirect answers too), status line first.
    static size_t onHeader(char *data, size_t size, size_t count, void *self) {
        auto *state = static_cast<State *>(self);
        const size_t length = size * count;
        state->m_received += qsizetype(length);
        state->m_headerBytes += qsizetype(length);
        if (state->m_headerBytes > state->m_limits.maxHeader)
            return state->refuse(Refusal::HeaderTooLarge);
        switch (checkHeaderLine(QByteArrayView(data, qsizetype(length)), &state->m_contentLength)) {
        case HeaderVerdict::Readable:
            break;
        case HeaderVerdict::UnclearLength:
            return state->refuse(Refusal::UnclearLength);
        case HeaderVerdict::Encoded:
            return state->refuse(Refusal::Encoded);
        case HeaderVerdict::SwitchesProtocol:
            return state->refuse(Refusal::SwitchesProtocol);
        }
        return length;
    }

    static size_t onBody(char *data, size_t size, size_t count, void *self) {
        auto *state = static_cast<State *>(self);
        const size_t length = size * count;
        if (state->m_body.size() + qsizetype(length) > state->m_limits.maxBody)
            return state->refuse(Refusal::Oversized);
        state->m_body.append(data, qsizetype(length));
        return length;
    }

    static int onDebug(CURL *, curl_infotype type, char *, size_t size, void *self) {
        // Only the count of received body bytes is taken, framing included; nothing is kept or shown.
        if (type == CURLINFO_DATA_IN)
            static_cast<State *>(self)->m_received += qsizetype(size);
        return 0;
    }

    static int onProgress(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto *state = static_cast<State *>(self);
        if (state->m_received > state->m_limits.maxBody + state->m_limits.maxHeader + FramingAllowance) {
            state->refuse(Refusal::Oversized);
            return 1;
        }
        return 0;
    }

    size_t refuse(Refusal refusal) {
        if (m_refusal == Refusal::None)
            m_refusal = refusal;
        return 0; // any count but the one given stops the transfer
    }

    HttpRequest &q;
    HttpClient::State *client; // none once the request has ended
    Phase phase = Phase::Running;

private:
    const Limits m_limits;
    const std::chrono::steady_clock::time_point m_deadline;
    const Route m_route;
    const Route::Family m_family;
    const QByteArray m_interface; // for CURLOPT_INTERFACE, which curl copies
    QTimer m_backstop;
    CURL *m_easy = nullptr;
    int m_redirects = 0;
    bool m_afterHttps = false;
    char m_error[CURL_ERROR_SIZE] = {};
    // Over the whole request:
    Refusal m_refusal = Refusal::None;
    qsizetype m_headerBytes = 0;
    qsizetype m_received = 0;
    // Of the answer now arriving:
    QByteArray m_body;
    QByteArray m_contentLength;
};

void HttpClient::State::act(curl_socket_t socket, int events) {
    int running = 0;
    curl->multi_socket_action(multi, socket, events, &running);
    int queued = 0;
    while (CURLMsg *message = curl->multi_info_read(multi, &queued)) {
        if (message->msg != CURLMSG_DONE)
            continue;
        // The message goes with its handle, which the request removes.
        const CURLcode result = message->data.result;
        char *owner = nullptr;
        curl->easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
        if (owner)
            reinterpret_cast<HttpRequest::State *>(owner)->hopEnded(result);
    }
}

HttpRequest::HttpRequest(HttpClient &client, const QByteArray &address, const Limits &limits, const Route &route)
    : QObject(&client), m_state(std::make_unique<State>(*this, *client.m_state, limits, route)) {
    m_state->startHop(address);
}

HttpRequest::~HttpRequest() {
    m_state->stop();
}

void HttpRequest::abort() {
    if (m_state->phase == State::Phase::Over)
        return;
    m_state->stop();
    m_state->phase = State::Phase::Over;
    deleteLater();
}

HttpClient::HttpClient(const Clock &clock, QObject *parent)
    : QObject(parent), m_state(std::make_unique<State>(*this, clock)) {}

HttpClient::~HttpClient() {
    // Each abort leaves the list.
    while (!m_state->running.empty())
        m_state->running.back()->abort();
    if (m_state->multi)
        m_state->curl->multi_cleanup(m_state->multi);
    m_state->multi = nullptr;
    m_state->timer.stop();
    // Requests that wait to be deleted or to report go as children of the client, without finished().
}

HttpRequest *HttpClient::get(const QByteArray &address, const Limits &limits, const Route &route) {
    return new HttpRequest(*this, address, limits, route);
}

} // namespace brimora::service::http

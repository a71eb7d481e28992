#include "HttpGet.h"

#include "HttpChecks.h"
#include "ServiceRequests.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>

#include <curl/curl.h>

#include <memory>
#include <unordered_map>
#include <vector>

namespace brimora::service::http {

namespace {

using Clock = std::chrono::steady_clock;

// Framing bytes (chunk sizes and their extensions, trailers) may add this much to a body before the
// answer counts as oversized: a chunk extension without end is never body, but must not run forever.
constexpr qsizetype FramingAllowance = 1024 * 1024;

void initialiseCurl() {
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    Q_UNUSED(initialised);
}

// The TLS sessions of earlier requests, so that the next request to the same service can resume one
// instead of a whole handshake. Only sessions are shared, never a connection: every request still opens
// and closes its own. curl offers a session only to a request for the same host and port with the same
// TLS settings, trust included, and the peer's certificate is checked on every connection as before.
// All requests run on one thread, so the share needs no locks.
CURLSH *tlsSessions() {
    static CURLSH *const share = [] {
        CURLSH *made = curl_share_init();
        if (made && curl_share_setopt(made, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
            curl_share_cleanup(made);
            made = nullptr;
        }
        return made;
    }();
    return share;
}

// Trust as OpenSSL's tools do: the system's store unless the standard variables name another. The system's
// store is read from its hashed folder alone, where a check opens only the issuers a chain names; the bundle
// beside it holds the same certificates, but reading all of them for every request cost tens of ms of CPU.
void setTrust(CURL *easy) {
    const QByteArray file = qgetenv("SSL_CERT_FILE");
    const QByteArray folder = qgetenv("SSL_CERT_DIR");
    if (!file.isEmpty())
        curl_easy_setopt(easy, CURLOPT_CAINFO, file.constData());
    if (!folder.isEmpty())
        curl_easy_setopt(easy, CURLOPT_CAPATH, folder.constData());
    if (file.isEmpty() && folder.isEmpty()) {
        const char *systemFolder = curl_version_info(CURLVERSION_NOW)->capath;
        if (systemFolder && QFileInfo(QFile::decodeName(systemFolder)).isDir())
            curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
    }
}

QByteArray userAgent() {
    // A fixed, generic identification of the HTTP layer, the same for every request.
    return QByteArrayLiteral("libcurl/") + curl_version_info(CURLVERSION_NOW)->version;
}

// What the checks of an answer found that curl itself would let pass.
enum class Refusal { None, Oversized, HeaderTooLarge, UnclearLength, Encoded };

class Session;
std::vector<Session *> &waitingSessions() {
    static std::vector<Session *> sessions;
    return sessions;
}

// One request: a curl multi handle of its own, driven by socket notifiers and a timer of the calling
// thread's event loop, with one easy handle per hop.
class Session {
public:
    explicit Session(const Limits &limits) : m_limits(limits), m_multi(curl_multi_init()) {
        waitingSessions().push_back(this);
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, &m_loop, [this] { act(CURL_SOCKET_TIMEOUT, 0); });
        if (m_multi) {
            curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &Session::onSocket);
            curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
            curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &Session::onTimer);
            curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
        }
    }

    ~Session() {
        endHop();
        // Closes every connection; curl reports the sockets gone through onSocket first.
        if (m_multi)
            curl_multi_cleanup(m_multi);
        m_timer.stop();
        std::erase(waitingSessions(), this);
    }

    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    void interrupt() {
        m_interrupted = true;
        m_loop.quit();
    }

    Outcome run(QByteArray address) {
        if (!m_multi)
            return failed(CURLE_FAILED_INIT, QString::fromUtf8(curl_easy_strerror(CURLE_FAILED_INIT)));
        const Clock::time_point deadline = Clock::now() + m_limits.deadline;
        bool afterHttps = false;
        for (int redirects = 0;; ++redirects) {
            const Target target = targetOf(address);
            if (redirects == 0 && !target.parsed)
                return failed(CURLE_URL_MALFORMAT, QString::fromUtf8(curl_easy_strerror(CURLE_URL_MALFORMAT)));
            const QString refusal = refusalOf(target, afterHttps);
            if (!refusal.isEmpty())
                return failed(CURLE_UNSUPPORTED_PROTOCOL, refusal);
            afterHttps = afterHttps || target.scheme == "https";

            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                return failed(CURLE_OPERATION_TIMEDOUT,
                              QString::fromUtf8(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)));
            if (!startHop(address, target, left))
                return failed(CURLE_FAILED_INIT, QString::fromUtf8(curl_easy_strerror(CURLE_FAILED_INIT)));
            if (!m_interrupted)
                m_loop.exec();
            // Ended from outside (QCoreApplication::quit() ends every loop) before the answer was whole.
            if (m_interrupted || !m_done)
                return {Outcome::Kind::Interrupted, {}, 0, {}};
            if (m_result != CURLE_OK)
                return failure();

            long status = 0;
            curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
            const char *location = nullptr;
            curl_easy_getinfo(m_easy, CURLINFO_REDIRECT_URL, &location);
            if (!isRedirectStatus(status) || !location)
                return {Outcome::Kind::Body, std::move(m_body), 0, {}};
            if (redirects == m_limits.maxRedirects)
                return {Outcome::Kind::TooManyRedirects, {}, 0, {}};
            address = QByteArray(location);
        }
    }

private:
    bool startHop(const QByteArray &address, const Target &target, std::chrono::milliseconds left) {
        endHop();
        m_easy = curl_easy_init();
        if (!m_easy)
            return false;
        m_body.clear();
        m_contentLength.clear();
        m_done = false;
        m_result = CURLE_OK;
        m_error[0] = '\0';

        curl_easy_setopt(m_easy, CURLOPT_URL, address.constData());
        curl_easy_setopt(m_easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(m_easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(m_easy, CURLOPT_USERAGENT, userAgent().constData());
        curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
        if (CURLSH *sessions = tlsSessions())
            curl_easy_setopt(m_easy, CURLOPT_SHARE, sessions);
        curl_easy_setopt(m_easy, CURLOPT_TIMEOUT_MS, long(left.count()));
        curl_easy_setopt(m_easy, CURLOPT_CONNECTTIMEOUT_MS, long(left.count()));
        curl_easy_setopt(m_easy, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(m_limits.maxBody));
        curl_easy_setopt(m_easy, CURLOPT_ERRORBUFFER, m_error);
        curl_easy_setopt(m_easy, CURLOPT_HEADERFUNCTION, &Session::onHeader);
        curl_easy_setopt(m_easy, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &Session::onBody);
        curl_easy_setopt(m_easy, CURLOPT_WRITEDATA, this);
        // Received bytes as they arrive, framing included, are only seen by the debug function; the
        // progress function stops the transfer once they pass the limit. Nothing of it is logged: the
        // outgoing request line carries the password.
        curl_easy_setopt(m_easy, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(m_easy, CURLOPT_DEBUGFUNCTION, &Session::onDebug);
        curl_easy_setopt(m_easy, CURLOPT_DEBUGDATA, this);
        curl_easy_setopt(m_easy, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(m_easy, CURLOPT_XFERINFOFUNCTION, &Session::onProgress);
        curl_easy_setopt(m_easy, CURLOPT_XFERINFODATA, this);
        setTrust(m_easy);
        // Proxies come from the environment, as curl reads it; none stands before this machine.
        if (isLoopbackHost(target.host))
            curl_easy_setopt(m_easy, CURLOPT_PROXY, "");

        return curl_multi_add_handle(m_multi, m_easy) == CURLM_OK;
    }

    void endHop() {
        if (!m_easy)
            return;
        curl_multi_remove_handle(m_multi, m_easy);
        curl_easy_cleanup(m_easy);
        m_easy = nullptr;
    }

    Outcome failed(int code, const QString &description) const {
        return {Outcome::Kind::Failed, {}, code, description};
    }

    Outcome failure() const {
        switch (m_refusal) {
        case Refusal::Oversized:
            return {Outcome::Kind::Oversized, {}, 0, {}};
        case Refusal::HeaderTooLarge:
            return failed(CURLE_WEIRD_SERVER_REPLY,
                          QStringLiteral("Der Kopf der Antwort ist größer als %1 KiB").arg(m_limits.maxHeader / 1024));
        case Refusal::UnclearLength:
            return failed(CURLE_WEIRD_SERVER_REPLY,
                          QStringLiteral("Die Antwort nennt keine eindeutige Länge (Content-Length)"));
        case Refusal::Encoded:
            return failed(CURLE_BAD_CONTENT_ENCODING,
                          QStringLiteral("Die Antwort ist komprimiert oder umcodiert und wird nicht gelesen"));
        case Refusal::None:
            break;
        }
        // curl keeps a header or trailer line that has not ended yet in a buffer of its own, and reports
        // its limit (100 KiB a line) as lack of memory.
        if (m_result == CURLE_OUT_OF_MEMORY)
            return failed(CURLE_WEIRD_SERVER_REPLY, headerTooLarge());
        if (m_result == CURLE_FILESIZE_EXCEEDED)
            return {Outcome::Kind::Oversized, {}, 0, {}};
        if (m_result == CURLE_PARTIAL_FILE)
            return failed(m_result, QStringLiteral("Die Verbindung wurde vor dem Ende der Antwort geschlossen"));
        const QString detail = QString::fromUtf8(m_error).trimmed();
        return failed(m_result, detail.isEmpty() ? QString::fromUtf8(curl_easy_strerror(m_result)) : detail);
    }

    QString headerTooLarge() const {
        return QStringLiteral("Der Kopf der Antwort ist größer als %1 KiB").arg(m_limits.maxHeader / 1024);
    }

    // Drives curl after a socket event or the timer, then looks whether the hop has ended.
    void act(curl_socket_t socket, int events) {
        int running = 0;
        curl_multi_socket_action(m_multi, socket, events, &running);
        int queued = 0;
        while (CURLMsg *message = curl_multi_info_read(m_multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == m_easy) {
                m_result = message->data.result;
                m_done = true;
                m_loop.quit();
            }
        }
    }

    void watch(std::unique_ptr<QSocketNotifier> &notifier, curl_socket_t socket, QSocketNotifier::Type type,
               bool wanted) {
        if (!notifier && wanted) {
            notifier = std::make_unique<QSocketNotifier>(socket, type);
            const int events = type == QSocketNotifier::Read ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
            QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                             [this, socket, events] { act(socket, events); });
        } else if (notifier) {
            notifier->setEnabled(wanted);
        }
    }

    void retire(std::unique_ptr<QSocketNotifier> &notifier) {
        // The notifier may be the one whose signal is running now; it is deleted with the session.
        if (notifier) {
            notifier->setEnabled(false);
            m_retired.push_back(std::move(notifier));
        }
    }

    static int onSocket(CURL *, curl_socket_t socket, int what, void *self, void *) {
        auto *session = static_cast<Session *>(self);
        Watches &watches = session->m_watches[socket];
        if (what == CURL_POLL_REMOVE) {
            session->retire(watches.read);
            session->retire(watches.write);
            session->m_watches.erase(socket);
            return 0;
        }
        session->watch(watches.read, socket, QSocketNotifier::Read, what == CURL_POLL_IN || what == CURL_POLL_INOUT);
        session->watch(watches.write, socket, QSocketNotifier::Write, what == CURL_POLL_OUT || what == CURL_POLL_INOUT);
        return 0;
    }

    static int onTimer(CURLM *, long timeoutMs, void *self) {
        auto *session = static_cast<Session *>(self);
        if (timeoutMs < 0)
            session->m_timer.stop();
        else
            session->m_timer.start(std::chrono::milliseconds(timeoutMs));
        return 0;
    }

    // Called for every header line of every answer (interim and redirect answers too), status line first.
    static size_t onHeader(char *data, size_t size, size_t count, void *self) {
        auto *session = static_cast<Session *>(self);
        const size_t length = size * count;
        session->m_received += qsizetype(length);
        session->m_headerBytes += qsizetype(length);
        if (session->m_headerBytes > session->m_limits.maxHeader)
            return session->refuse(Refusal::HeaderTooLarge);
        switch (checkHeaderLine(QByteArrayView(data, qsizetype(length)), &session->m_contentLength)) {
        case HeaderVerdict::Readable:
            break;
        case HeaderVerdict::UnclearLength:
            return session->refuse(Refusal::UnclearLength);
        case HeaderVerdict::Encoded:
            return session->refuse(Refusal::Encoded);
        }
        return length;
    }

    static size_t onBody(char *data, size_t size, size_t count, void *self) {
        auto *session = static_cast<Session *>(self);
        const size_t length = size * count;
        if (session->m_body.size() + qsizetype(length) > session->m_limits.maxBody)
            return session->refuse(Refusal::Oversized);
        session->m_body.append(data, qsizetype(length));
        return length;
    }

    static int onDebug(CURL *, curl_infotype type, char *, size_t size, void *self) {
        // Only the count of received body bytes is taken, framing included; nothing is kept or shown.
        if (type == CURLINFO_DATA_IN)
            static_cast<Session *>(self)->m_received += qsizetype(size);
        return 0;
    }

    static int onProgress(void *self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto *session = static_cast<Session *>(self);
        if (session->m_received > session->m_limits.maxBody + session->m_limits.maxHeader + FramingAllowance) {
            session->refuse(Refusal::Oversized);
            return 1;
        }
        return 0;
    }

    size_t refuse(Refusal refusal) {
        if (m_refusal == Refusal::None)
            m_refusal = refusal;
        return 0; // any count but the one given stops the transfer
    }

    struct Watches {
        std::unique_ptr<QSocketNotifier> read;
        std::unique_ptr<QSocketNotifier> write;
    };

    const Limits m_limits;
    CURLM *m_multi = nullptr;
    CURL *m_easy = nullptr;
    QEventLoop m_loop;
    QTimer m_timer;
    std::unordered_map<curl_socket_t, Watches> m_watches;
    std::vector<std::unique_ptr<QSocketNotifier>> m_retired;
    bool m_done = false;
    bool m_interrupted = false;
    CURLcode m_result = CURLE_OK;
    char m_error[CURL_ERROR_SIZE] = {};
    // Over the whole request:
    Refusal m_refusal = Refusal::None;
    qsizetype m_headerBytes = 0;
    qsizetype m_received = 0;
    // Of the answer now arriving:
    QByteArray m_body;
    QByteArray m_contentLength;
};

} // namespace

Outcome get(const QByteArray &address, const Limits &limits) {
    initialiseCurl();
    Session session(limits);
    return session.run(address);
}

void interruptAll() {
    for (Session *session : waitingSessions())
        session->interrupt();
}

} // namespace brimora::service::http

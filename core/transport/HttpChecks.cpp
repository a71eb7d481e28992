/*
 * Decides which addresses a request may go to and which answer headers it can accept. An address
 * passes through targetOf(), which splits it with curl's URL parser, and the result goes to
 * refusalOf(), which gives a German reason or an empty string. Answer headers go line by line, in
 * order of arrival, through checkHeaderLine(). The functions keep no state of their own: the
 * length declared so far lives in the caller's buffer, which has to stay the same one for the
 * whole request.
 */
#include "HttpChecks.h"

#include "CurlLibrary.h"
#include "Excerpt.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <memory>

namespace brimora::service::http {

namespace {

struct UrlDeleter {
    const CurlLibrary *curl;
    void operator()(CURLU *url) const { curl->url_cleanup(url); }
};

// A part the address lacks, such as a port, makes url_get fail and comes back empty. The text is
// curl's allocation, so it is copied first and then released with curl's own free.
QByteArray urlPart(const CurlLibrary &curl, CURLU *url, CURLUPart part) {
    char *text = nullptr;
    if (curl.url_get(url, part, &text, 0) != CURLUE_OK)
        return {};
    QByteArray value(text);
    curl.free(text);
    return value;
}

bool equalsIgnoringCase(QByteArrayView a, QByteArrayView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// At most 18 digits, so that an accepted length fits a signed 64-bit integer, whose maximum has
// 19.
bool isDecimal(QByteArrayView text) {
    if (text.isEmpty() || text.size() > 18)
        return false;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

} // namespace

Target targetOf(const QByteArray &address) {
    Target target;
    const CurlLibrary *curl = curlLibrary();
    if (!curl)
        return target;
    const std::unique_ptr<CURLU, UrlDeleter> url(curl->url(), UrlDeleter{curl});
    if (!url || curl->url_set(url.get(), CURLUPART_URL, address.constData(), 0) != CURLUE_OK)
        return target;
    target.scheme = urlPart(*curl, url.get(), CURLUPART_SCHEME).toLower();
    QByteArray host = urlPart(*curl, url.get(), CURLUPART_HOST);
    const QByteArray port = urlPart(*curl, url.get(), CURLUPART_PORT);
    target.shown = excerpt(QString::fromUtf8(target.scheme + "://" + host + (port.isEmpty() ? "" : ":" + port)));
    if (host.startsWith('[') && host.endsWith(']'))
        host = host.mid(1, host.size() - 2);
    target.host = QString::fromUtf8(host);
    target.parsed = !target.host.isEmpty();
    return target;
}

QString refusalOf(const Target &target, bool afterHttps) {
    if (!target.parsed || (target.scheme != "https" && target.scheme != "http"))
        return QStringLiteral("Umleitung abgelehnt: das Ziel ist keine https://-Adresse");
    if (target.scheme == "http" && afterHttps)
        return QStringLiteral("Umleitung nach %1 abgelehnt: nach https:// wird nicht zu http:// gewechselt")
            .arg(target.shown);
    if (target.scheme == "http" && !isLoopbackHost(target.host))
        return QStringLiteral("Umleitung nach %1 abgelehnt: http:// nur zu diesem Rechner").arg(target.shown);
    return {};
}

bool isRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

HeaderVerdict checkHeaderLine(QByteArrayView line, QByteArray *contentLength) {
    line = line.trimmed();
    if (line.startsWith("HTTP/")) {
        contentLength->clear();
        const qsizetype space = line.indexOf(' ');
        const QByteArrayView status = space < 0 ? QByteArrayView() : line.sliced(space + 1).trimmed();
        // The character after the code must be a space or the end, so "1010" does not pass for
        // 101; the size test keeps status[3] within bounds.
        if (status.startsWith("101") && (status.size() == 3 || status[3] == ' '))
            return HeaderVerdict::SwitchesProtocol;
        return HeaderVerdict::Readable;
    }
    const qsizetype colon = line.indexOf(':');
    // Covers the blank line that ends the headers as well as a line with an empty name.
    if (colon <= 0)
        return HeaderVerdict::Readable;
    const QByteArrayView name = line.first(colon).trimmed();
    const QByteArrayView value = line.sliced(colon + 1).trimmed();
    // Lengths are compared as text: "5" twice is accepted, "5" and then "05" is not, nor is the
    // list "5, 5".
    if (equalsIgnoringCase(name, "Content-Length")) {
        // curl reads "0x50" as 0 and takes the last of two lengths; neither tells where the body ends.
        if (!isDecimal(value) || (!contentLength->isEmpty() && *contentLength != value))
            return HeaderVerdict::UnclearLength;
        *contentLength = value.toByteArray();
    } else if (equalsIgnoringCase(name, "Content-Encoding")) {
        // Nothing compressed is asked for, so nothing compressed is read.
        if (!value.isEmpty() && !equalsIgnoringCase(value, "identity"))
            return HeaderVerdict::Encoded;
    } else if (equalsIgnoringCase(name, "Transfer-Encoding")) {
        // Chunking only frames the body; a list such as "gzip, chunked" is refused as a whole.
        if (!equalsIgnoringCase(value, "chunked"))
            return HeaderVerdict::Encoded;
    }
    return HeaderVerdict::Readable;
}

bool isLoopbackHost(const QString &host) {
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // Numeric forms as the resolver reads them ("127.1", "0x7f.0.0.1", "::ffff:127.0.0.1", "::1%lo").
    const QByteArray text = host.trimmed().toLatin1();
    // inet_aton may accept an address followed by a blank and further text.
    if (text.contains(' ') || text.contains('\t'))
        return false;
    in_addr v4{};
    // "127.1" becomes 0x7f000001 in host order, whose top byte is 127.
    if (!text.contains(':'))
        return inet_aton(text.constData(), &v4) != 0 && (ntohl(v4.s_addr) >> 24) == 127;
    // inet_pton knows no zone, so "::1%lo" is read as "::1".
    const qsizetype scope = text.indexOf('%');
    in6_addr v6{};
    if (inet_pton(AF_INET6, (scope < 0 ? text : text.first(scope)).constData(), &v6) != 1)
        return false;
    return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
}

} // namespace brimora::service::http

#include "ServiceAddress.h"
#include "Excerpt.h"
#include "Failure.h"
#include "HttpChecks.h"

#include <QUrl>

namespace brimora::service {

namespace {

// The setting as the refusal quotes it, without what may be user information (a name and a password
// before an "@"). The value may be no URL at all, so this goes by the text alone: everything from the
// start of the address part to the last "@" anywhere gives way to "…", so that neither an "@" in the
// password nor a "/" or "?" in it (which would end the address part of a URL) lets a piece of it through.
// The address part starts after a scheme and the slashes (or backslashes) that follow it, after a bare
// "http:" or "https:", after a leading "//", and otherwise at the front.
QString withoutUserInfo(const QString &value) {
    const qsizetype at = value.lastIndexOf(u'@');
    if (at < 0)
        return value;
    const auto isSchemeLetter = [](QChar c, bool first) {
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        return letter || (!first && ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.'));
    };
    const auto isSlash = [](QChar c) {
        return c == u'/' || c == u'\\';
    };
    qsizetype start = 0;
    qsizetype colon = 0;
    while (colon < at && isSchemeLetter(value[colon], colon == 0))
        ++colon;
    if (colon > 0 && colon < at && value[colon] == u':') {
        qsizetype afterSlashes = colon + 1;
        while (afterSlashes < at && isSlash(value[afterSlashes]))
            ++afterSlashes;
        const QStringView scheme = QStringView(value).first(colon);
        if (afterSlashes > colon + 1 || scheme.compare(u"http", Qt::CaseInsensitive) == 0 ||
            scheme.compare(u"https", Qt::CaseInsensitive) == 0)
            start = afterSlashes;
    } else {
        while (start < at && isSlash(value[start]))
            ++start;
    }
    return value.left(start) + QStringLiteral("…") + value.sliced(at);
}

} // namespace

QString serviceBase(const QString &configured) {
    const QString &value = configured;
    const auto refused = [&value] {
        return Failure(QStringLiteral("Die Dienstadresse „%1“ ist ungültig: erlaubt ist https://Host"
                                      "[:Port] (http:// nur für lokale Tests).")
                           .arg(excerpt(withoutUserInfo(value))));
    };
    // Far longer than any host name and port; a longer value is refused before any parsing.
    if (value.size() > MaxServiceAddressLength)
        throw refused();
    const QUrl url(value, QUrl::StrictMode);
    const QString scheme = url.scheme();
    const bool shapeOk = url.isValid() && !url.host().isEmpty() && url.userInfo().isEmpty() &&
                         (url.path().isEmpty() || url.path() == QStringLiteral("/")) && !url.hasQuery() &&
                         !url.hasFragment();
    // Plain HTTP would carry the password in clear text; only a service on this machine may use it.
    const bool schemeOk =
        scheme == QStringLiteral("https") || (scheme == QStringLiteral("http") && http::isLoopbackHost(url.host()));
    if (!shapeOk || !schemeOk)
        throw refused();
    return url.adjusted(QUrl::RemovePath).toString(QUrl::FullyEncoded);
}

} // namespace brimora::service

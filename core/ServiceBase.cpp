#include "Failure.h"
#include "IniStore.h"
#include "ServiceRequests.h"
#include "SettingsLocation.h"
#include "SettingsSchema.h"

#include <QHostAddress>
#include <QUrl>

namespace brimora::service {

namespace {

QString configuredBase() {
    try {
        const IniStore store(settingsFilePath());
        const QString value = store.readString(settings::Section, settings::ServiceKey, QString());
        if (!value.isEmpty())
            return value;
    } catch (const Failure &) {
        // An unreadable settings file must not stop the requests; the build's default serves.
    }
    return QStringLiteral(BRIMORA_SERVICE_BASE);
}

} // namespace

bool isLoopbackHost(const QString &host) {
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

QString serviceBase() {
    const QString value = configuredBase();
    const QUrl url(value, QUrl::StrictMode);
    const QString scheme = url.scheme();
    const bool shapeOk = url.isValid() && !url.host().isEmpty() && url.userInfo().isEmpty() &&
                         (url.path().isEmpty() || url.path() == QStringLiteral("/")) && !url.hasQuery() &&
                         !url.hasFragment();
    // Plain HTTP would carry the password in clear text; only a service on this machine may use it.
    const bool schemeOk =
        scheme == QStringLiteral("https") || (scheme == QStringLiteral("http") && isLoopbackHost(url.host()));
    if (!shapeOk || !schemeOk) {
        throw Failure(QStringLiteral("Die Dienstadresse „%1“ ist ungültig: erlaubt ist https://Host"
                                     "[:Port] (http:// nur für lokale Tests).")
                          .arg(value));
    }
    return url.adjusted(QUrl::RemovePath).toString(QUrl::FullyEncoded);
}

} // namespace brimora::service

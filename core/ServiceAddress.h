#pragma once

#include <QString>

namespace brimora::service {

// The Dienstadresse of the settings file at the path when present and not empty, else the build's
// default. An unreadable file must not stop the requests: the default serves then.
QString configuredServiceAddress(const QString &settingsPath);

// Scheme and host of the service for a configured address. Throws Failure naming the setting when it is
// not https://host[:port] (or http:// to a loopback host).
QString serviceBase(const QString &configured);

} // namespace brimora::service

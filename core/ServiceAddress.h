#pragma once

#include <QString>

namespace brimora::service {

// The Dienstadresse of the settings file at the path when present and not empty, else the build's
// default. An unreadable file must not stop the requests: the default serves then.
QString configuredServiceAddress(const QString &settingsPath);

// The longest Dienstadresse looked at: a host name has at most 253 characters.
constexpr qsizetype MaxServiceAddressLength = 2048;

// Scheme and host of the service for a configured address. Throws Failure naming the setting, with an
// excerpt of the value, when it is not https://host[:port] (or http:// to a loopback host).
QString serviceBase(const QString &configured);

} // namespace brimora::service

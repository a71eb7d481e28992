#pragma once

#include <QString>

namespace brimora::service {

// The longest Dienstadresse looked at: a host name has at most 253 characters.
constexpr qsizetype MaxServiceAddressLength = 2048;

// Scheme and host of the service for a configured address. Throws Failure naming the setting, with an
// excerpt of the value, when it is not https://host[:port] (or http:// to a loopback host).
QString serviceBase(const QString &configured);

} // namespace brimora::service

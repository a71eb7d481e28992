#pragma once

#include "FakeService.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace brimora::demo {

inline const QString demoUser = QStringLiteral("demo");
inline const QString demoPassword = QStringLiteral("demo");

// The host names of the demo account, in the order the login reply lists them, and their zone.
QStringList demoHostNames();
QString demoZone();

// The host name of an update the demo service takes ("OK"); nullopt for any other request.
std::optional<QString> takenUpdate(const RecordedRequest &request);

// The demo service's answer to one request, a pure function of its path, query and caller:
//   /ip.php        the caller's address
//   /userhosts.php for the demo account two heading lines and the host names, "<br>"-separated;
//                  otherwise a reply too short to hold host names
//   /update.php    "OK" for the demo account and one of its hosts; otherwise a German error text
// nullopt for every other path.
std::optional<FakeService::Reply> demoReply(const RecordedRequest &request);

// Makes the fake service answer the three paths as demoReply() does.
void serveDemoAccount(FakeService &service);

// The request target with the value of every "password" query item replaced by "***".
QByteArray maskedTarget(const QByteArray &target);

// One line of the request log: method, masked target and the first line of the answer.
QByteArray logLine(const RecordedRequest &request);

} // namespace brimora::demo

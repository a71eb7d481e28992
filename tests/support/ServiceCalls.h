#pragma once

#include "ServiceRequests.h"

#include <QString>

#include <chrono>
#include <functional>

// The service's requests one at a time, each waited for to its answer, for tests that look at one request
// rather than at a sequence. The address of the service is read from the settings file of the start path,
// as the program reads it for a step. A failure is thrown as brimora::Failure with the message the
// program would show.
namespace servicecalls {

using Send = std::function<void(brimora::service::ServiceClient &client, const QString &configuredAddress,
                                brimora::service::ServiceClient::Done done)>;
brimora::service::Answer answerOf(const Send &send, std::chrono::milliseconds deadline = std::chrono::seconds(10));

QString addressQuery(std::chrono::milliseconds deadline = std::chrono::seconds(10));
QString updateRequest(const QString &user, const QString &password, const QString &host,
                      std::chrono::milliseconds deadline = std::chrono::seconds(10));
QString loginRequest(const QString &user, const QString &password,
                     std::chrono::milliseconds deadline = std::chrono::seconds(10));

} // namespace servicecalls

/*
 * Turns the callback requests of ServiceClient into blocking calls. answerOf() makes a client for
 * one request, runs a local event loop until the callback or a timer ends it, and returns the
 * answer. The three request functions pass it a lambda that starts their request, and textOf()
 * turns the result into a text or an exception.
 */
#include "ServiceCalls.h"

#include "ServiceFolder.h"

#include "Failure.h"
#include "ServiceAddress.h"
#include "SettingsLocation.h"

#include <QEventLoop>
#include <QTimer>

namespace servicecalls {

using brimora::service::Answer;
using brimora::service::ServiceClient;

Answer answerOf(const Send &send, std::chrono::milliseconds deadline) {
    ServiceClient client(deadline);
    // A client that never answers fails the test well before ctest's time-out would end it.
    Answer answer{std::nullopt, QStringLiteral("no answer within the deadline and 5 s more"), {}};
    QEventLoop loop;
    // A fallback behind the client's own deadline: with 10 s given, the loop ends after 15 s and
    // the preset failure is returned.
    QTimer::singleShot(deadline + std::chrono::seconds(5), &loop, &QEventLoop::quit);
    // The settings file is read anew on each call, so a changed address counts from the next
    // request on.
    send(client, configuredServiceAddress(brimora::settingsFilePath()), [&](const Answer &given) {
        answer = given;
        loop.quit();
    });
    loop.exec();
    return answer;
}

namespace {
// The failure check has to come before the dereference, since text may be empty on a failed
// answer.
QString textOf(const Answer &answer) {
    if (!answer.ok())
        throw brimora::Failure(answer.failure);
    return *answer.text;
}
} // namespace

QString addressQuery(std::chrono::milliseconds deadline) {
    return textOf(answerOf([](ServiceClient &client, const QString &address,
                              ServiceClient::Done done) { client.addressQuery(address, std::move(done)); },
                           deadline));
}

QString updateRequest(const QString &user, const QString &password, const QString &host,
                      std::chrono::milliseconds deadline) {
    return textOf(answerOf(
        [&](ServiceClient &client, const QString &address, ServiceClient::Done done) {
            client.updateRequest(address, user, password, host, std::move(done));
        },
        deadline));
}

QString loginRequest(const QString &user, const QString &password, std::chrono::milliseconds deadline) {
    return textOf(
        answerOf([&](ServiceClient &client, const QString &address,
                     ServiceClient::Done done) { client.loginRequest(address, user, password, std::move(done)); },
                 deadline));
}

} // namespace servicecalls

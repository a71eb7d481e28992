/*
 * Gives a loopback service its canned replies and runs local event loops, for a set time or until
 * a path has been requested, so that objects living in this thread keep working meanwhile.
 */
#include "BenchContext.h"

#include <QEventLoop>
#include <QTimer>

void answerAsUnchangedService(LoopbackService &service, std::chrono::milliseconds updateDelay) {
    // Addresses from the range set aside for documentation.
    service.setReply("/ip.php", UnchangedAddressReply);
    service.setReply("/update.php", UpdateDoneReply, updateDelay);
}

bool waitForRequest(LoopbackService &service, const QByteArray &path, std::chrono::milliseconds timeout) {
    // A request that came before the call would not signal again, so the count is checked before
    // waiting.
    if (service.count(path) > 0)
        return true;
    QEventLoop loop;
    QObject::connect(&service, &LoopbackService::arrived, &loop, [&](const QByteArray &arrived) {
        if (arrived == path)
            loop.quit();
    });
    QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
    loop.exec();
    return service.count(path) > 0;
}

void keepServing(std::chrono::milliseconds duration) {
    QEventLoop loop;
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

/*
 * Times how long the client takes to send an update once the network is back with a new address.
 * One loopback service and one client folder serve all runs; each run starts a fresh client, waits
 * until it has read the network state, switches the link off and on and takes the time from the
 * service's first arrival. Since service and network manager outlast a run, runClient first clears
 * the arrivals, resets the answers and notes the read count.
 */
#include "NetworkChangeBench.h"

#include "BenchFolder.h"
#include "ChildProcess.h"

#include "FakeNetworkManager.h"

#include <QDeadlineTimer>
#include <QFileInfo>

namespace {

using namespace std::chrono_literals;
using Link = brimora::FakeNetworkManager::Link;

// The shortest interval the settings allow is one minute; a change falls anywhere inside it.
constexpr double TimerOnlyMeanWaitMs = 60000.0 / 2;

// Polls every 20 ms. The count is compared once more at the end, so a read in the last slice still
// counts even if the deadline has passed. With readsBefore at 4, a count of 5 is enough.
bool waitForStateRead(brimora::FakeNetworkManager &networkManager, int readsBefore, std::chrono::milliseconds timeout) {
    QDeadlineTimer deadline(timeout);
    while (networkManager.stateReads() <= readsBefore && !deadline.hasExpired())
        keepServing(20ms);
    return networkManager.stateReads() > readsBefore;
}

// False when the client never listened to NetworkManager, which makes further runs pointless.
bool runClient(BenchContext &context, brimora::FakeNetworkManager &networkManager, LoopbackService &service,
               const QString &client, NetworkChangeFigures &figures) {
    service.forget();
    answerAsUnchangedService(service);
    // Must be taken before the client starts, or its read could already be included and the wait
    // would time out.
    const int readsBefore = networkManager.stateReads();
    ChildProcess process;
    const QString log = QFileInfo(client).absolutePath() + QStringLiteral("/client.log");
    if (!process.start(client, {}, log, false)) {
        context.problem(QStringLiteral("the client did not start"));
        // True here means "go on with the next run", not success; no sample has been added.
        return true;
    }
    if (!waitForRequest(service, "/ip.php", 20s)) {
        context.problem(QStringLiteral("a client did not finish its start-up (see %1)").arg(log));
        return true;
    }
    if (!waitForStateRead(networkManager, readsBefore, 10s)) {
        context.problem(QStringLiteral("the client does not listen to NetworkManager"));
        return false;
    }
    // The subscription to NetworkManager's signal follows right after its state was read.
    keepServing(200ms);

    networkManager.setLink(Link::Offline);
    service.setReply("/ip.php", "198.51.100.9\n");
    // Start-up sent an update too; left in place, it would end the wait below at once with a time
    // from before the change.
    service.forget();
    const BenchClock::time_point online = BenchClock::now();
    networkManager.setLink(Link::Online);
    if (!waitForRequest(service, "/update.php", 15s)) {
        context.problem(QStringLiteral("no update request within 15 s of the network coming back"));
        return true;
    }
    const BenchClock::time_point arrived = *service.firstArrival("/update.php");
    // The arrival is already stored, so this wait cannot change the figure. It holds SIGTERM back
    // until an address query has come in, for 5 s at most.
    waitForRequest(service, "/ip.php", 5s);
    process.terminate();
    if (!process.waitForExit(5s))
        context.problem(QStringLiteral("a client ignored SIGTERM"));
    figures.changeToUpdateMs.add(std::chrono::duration<double, std::milli>(arrived - online).count());
    // One constant for each measured change, so both sets hold the same number of samples.
    figures.timerOnlyMs.add(TimerOnlyMeanWaitMs);
    return true;
}

} // namespace

NetworkChangeFigures measureNetworkChange(BenchContext &context, brimora::FakeNetworkManager &networkManager) {
    NetworkChangeFigures figures;
    // Without the fake on the bus no client could see the change, so the figures come back empty.
    if (!networkManager.isRegistered())
        return figures;
    LoopbackService service;
    if (!service.listen()) {
        context.problem(QStringLiteral("no loopback port for the network-change runs"));
        return figures;
    }
    QString error;
    const QString client =
        prepareBenchFolder(context.workFolder + QStringLiteral("/network"), context.client, service.baseUrl(), &error);
    if (client.isEmpty()) {
        context.problem(error);
        return figures;
    }
    for (int run = 0; run < context.runs; ++run) {
        if (!runClient(context, networkManager, service, client, figures))
            break;
    }
    return figures;
}

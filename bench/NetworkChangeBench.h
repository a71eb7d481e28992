#pragma once

#include "BenchContext.h"
#include "Samples.h"

namespace brimora {
class FakeNetworkManager;
}

struct NetworkChangeFigures {
    Samples changeToUpdateMs; // the network online again to the update request at the service
    Samples timerOnlyMs;      // the mean wait of a client that only polls, at its shortest interval
};

// Each run starts the client with a saved setup, waits until it listens to NetworkManager, takes the
// network down and up again with a new address at the service, and times the update request.
NetworkChangeFigures measureNetworkChange(BenchContext &context, brimora::FakeNetworkManager &networkManager);

#pragma once

#include "BenchContext.h"
#include "Samples.h"

struct IdleFigures {
    Samples clientMsPerMinute;    // CPU time over the idle window, scaled to one minute
    Samples referenceMsPerMinute; // the reference program, left standing with its window
    int updateTicks = 0;          // updates sent by the clients during the window (none expected)
    int threadsEnded = 0;         // client threads that ended in the window (their last moments go uncounted)
};

// Starts all the idle samples together, each client with its own service, lets them settle, then
// measures them over the same window.
IdleFigures measureIdle(BenchContext &context);

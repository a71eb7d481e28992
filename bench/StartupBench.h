#pragma once

#include "BenchContext.h"
#include "Samples.h"

struct StartupFigures {
    Samples clientStartMs;    // process start to the update request at the service
    Samples clientPeakMb;     // peak resident memory once the start-up update has settled
    Samples referenceShownMs; // process start to the reference window painted
    Samples referenceExitMs;  // process start to the reference's exit
    Samples referencePeakMb;
    // The reference with the client's transport library loaded and set up as the first request sets it up.
    Samples transportShownMs;
    Samples transportPeakMb;
    // The client on an X server of the bench's own, with a tray host on the bus (the status icon made) and
    // without one.
    Samples trayStartMs;
    Samples trayPeakMb;
    Samples noTrayStartMs;
    Samples noTrayPeakMb;
};

// Alternates runs of the reference and of the client, after one warm-up run of each.
StartupFigures measureStartup(BenchContext &context);

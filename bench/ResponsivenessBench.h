#pragma once

#include "BenchContext.h"
#include "Samples.h"

struct ResponsivenessFigures {
    Samples clientGapMs;    // longest probe gap while the start-up's requests ran
    Samples requestSpanMs;  // how long they ran (the update waits 3 s on the service)
    Samples referenceGapMs; // longest probe gap of the reference over 3 s with nothing to do
};

inline constexpr std::chrono::milliseconds slowUpdateDelay{3000};

ResponsivenessFigures measureResponsiveness(BenchContext &context);

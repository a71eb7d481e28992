#pragma once

#include "DesktopBuses.h"

namespace brimora {

// The desktop's buses as a test's client uses them: the test's private bus, which stands in for the system
// bus too. One for the test program, made on first use; like the client's own, it stays until the process ends.
inline DesktopBuses &testBuses() {
    static DesktopBuses *const buses = new DesktopBuses(DesktopBuses::addressesFromEnvironment());
    return *buses;
}

} // namespace brimora

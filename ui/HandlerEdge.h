#pragma once

#include <functional>

namespace brimora::ui {

// Runs one event handler to its end, so that nothing unwinds through Qt's signal, timer or event frames:
// a failure is handed to the general failure report.
void runHandler(const std::function<void()> &handler) noexcept;

} // namespace brimora::ui

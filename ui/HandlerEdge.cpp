/*
 * Calls a handler and turns whatever it throws into a failure report, with the exception's own
 * text where it has one.
 */
#include "HandlerEdge.h"

#include "Application.h"

#include "Failure.h"

#include <exception>

namespace brimora::ui {

// An exception from the reporting itself ends the program.
void runHandler(const std::function<void()> &handler) noexcept {
    try {
        handler();
    } catch (const brimora::Failure &failure) {
        Application::reportFailure(failure.message());
    } catch (const std::exception &failure) {
        Application::reportFailure(QString::fromUtf8(failure.what()));
    } catch (...) {
        Application::reportFailure(Application::unknownFailureMessage());
    }
}

} // namespace brimora::ui

/*
 * Shares one count of waiting requests and a cancel flag that requestEnded() leaves set.
 */
#include "RequestActivity.h"

namespace brimora::service {

RequestActivity &RequestActivity::instance() {
    static RequestActivity activity;
    return activity;
}

void RequestActivity::requestStarted() {
    ++m_waiting;
}

void RequestActivity::requestEnded() {
    // With two waiting, the first end leaves 1 and emits nothing.
    if (--m_waiting == 0)
        Q_EMIT idle();
}

void RequestActivity::cancel() {
    m_cancelled = true;
}

} // namespace brimora::service

// The detection thread's request entry points: other threads only set
// flags and the wake event here.
#include <cstring>

#include "private/mainprocess/detection/DetectState.h"

namespace DetectDetail {

void DetectWake(DetectState& d) {
    std::lock_guard<std::mutex> hold(d.wakeLock);
    d.woken = true;
    d.wakeCond.notify_all();
}

}  // namespace DetectDetail

using DetectDetail::DetectState;
using DetectDetail::DetectWake;

void CDetect::RequestSDCheck() {
    m_state->d.checkRequested = true;
    DetectWake(m_state->d);
}

void CDetect::RequestSimReport() {
    m_state->d.simPending = true;
    DetectWake(m_state->d);
}

void CDetect::DeliverRegisterResult(int code, const void* record) {
    if (!record) return;
    DetectState& d = m_state->d;
    {
        std::lock_guard<std::mutex> hold(d.registerLock);
        std::memcpy(&d.record, record, sizeof d.record);
        d.registerCode = code;
        d.registerPending = true;
    }
    DetectWake(d);
}

// The detection thread's request entry points and its state: other
// threads only set flags and the wake event here.
#include <cstring>

#include "private/mainprocess/detection/DetectState.h"

namespace DetectDetail {

DetectState& Detect() {
    // Kept to the process's end: a thread its owner has not ended yet (a
    // process that exits with the detection living) never finds it gone.
    static auto* state = new DetectState;
    return *state;
}

void DetectWake() {
    DetectState& d = Detect();
    std::lock_guard<std::mutex> hold(d.wakeLock);
    d.woken = true;
    d.wakeCond.notify_all();
}

}  // namespace DetectDetail

using DetectDetail::Detect;
using DetectDetail::DetectState;
using DetectDetail::DetectWake;

void DetectRequestSDCheck() {
    Detect().checkRequested = true;
    DetectWake();
}

void DetectThreadReset() { DetectRequestSDCheck(); }

void DetectRequestSimReport() {
    Detect().simPending = true;
    DetectWake();
}

void DetectDeliverRegisterResult(int code, const void* record) {
    if (!record) return;
    DetectState& d = Detect();
    {
        std::lock_guard<std::mutex> hold(d.registerLock);
        std::memcpy(&d.record, record, sizeof d.record);
        d.registerCode = code;
        d.registerPending = true;
    }
    DetectWake();
}

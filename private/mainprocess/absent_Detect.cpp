// The detection thread's entries until the thread is built: nothing runs.
#include "private/mainprocess/Detect.h"

#include "bases/common/sdk_log.h"

void DetectRequestSDCheck() { PELUX_NOT_BUILT(); }
void DetectDeliverRegisterResult(int, const void*) { PELUX_NOT_BUILT(); }
int DetectThreadStart() {
    PELUX_NOT_BUILT();
    return -1;
}
void DetectThreadStop() { PELUX_NOT_BUILT(); }
void DetectThreadReset() { PELUX_NOT_BUILT(); }
void DetectSDCardStatus(int) { PELUX_NOT_BUILT(); }
void DetectStopSystemTimeTimer() { PELUX_NOT_BUILT(); }

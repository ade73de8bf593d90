// The internal event filter until it is built: nothing runs, snapshots are
// refused.
#include "private/mainprocess/InternalEventFilter.h"

#include "bases/common/sdk_log.h"

void InternalEventFilterStart() { PELUX_NOT_BUILT(); }
void InternalEventFilterStop() { PELUX_NOT_BUILT(); }
void InternalEventFilterStopCombineEvent() { PELUX_NOT_BUILT(); }
int InternalEventFilterSetSdcardThumb(int, int, void*) {
    PELUX_NOT_BUILT();
    return -1;
}

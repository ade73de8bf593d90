// The event filter's SD-card switch until the filter is built: nothing to
// switch. An object of its own, so tests that stand in for the filter's
// start and stop still link the SD-card control.
#include "bases/common/sdk_log.h"
#include "private/mainprocess/InternalEventFilter.h"

void InternalEventFilterStartSDCardEventAndThumb(int) { PELUX_NOT_BUILT(); }

// The schedule process's event side until it is built: no task claims an
// event and the alarm mask takes nothing. An object of its own, so tests
// can record what reaches it.
#include "bases/common/sdk_log.h"
#include "private/mainprocess/schedule/Schedule.h"

int ScheduleFindTriggerMode(int, int*) {
    PELUX_NOT_BUILT();
    return 0;
}
void ScheduleEventTag(int, int) { PELUX_NOT_BUILT(); }

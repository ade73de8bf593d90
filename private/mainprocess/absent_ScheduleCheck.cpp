// The schedule lists' re-evaluation until the schedule service is built.
// An object of its own, so tests standing in for the service still link it.
#include "bases/common/sdk_log.h"
#include "private/mainprocess/schedule/Schedule.h"

int ScheduleCheckAll() {
    PELUX_NOT_BUILT();
    return 1;
}

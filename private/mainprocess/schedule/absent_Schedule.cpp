// The schedule process until it is built: no answer.
#include "private/mainprocess/schedule/Schedule.h"

#include "bases/common/sdk_log.h"

int ScheduleQueryConfig(void*) {
    PELUX_NOT_BUILT();
    return -1;
}

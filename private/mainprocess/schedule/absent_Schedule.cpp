// The schedule process until it is built: no answer.
#include "private/mainprocess/schedule/Schedule.h"

#include "bases/common/sdk_log.h"

int ScheduleServiceStart() {
    PELUX_NOT_BUILT();
    return -1;
}
void ScheduleServiceStop() { PELUX_NOT_BUILT(); }
void ScheduleRefresh() { PELUX_NOT_BUILT(); }
int ScheduleTurnOffSchedule() {
    PELUX_NOT_BUILT();
    return 0;
}
int ScheduleTurnOnSchedule() {
    PELUX_NOT_BUILT();
    return 0;
}
int ScheduleCruiseSchedule() {
    PELUX_NOT_BUILT();
    return 0;
}
int ScheduleMotionDetectionSchedule() {
    PELUX_NOT_BUILT();
    return 0;
}
int ScheduleOffdutySchedule() {
    PELUX_NOT_BUILT();
    return 0;
}

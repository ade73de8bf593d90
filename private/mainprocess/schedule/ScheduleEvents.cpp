// The event filter's side of the schedule process: which events a schedule
// task claims, and the alarm mask (the product's links of CEventSchedule).
#include "private/mainprocess/schedule/Schedule.h"
#include "private/mainprocess/schedule/ScheduleProcess.h"

int ScheduleFindTriggerMode(CScheduleProcess& process, int type, int* mode) {
    int found = 0;
    if (process.FindTriggerMode(type, &found) != 0) return 0;
    if (mode) *mode = found;
    return 1;
}

void ScheduleEventTag(CScheduleProcess& process, int type, int action) { process.BriskoEventTag(type, action); }

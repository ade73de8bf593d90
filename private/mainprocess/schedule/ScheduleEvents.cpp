// The event filter's side of the schedule process: which events a schedule
// task claims, and the alarm mask (the product's links of CEventSchedule).
#include "private/mainprocess/schedule/Schedule.h"
#include "private/mainprocess/schedule/ScheduleProcess.h"

int ScheduleFindTriggerMode(int type, int* mode) {
    int found = 0;
    if (CScheduleProcess::Instance().FindTriggerMode(type, &found) != 0) return 0;
    if (mode) *mode = found;
    return 1;
}

void ScheduleEventTag(int type, int action) { CScheduleProcess::Instance().BriskoEventTag(type, action); }

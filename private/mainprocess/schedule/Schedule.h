// The schedule process: the schedule tasks and their alarm mask, as the rest
// of the core asks about them.
#pragma once

// The schedule service's answer to the cloud library's schedule query.
int ScheduleQueryConfig(void* out);
// The schedule service and its threads: 0 or -1.
int ScheduleServiceStart();
void ScheduleServiceStop();
// Re-reads the schedules after the profile changed.
void ScheduleRefresh();
// Re-evaluates every schedule list (a manual camera switch cleared their
// manual-change times): 1.
int ScheduleCheckAll();
// Whether a schedule task claims the event type: 1 with its trigger mode
// in *mode, 0 when none does.
int ScheduleFindTriggerMode(int type, int* mode);
// Feeds the alarm mask with one event (action 0 start, 1 stop).
void ScheduleEventTag(int type, int action);

// Re-evaluate one schedule list after the cloud changed it, re-arming its
// timer: the camera's turn-off windows (list mode 0) or turn-on windows
// (other modes), the automatic cruise, motion detection and off-duty
// detection. 1, or 0 when the list or the camera status cannot be read.
int ScheduleTurnOffSchedule();
int ScheduleTurnOnSchedule();
int ScheduleCruiseSchedule();
int ScheduleMotionDetectionSchedule();
int ScheduleOffdutySchedule();

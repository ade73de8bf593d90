// The schedule process: the schedule tasks and their alarm mask, as the rest
// of the core asks about them.
//
// The setting-centre lists (camera turn-off and turn-on windows, cruise,
// motion detection, off-duty detection) each have a timer that fires at the
// list's next window boundary and re-evaluates it. Lock order: the module's
// lifecycle lock, then its evaluation lock, then a retry slot's lock; the
// device calls an evaluation leads to are made after the evaluation lock is
// released.
#pragma once

struct ScheduleList;
struct cg_timer;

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

// The module's operation table, in its fixed order; every slot is filled.
struct ScheduleOps {
    int (*init)();       // 1
    int (*uninit)();     // 1
    int (*checkAll)();   // init, then every list in order: 1
    int (*reserved4)();  // 1
    int (*turnOff)();    // with the turn-off retry counter reset
    int (*reserved6)();  // 1
    int (*reserved7)();  // 1
    int (*cruise)();
    int (*motion)();
    int (*offduty)();
    int (*turnOn)();  // with the turn-on retry counter reset
    // Evaluates a list for one of the module's timers: *valid 1 when now
    // lies in a window, and the timer armed at the next boundary. 1, or 0
    // when the list, the timer or valid is missing (or the timer is not
    // one of the module's). settime < 0: a window begun before the timer's
    // last manual change does not count.
    int (*checkSettingCentre)(ScheduleList* list, cg_timer* timer, char* valid, int settime);
};
const ScheduleOps* ScheduleGetOps();

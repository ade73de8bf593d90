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

#include <cstdint>
#include <functional>

class CScheduleProcess;
struct ScheduleList;
struct cg_timer;

// What the schedules reach above them: the daylight-saving shift of their
// windows, the event filter's switches and the cloud save of the camera
// status. The Core owns one with the product's (a test makes its own); the
// module's timers, retries and entry points use the living one's links, and
// with none living their windows are not shifted, the filter is not told
// and every save is refused (-1).
class CSchedules {
public:
    struct Links {
        // Shifts a window's start and stop (seconds) in place by the
        // daylight-saving offset in force (null: not shifted).
        void (*shift)(int64_t* start, int64_t* stop) = nullptr;
        // The event filter's switches of motion and off-duty events
        // (1 passes them; the Core hands its filter's; null: not told).
        std::function<void(int flag)> motionFilter;
        std::function<void(int flag)> offdutyFilter;
        // Saves a new camera status to the cloud: 0, or the cloud's
        // refusal (null: -1).
        int (*saveStatus)(int status) = nullptr;
        // A saved new status switches the camera (the Core's device
        // behaviours, from the store; null: the camera is not switched).
        std::function<void(int status)> applyStatus;
    };

    explicit CSchedules(const Links& links);
    ~CSchedules();
    CSchedules(const CSchedules&) = delete;
    CSchedules& operator=(const CSchedules&) = delete;

private:
    const Links m_links;
};

// The schedule service and its threads: 0 or -1.
int ScheduleServiceStart();
void ScheduleServiceStop();
// Re-reads the schedules after the profile changed.
void ScheduleRefresh();
// Re-evaluates every schedule list (a manual camera switch cleared their
// manual-change times): 1.
int ScheduleCheckAll();
// Whether a task of the schedule process claims the event type: 1 with its
// trigger mode in *mode, 0 when none does.
int ScheduleFindTriggerMode(CScheduleProcess& process, int type, int* mode);
// Feeds the process's alarm mask with one event (action 0 start, 1 stop).
void ScheduleEventTag(CScheduleProcess& process, int type, int action);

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

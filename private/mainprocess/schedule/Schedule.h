// The schedule process: the schedule tasks and their alarm mask, as the rest
// of the core asks about them.
//
// The setting-centre lists (camera turn-off and turn-on windows, cruise,
// motion detection, off-duty detection) each have a timer that fires at the
// list's next window boundary and re-evaluates it. Lock order: the
// schedules' lifecycle lock, then their evaluation lock, then a retry slot's
// lock; the device calls an evaluation leads to are made after the
// evaluation lock is released.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class CScheduleProcess;
struct ScheduleList;
struct cg_timer;

// The setting-centre schedules: their timers, their retries of a refused
// status save and what they reach above them (the daylight-saving shift of
// their windows, the event filter's switches and the cloud save of the
// camera status). The Core owns one with the product's links (a test makes
// its own) and hands it to those that start, stop and re-evaluate it (the
// run, the server messages' set requests); an unset link is skipped: the
// windows are not shifted, the filter is not told and every save is
// refused (-1). Dropping it stops a started service (retries woken and
// joined, timers destroyed once their callbacks are over).
class CSchedules {
public:
    struct Links {
        // Shifts a window's start and stop (seconds) in place by the
        // daylight-saving offset in force (the Core's: its daylight-saving
        // data over its cloud session; null: not shifted).
        std::function<void(int64_t* start, int64_t* stop)> shift;
        // The event filter's switches of motion and off-duty events
        // (1 passes them; the Core hands its filter's; null: not told).
        std::function<void(int flag)> motionFilter;
        std::function<void(int flag)> offdutyFilter;
        // Saves a new camera status to the cloud: 0, or the cloud's
        // refusal (null: -1).
        std::function<int(int status)> saveStatus;
        // A saved new status switches the camera (the Core's device
        // behaviours, from the store; null: the camera is not switched).
        std::function<void(int status)> applyStatus;
    };

    explicit CSchedules(const Links& links);
    ~CSchedules();
    CSchedules(const CSchedules&) = delete;
    CSchedules& operator=(const CSchedules&) = delete;

    // The service: its timers made (1, also when already started), and
    // its retries and timers ended (1).
    int Start();
    int Stop();
    // Starts the service, then re-evaluates every list in order with the
    // retry counters reset (after the profile changed, or a manual camera
    // switch cleared the lists' manual-change times): 1.
    int CheckAll();

    // Re-evaluate one list after the cloud changed it, re-arming its timer:
    // the camera's turn-off windows (list mode 0) or turn-on windows (other
    // modes), their retry counter reset first when `afresh`, the automatic
    // cruise, motion detection and off-duty detection. 1, or 0 when the
    // list or the camera status cannot be read (a turn: also while the
    // service is stopped, or when the save was refused).
    int TurnOff(bool afresh = false);
    int TurnOn(bool afresh = false);
    int Cruise();
    int Motion();
    int Offduty();

    // Evaluates a list for one of the service's timers: *valid 1 when now
    // lies in a window, and the timer armed at the next boundary. 1, or 0
    // when the list, the timer or valid is missing (or the timer is not
    // one of the service's). settime < 0: a window begun before the
    // timer's last manual change does not count.
    int CheckSettingCentre(ScheduleList* list, cg_timer* timer, char* valid, int settime);

    struct State;

private:
    const std::unique_ptr<State> m_state;
};

// Whether a task of the schedule process claims the event type: 1 with its
// trigger mode in *mode, 0 when none does.
int ScheduleFindTriggerMode(CScheduleProcess& process, int type, int* mode);
// Feeds the process's alarm mask with one event (action 0 start, 1 stop).
void ScheduleEventTag(CScheduleProcess& process, int type, int action);

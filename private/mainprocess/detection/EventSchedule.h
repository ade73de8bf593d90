// The schedule process as the event entry and the event filter ask it:
// whether a schedule task takes an event type uncombined, and the alarm
// mask each forwarded event feeds. The Core owns one (a test makes its own
// with links that record); the functions below work on the living one, and
// without one no task claims a type and no event is kept.
#pragma once

#include <functional>

class CScheduleProcess;

class CEventSchedule {
public:
    struct Links {
        // 1 with the task's trigger mode in *mode when a schedule task
        // claims the type, 0 when none does (null: none does).
        std::function<int(int type, int* mode)> findTriggerMode;
        // One event for the alarm mask, action 0 start, 1 stop (null: kept nowhere).
        std::function<void(int type, int action)> eventTag;
    };
    // The answers of the schedule process handed (the Core's), which
    // outlives the links.
    static Links ProductLinks(CScheduleProcess& process);

    explicit CEventSchedule(const Links& links);
    ~CEventSchedule();
    CEventSchedule(const CEventSchedule&) = delete;
    CEventSchedule& operator=(const CEventSchedule&) = delete;

private:
    const Links m_links;
};

// The living schedule's answers (none living: none), as the links above.
int EventScheduleFindTriggerMode(int type, int* mode);
void EventScheduleTag(int type, int action);

// The schedule process as the event entry and the event filter ask it:
// whether a schedule task takes an event type uncombined, and the alarm
// mask each forwarded event feeds. The Core owns one (a test makes its own
// with links that record); the functions below work on the living one, and
// without one on the product's schedule process.
#pragma once

class CEventSchedule {
public:
    struct Links {
        // 1 with the task's trigger mode in *mode when a schedule task
        // claims the type, 0 when none does (null: none does).
        int (*findTriggerMode)(int type, int* mode) = nullptr;
        // One event for the alarm mask, action 0 start, 1 stop (null: kept nowhere).
        void (*eventTag)(int type, int action) = nullptr;
    };
    // The schedule process's own answers.
    static Links ProductLinks();

    explicit CEventSchedule(const Links& links = ProductLinks());
    ~CEventSchedule();
    CEventSchedule(const CEventSchedule&) = delete;
    CEventSchedule& operator=(const CEventSchedule&) = delete;

private:
    const Links m_links;
};

// The living schedule's (or the product's) answers, as the links above.
int EventScheduleFindTriggerMode(int type, int* mode);
void EventScheduleTag(int type, int action);

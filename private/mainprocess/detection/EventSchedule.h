// The schedule process as the event entry and the event filter ask it:
// whether a schedule task takes an event type uncombined, and the alarm
// mask each forwarded event feeds. The askers hold a share of the answers
// (CEventScheduleAnswers), which may outlive the event schedule: the Core
// makes the share before the bridge that hands it on and binds its event
// schedule to it; a test makes its own event schedule with links that
// record. Without a bound event schedule no task claims a type and no event
// is kept.
#pragma once

#include <functional>
#include <memory>
#include <shared_mutex>

class CScheduleProcess;

class CEventScheduleAnswers;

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
    // outlives the event schedule.
    static Links ProductLinks(CScheduleProcess& process);

    // Binds the links to `answers` until dropped.
    CEventSchedule(const Links& links, std::shared_ptr<CEventScheduleAnswers> answers);
    // Binds them to answers of its own.
    explicit CEventSchedule(const Links& links);
    // Unbinds, once the asks under way are over.
    ~CEventSchedule();
    CEventSchedule(const CEventSchedule&) = delete;
    CEventSchedule& operator=(const CEventSchedule&) = delete;

    std::shared_ptr<const CEventScheduleAnswers> Answers() const { return m_answers; }

private:
    const std::shared_ptr<CEventScheduleAnswers> m_answers;
};

// What the event schedule bound to it answers; unbound: no task claims a
// type (0) and no event is kept. Any thread.
class CEventScheduleAnswers {
public:
    int FindTriggerMode(int type, int* mode) const;
    void Tag(int type, int action) const;

private:
    friend class CEventSchedule;
    // Exclusive for a bind or unbind, shared by the asks.
    mutable std::shared_mutex m_mutex;
    CEventSchedule::Links m_links;
};

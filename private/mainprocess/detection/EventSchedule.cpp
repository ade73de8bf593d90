#include "private/mainprocess/detection/EventSchedule.h"

#include "private/mainprocess/basics/LiveState.h"
#include "private/mainprocess/schedule/Schedule.h"

namespace {

// The event entry and the filter's thread ask with no handle to pass; the
// links are set at construction and never change.
CLiveState<const CEventSchedule::Links> g_eventScheduleLive;

CEventSchedule::Links EventScheduleLinks() {
    const CEventSchedule::Links* live = g_eventScheduleLive.Get();
    return live ? *live : CEventSchedule::Links();
}

}  // namespace

CEventSchedule::Links CEventSchedule::ProductLinks(CScheduleProcess& process) {
    CScheduleProcess* const p = &process;
    Links links;
    links.findTriggerMode = [p](int type, int* mode) { return ScheduleFindTriggerMode(*p, type, mode); };
    links.eventTag = [p](int type, int action) { ScheduleEventTag(*p, type, action); };
    return links;
}

CEventSchedule::CEventSchedule(const Links& links) : m_links(links) {
    g_eventScheduleLive.Claim(&m_links, "event schedule");
}

CEventSchedule::~CEventSchedule() { g_eventScheduleLive.Release(); }

int EventScheduleFindTriggerMode(int type, int* mode) {
    const CEventSchedule::Links links = EventScheduleLinks();
    return links.findTriggerMode ? links.findTriggerMode(type, mode) : 0;
}

void EventScheduleTag(int type, int action) {
    const CEventSchedule::Links links = EventScheduleLinks();
    if (links.eventTag) links.eventTag(type, action);
}

#include "private/mainprocess/detection/EventSchedule.h"

#include <mutex>
#include <utility>

#include "private/mainprocess/schedule/Schedule.h"

CEventSchedule::Links CEventSchedule::ProductLinks(CScheduleProcess& process) {
    CScheduleProcess* const p = &process;
    Links links;
    links.findTriggerMode = [p](int type, int* mode) { return ScheduleFindTriggerMode(*p, type, mode); };
    links.eventTag = [p](int type, int action) { ScheduleEventTag(*p, type, action); };
    return links;
}

CEventSchedule::CEventSchedule(const Links& links, std::shared_ptr<CEventScheduleAnswers> answers)
    : m_answers(std::move(answers)) {
    std::unique_lock<std::shared_mutex> bind(m_answers->m_mutex);
    m_answers->m_links = links;
}

CEventSchedule::CEventSchedule(const Links& links) : CEventSchedule(links, std::make_shared<CEventScheduleAnswers>()) {}

CEventSchedule::~CEventSchedule() {
    std::unique_lock<std::shared_mutex> unbind(m_answers->m_mutex);
    m_answers->m_links = Links();
}

int CEventScheduleAnswers::FindTriggerMode(int type, int* mode) const {
    std::shared_lock<std::shared_mutex> ask(m_mutex);
    return m_links.findTriggerMode ? m_links.findTriggerMode(type, mode) : 0;
}

void CEventScheduleAnswers::Tag(int type, int action) const {
    std::shared_lock<std::shared_mutex> ask(m_mutex);
    if (m_links.eventTag) m_links.eventTag(type, action);
}

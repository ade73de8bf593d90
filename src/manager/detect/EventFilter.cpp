#include "src/manager/detect/EventFilter.h"

#include <utility>

#include "device/detect/VideoDetect.h"
#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"
#include "bases/bus/NoticeManager.h"
#include "bases/bus/Notices.h"

namespace Manager {

namespace {

enum EventFilterClass { kFilterPlain, kFilterLongHold, kFilterShortHold };

EventFilterClass EventFilterClassOf(int type) {
    if (type == 1 || type == 6 || type == 29 || (type >= 50 && type <= 83)) return kFilterLongHold;
    if (type == 28 || type == 30) return kFilterShortHold;
    return kFilterPlain;
}

uint64_t EventFilterMonotonicMs() { return static_cast<uint64_t>(Board::Clock::MonotonicMs()); }
uint64_t EventFilterWallMs() { return static_cast<uint64_t>(Board::Clock::WallMs()); }

const char* EventFilterActionText(int action) { return action == 0 ? "start" : " stop"; }

}  // namespace

EventFilter& EventFilter::Instance() {
    static EventFilter filter(INoticeManager::Instance(),
                              [] { return Device::CVideoDetect::Instance()->GetDetectInterval(); });
    return filter;
}

EventFilter::EventFilter(INoticeManager* bus, std::function<int()> startDelayMs)
    : Base::CLoopThread("EventFilter"), m_bus(bus), m_startDelayMs(std::move(startDelayMs)) {}

EventFilter::~EventFilter() { Stop(); }

void EventFilter::Start() {
    std::lock_guard<std::mutex> control(m_controlMutex);
    if (m_running.load()) {
        BASE_LOG(3, "thread have started!\n");
        return;
    }
    m_running.store(true);
    StartThread();
}

void EventFilter::Stop() {
    std::lock_guard<std::mutex> control(m_controlMutex);
    if (!m_running.load()) {
        BASE_LOG(3, "thread have stopped!\n");
        return;
    }
    m_running.store(false);
    StopThread();
}

void EventFilter::SetCombineSpan(int seconds) {
    std::lock_guard<std::mutex> lock(m_tagMutex);
    m_spanSeconds = seconds;
    BASE_LOG(3, "combine span value: %d\n", seconds);
}

bool EventFilter::AddEvent(int type, const DetectRecord& given) {
    if (type < 0 || type >= kTypeCount) {
        BASE_LOG(7, "event type(%d) out of range, dropped\n", type);
        return false;
    }
    if (!m_running.load()) return true;
    DetectRecord record = given;
    record.type = type;
    if (!RepeatFilter(type, record)) return true;
    CheckTimers();
    Schedule(type, record);
    bool wake;
    {
        std::lock_guard<std::mutex> timers(m_timerMutex);
        std::lock_guard<std::mutex> queue(m_queueMutex);
        wake = m_timers.empty() || !m_queue.empty();
    }
    if (wake) SignalThread(0);
    return true;
}

// False when the record repeats the type's current state.
bool EventFilter::RepeatFilter(int type, const DetectRecord& record) {
    if (EventFilterClassOf(type) != kFilterPlain || type == 4) return true;
    const bool on = (type == 0 || type == 23) ? record.value >= 1 : record.action == 0;
    std::lock_guard<std::mutex> lock(m_tagMutex);
    if (on == (m_states[type] != 0)) return false;
    m_states[type] = on ? 1 : 0;
    return true;
}

void EventFilter::Queue(const DetectRecord& record) {
    std::lock_guard<std::mutex> lock(m_queueMutex);
    m_queue.push_back(record);
}

void EventFilter::Schedule(int type, DetectRecord record) {
    const uint64_t now = EventFilterMonotonicMs();
    std::lock_guard<std::mutex> lock(m_timerMutex);
    auto lowerEarliest = [this](uint64_t due) {
        if (m_earliestDueMs == 0 || due < m_earliestDueMs) m_earliestDueMs = due;
    };
    const EventFilterClass cls = EventFilterClassOf(type);
    if (cls != kFilterPlain) {
        const uint64_t hold = cls == kFilterLongHold ? kLongHoldMs : kShortHoldMs;
        const uint64_t due = now + hold;
        auto it = m_timers.find(type);
        if (it != m_timers.end()) {
            // A repeat lengthens the event; its stop is stamped from this
            // report, or a long sound would be published as lasting 3 s.
            it->second.dueMs = due;
            it->second.record.timeMs = record.timeMs + hold;
            lowerEarliest(due);
            return;
        }
        record.action = 0;
        Queue(record);
        DetectRecord stop = record;
        stop.action = 1;
        stop.timeMs = record.timeMs + hold;
        m_timers[type] = Timer{due, stop};
        lowerEarliest(due);
        return;
    }
    if (type == 0) {
        record.action = record.value >= 1 ? 0 : 1;
        auto it = m_timers.find(0);
        if (it != m_timers.end()) {
            // A start still waiting out its delay: a stop cancels both.
            if (record.action == 1) m_timers.erase(it);
            return;
        }
        const int delay = m_startDelayMs ? m_startDelayMs() : 0;
        if (record.action == 0 && delay >= 1) {
            const uint64_t due = now + static_cast<uint64_t>(delay);
            m_timers[0] = Timer{due, record};
            lowerEarliest(due);
            return;
        }
        Queue(record);
        return;
    }
    if (type == 23) record.action = record.value >= 1 ? 0 : 1;
    Queue(record);
}

void EventFilter::CheckTimers() {
    const uint64_t t = EventFilterMonotonicMs() + 50;
    std::lock_guard<std::mutex> lock(m_timerMutex);
    if (m_earliestDueMs != 0 && t < m_earliestDueMs) return;
    uint64_t earliest = 0;
    for (auto it = m_timers.begin(); it != m_timers.end();) {
        if (it->second.dueMs <= t) {
            Queue(it->second.record);
            it = m_timers.erase(it);
            continue;
        }
        if (earliest == 0 || it->second.dueMs < earliest) earliest = it->second.dueMs;
        ++it;
    }
    m_earliestDueMs = earliest;
}

void EventFilter::DrainQueue() {
    for (;;) {
        DetectRecord record;
        {
            std::lock_guard<std::mutex> lock(m_queueMutex);
            if (m_queue.empty()) return;
            record = m_queue.front();
            m_queue.pop_front();
        }
        SetEvent(record);
    }
}

void EventFilter::ExpireHeldStops() {
    const uint64_t now = EventFilterWallMs();
    for (int type = 0; type < kTypeCount; ++type) {
        std::lock_guard<std::mutex> lock(m_tagMutex);
        Tag& tag = m_tags[type];
        if (tag.startMs == 0 || tag.heldStopMs == 0) continue;
        if (now - tag.heldStopMs > static_cast<uint64_t>(m_spanSeconds) * 1000) {
            PublishDetect(type, 1, tag.heldStopMs);
            tag = Tag();
        }
    }
}

void EventFilter::SetEvent(const DetectRecord& record) {
    const int type = record.type;
    std::lock_guard<std::mutex> lock(m_tagMutex);
    if (m_spanSeconds == 0) {
        PublishDetect(type, record.action, record.timeMs);
        return;
    }
    Tag& tag = m_tags[type];
    if (tag.startMs == 0) {
        if (record.action == 0) {
            tag.startMs = record.timeMs;
            PublishDetect(type, 0, record.timeMs);
        } else {
            BASE_LOG(7, "check tag(%d) why recv stop event when no start event!\n", type);
        }
        return;
    }
    if (record.action != 0) {
        tag.heldStopMs = record.timeMs;
        return;
    }
    if (tag.heldStopMs == 0) {
        BASE_LOG(7, "check tag(%d) why recv start event again!\n", type);
        return;
    }
    if (record.timeMs - tag.heldStopMs < static_cast<uint64_t>(m_spanSeconds) * 1000) {
        tag.heldStopMs = 0;  // stopped and started within the span: one event
        return;
    }
    PublishDetect(type, 1, tag.heldStopMs);
    tag.heldStopMs = 0;
    tag.startMs = record.timeMs;
    PublishDetect(type, 0, record.timeMs);
}

void EventFilter::ThreadProc() {
    BASE_LOG(2, "Begin___\n");
    for (;;) {
        if (WaitSignal(kWakeMs) < 0) break;
        CheckTimers();
        DrainQueue();
        ExpireHeldStops();
        m_turns.fetch_add(1);
    }
    HandlePendingEvents();
}

void EventFilter::HandlePendingEvents() {
    BASE_LOG(2, "Begin___\n");
    const uint64_t now = EventFilterWallMs();
    {
        std::lock_guard<std::mutex> lock(m_tagMutex);
        for (int type = 0; type < kTypeCount; ++type) {
            if (m_tags[type].startMs != 0) PublishDetect(type, 1, now);
            m_tags[type] = Tag();
            m_states[type] = 0;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_timerMutex);
        m_timers.clear();
        m_earliestDueMs = 0;
    }
    {
        std::lock_guard<std::mutex> lock(m_queueMutex);
        m_queue.clear();
    }
    BASE_LOG(2, "End___\n");
}

void EventFilter::PublishDetect(int type, int action, uint64_t timeMs) {
    Publish(Notice::Detect, type, action, timeMs, 0, nullptr);
}

bool EventFilter::Publish(const char* name, int type, int action, uint64_t timeMs, int value,
                          const void* detail) {
    BASE_LOG(3, "tag=%d, %s tagtime=%llu.\n", type, EventFilterActionText(action),
             static_cast<unsigned long long>(timeMs));
    DetectInfo info{};
    info.timeMs = timeMs;
    info.type = type;
    info.action = action;
    info.value = value;
    info.SetDetail(detail);
    if (m_bus) m_bus->Notify(name, &info, Notice::kDetectInfoSize);
    return true;
}

bool EventFilter::NotifyDetect(int tag, int action, uint64_t timeMs) {
    return Publish(Notice::Detect, tag, action, timeMs, 0, nullptr);
}

bool EventFilter::NotifyBodyDetect(int tag, int action, uint64_t timeMs, void* detail) {
    return Publish(Notice::BodyDetect, tag, action, timeMs, 0, detail);
}

bool EventFilter::NotifyPtzDetect(int tag, int action, uint64_t timeMs, void* detail) {
    return Publish(Notice::PtzStatus, tag, action, timeMs, 0, detail);
}

bool EventFilter::NotifyPanoPicture(int tag, int action, uint64_t, void* detail) {
    // The panorama notice carries no time.
    return Publish(Notice::PanoPicture, tag, action, 0, 0, detail);
}

bool EventFilter::NotifyGetDst(uint64_t timeMs) {
    BASE_LOG(3, "get dst tagtime=%llu.\n", static_cast<unsigned long long>(timeMs));
    DetectInfo info{};
    if (m_bus) m_bus->Notify(Notice::GetDst, &info, Notice::kDetectInfoSize);
    return true;
}

}  // namespace Manager

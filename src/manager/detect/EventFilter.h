// The event filter: turns the detectors' raw start and stop reports into
// clean detection events published as "Detect" on the notice bus. Repeated
// states are dropped, momentary reports get a start and a later stop, the
// start of motion waits out the hub's detect interval (a flicker makes
// nothing), and an event that stops and starts again within the combine
// span stays one event. Direct notices for kinds that need no filtering go
// out at once on the caller's thread.
//
// Filtered events are published on the "EventFilter" thread with the tag
// mutex held: subscribers must not call back into the filter.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "src/base/src/LoopThread.h"

namespace Manager {

class INoticeManager;

class EventFilter : public Base::CLoopThread {
public:
    static constexpr int kTypeCount = 85;  // types 0..84
    static constexpr int kWakeMs = 2500;
    static constexpr int kLongHoldMs = 3000;
    static constexpr int kShortHoldMs = 1000;
    static constexpr int kDefaultSpanSeconds = 3;

    // The filter's input: the detector's wall-clock time, the type, the
    // action (0 start, 1 stop, -1 when the value decides) and the value.
    struct DetectRecord {
        uint64_t timeMs = 0;
        int32_t type = 0;
        int32_t action = 0;
        int32_t value = 0;
    };

    // The filter of the process, publishing on the notice bus with the
    // detection hub's detect interval as the motion start delay.
    static EventFilter& Instance();

    // startDelayMs is asked at each motion start; below 1 means no delay.
    EventFilter(INoticeManager* bus, std::function<int()> startDelayMs);
    ~EventFilter() override;

    void Start();
    void Stop();
    bool IsRunning() const { return m_running.load(); }
    void SetCombineSpan(int seconds);
    // false (logged) for a type outside 0..84; true otherwise, also while
    // stopped, when the record is ignored.
    bool AddEvent(int type, const DetectRecord& record);

    // Direct notices: published at once, no state.
    bool NotifyDetect(int tag, int action, uint64_t timeMs);
    bool NotifyBodyDetect(int tag, int action, uint64_t timeMs, void* detail);
    bool NotifyPtzDetect(int tag, int action, uint64_t timeMs, void* detail);
    bool NotifyPanoPicture(int tag, int action, uint64_t timeMs, void* detail);
    bool NotifyGetDst(uint64_t timeMs);

    // Completed thread turns, so a test knows a turn after its clock step
    // has run.
    uint64_t Turns() const { return m_turns.load(); }

protected:
    void ThreadProc() override;

private:
    struct Tag {
        uint64_t startMs = 0;
        uint64_t heldStopMs = 0;
    };
    struct Timer {
        uint64_t dueMs;
        DetectRecord record;
    };

    bool RepeatFilter(int type, const DetectRecord& record);
    void Schedule(int type, DetectRecord record);
    void CheckTimers();
    void DrainQueue();
    void ExpireHeldStops();
    void HandlePendingEvents();
    void SetEvent(const DetectRecord& record);
    // Publishes "Detect" for a filtered event (tag mutex held).
    void PublishDetect(int type, int action, uint64_t timeMs);
    bool Publish(const char* name, int type, int action, uint64_t timeMs, int value,
                 const void* detail);
    void Queue(const DetectRecord& record);

    INoticeManager* m_bus;
    std::function<int()> m_startDelayMs;

    std::mutex m_tagMutex;
    int m_spanSeconds = kDefaultSpanSeconds;
    Tag m_tags[kTypeCount];
    uint8_t m_states[kTypeCount] = {};

    std::atomic<bool> m_running{false};
    std::mutex m_controlMutex;  // Start against Stop

    std::mutex m_timerMutex;
    std::map<int, Timer> m_timers;
    uint64_t m_earliestDueMs = 0;

    std::mutex m_queueMutex;
    std::deque<DetectRecord> m_queue;

    std::atomic<uint64_t> m_turns{0};
};

}  // namespace Manager

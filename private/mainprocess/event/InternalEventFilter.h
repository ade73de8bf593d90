// The camera core's event filter: detection events on their way to the
// cloud session. Drops what the schedules switched off, duplicate starts
// and unmatched stops; stretches short events to at least 8 s; merges
// events of one type that follow within the combine span; picks the notify
// value (silent period, per-type settings); records events with their
// picture on the microSD card; feeds the schedule process's alarm mask.
//
// Forwarding runs with the filter's mutex held: the cloud session and the
// schedule process must not call back into the filter. Switch(0) only
// flushes delayed and open events; the settings code stops the detectors
// themselves, so Filter does not read the switch.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "private/mainprocess/basics/QuillLoopThread.h"

class CEventScheduleAnswers;
struct CloudSessionFace;
struct SDCardRecorderFace;
struct StreamSnapshot;
struct cc_event_attribute;

class InternalEventFilter : public QuillBase::CLoopThread {
public:
    static constexpr int kTypeCount = 1001;  // types 0..1000
    static constexpr int kSdSlots = 50;
    static constexpr int kStackSize = 131072;
    static constexpr int kWaitMs = 100;
    static constexpr int64_t kHoldOffMs = 8000;
    static constexpr int kThumbRefused = static_cast<int>(0xCC008802u);

    // The schedule process the filter asks for every forwarded event, and
    // the card recorder its microSD events go to.
    struct Links {
        // The event schedule's answers (the Core's): a task claiming the
        // type with a trigger mode other than 0 takes no alarm tag, any
        // other forwarded event is tagged (null: none claims, nothing is
        // tagged).
        std::shared_ptr<const CEventScheduleAnswers> schedule;
        // The recorder an ended microSD slot is written to with its
        // picture (the Core's; null: written nowhere).
        std::shared_ptr<const SDCardRecorderFace> recorder;
    };
    // None: the Core hands its event schedule's answers and its recorder.
    static Links ProductLinks();

    explicit InternalEventFilter(const Links& links = ProductLinks());
    ~InternalEventFilter() override;

    // Starts the thread; the events go to the cloud session given, kept
    // until the next start (what Stop flushes goes there too). A start
    // while the thread runs keeps the running one's session.
    void Start(std::shared_ptr<const CloudSessionFace> cloud);
    void Stop();
    // action 0 start, 1 stop, 2 single event; 1 always. The attribute goes
    // on to the cloud session as it is; its picture (length at word 2, none
    // below 1) is what the microSD slot keeps.
    int Filter(int64_t timeMs, int type, int action, int extra, const cc_event_attribute* attribute);
    void Switch(int on);
    void StopCombineEvent();
    void SetCombineSpan(int seconds);
    void SetMotionScheduleFilter(int flag);
    void SetOffdutyScheduleFilter(int flag);
    void SetPaymentScheduleFilter(int flag);
    void SetSDCardSupportedEventMask(uint64_t mask);
    void StartSDCardEventAndThumb(int on);
    // 0, -1 (no picture) or kThumbRefused.
    int SetSdcardThumb(int type, int action, const StreamSnapshot* picture);

    // Completed thread turns, so a test knows a turn after its clock step ran.
    uint64_t Turns() const { return m_turns.load(); }

protected:
    void ThreadProc() override;

private:
    struct OpenSlot {
        int64_t startMs = 0;
        int64_t heldStopMs = 0;
    };
    struct DelayedStop {
        int64_t wakeMs;  // monotonic
        int64_t timeMs;
        int action;
        int extra;
    };
    struct SdSlot {
        int64_t startMs = 0;
        int64_t endMs = 0;
        int32_t type = 0;
        bool active = false;
        uint8_t* picture = nullptr;
        int32_t size = 0;
    };

    // All below with m_mutex held.
    // The attribute goes with the event only when it is forwarded at once.
    void ShortEventRule(int type, int action, int64_t timeMs, int extra,
                        const cc_event_attribute* attribute = nullptr);
    void SetEvent(int type, int action, int64_t timeMs, int extra,
                  const cc_event_attribute* attribute = nullptr);
    void ProcessDueDelayed();
    void ExpireHeldStops();
    void HandlePendingEvents();
    void FlushHeldStops();
    void SetEventAndThumb(int type, int action, int64_t timeMs, const uint8_t* picture, int32_t size);
    void EndSdSlot(int type, int64_t endMs);
    bool SdMaskAllows(int type) const;
    // Not under the mutex for action 2.
    void Forward(int type, int action, int64_t timeMs, int extra, const cc_event_attribute* attribute);
    int NotifyValue(int type);

    const Links m_links;
    std::recursive_mutex m_mutex;
    // The cloud session of the last start.
    std::shared_ptr<const CloudSessionFace> m_cloud;
    int m_spanSeconds = 0;
    // One Start or Stop at a time: the core's worker starts the filter at a
    // login while the camera's stop may be stopping it.
    std::mutex m_startStop;
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_running{false};
    OpenSlot m_open[kTypeCount];
    uint8_t m_active[kTypeCount] = {};
    int64_t m_holdOff[kTypeCount] = {};
    std::map<int, DelayedStop> m_delayed;
    int64_t m_earliestWakeMs = 0;
    // Written by the schedule threads, read by Filter.
    std::atomic<int> m_switch{1};
    std::atomic<int> m_motion{1};
    std::atomic<int> m_offduty{1};
    std::atomic<int> m_payment{1};
    SdSlot m_sd[kSdSlots];
    std::atomic<uint64_t> m_sdMask{0};
    std::atomic<bool> m_sdEnabled{false};
    int64_t m_lastStartMs = 0;
    std::atomic<uint64_t> m_turns{0};
};

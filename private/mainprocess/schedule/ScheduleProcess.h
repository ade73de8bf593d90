// The schedule process: owns the schedule tasks of the customer
// configuration and runs them. "CommonSchdule" polls every task once a
// second and carries out the actions of the open ones (anti-tamper alarms
// through device operation 51, snapshots handed to the cloud session as
// usage pictures, audio actions queued); "AudioSchdule" plays the queue.
// The alarm mask (event types seen since the last anti-tamper trigger) is
// fed by the internal event filter.
//
// Lock order: m_mutex (tasks, queue, usage text, alarm mask), then
// m_waitMutex (the threads' waits). Actions are collected under m_mutex and
// carried out after it is released, so a slow snapshot never holds up the
// event filter's tag calls. Results: 0, or -1 where the header says.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloudstream/include/brook_stream.h"
#include "private/mainprocess/schedule/ScheduleTask.h"
#include "src/cg/unix/cg_owned_thread.h"

// Device operation 51's record: the alarm to start (or the settings).
struct BriskoDefenseRecord {
    int32_t triggerNow;  // 1 when the schedule fires the actions
    int32_t on;
    int32_t timeMode;
    int32_t triggerMask;
    int32_t actionMask;  // 1 speaker, 2 light, 4 buzzer
    int32_t speakerTime;
    int32_t lightMode;
    int32_t lightTime;
    int32_t buzzerTime;
    int32_t speakerCount;
};

// Device operations the process uses.
enum {
    kScheduleOpDefence = 51,
    kScheduleOpSnapshot = 132,
    kScheduleOpSnapshotFree = 133,
};
// Play types of the audio arbitration.
enum { kSchedulePlayAlarm = 2, kSchedulePlayReminder = 6 };
constexpr int kScheduleEventReminder = 42;

class CScheduleProcess {
public:
    struct Links {
        // Device callback (51 with a BriskoDefenseRecord, 132/133 with a cc_snapshot).
        std::function<int(int op, void* arg)> device;
        std::function<int(const UsageImageRecord* image)> setUsageImage;
        // Cloud session event (type, action 0 start / 1 stop, time, text).
        std::function<int(int type, int action, int64_t timeMs, const char* text)> setEvent;
        // The cloud's download URL for url parameters: 0 on success.
        std::function<int(const Internal::Json::Value& request, std::string* url)> queryDownloadUrl;
        // Plays the URL times times under the play type (blocks); stops the play.
        std::function<int(const char* url, int times, int type)> startPlay;
        std::function<void(int flag)> stopPlay;
        // 1 once the customer configuration was pulled.
        std::function<int()> configLoaded;
        // An update starts the threads when they are not running.
        bool startOnUpdate = true;
    };

    explicit CScheduleProcess(Links links);
    ~CScheduleProcess();
    CScheduleProcess(const CScheduleProcess&) = delete;
    CScheduleProcess& operator=(const CScheduleProcess&) = delete;

    int Start();
    // Ends a play in progress, joins both threads and deletes every task.
    int Stop();
    bool Running() const { return m_running; }
    // Replaces the key's tasks by the list (appended at the end); a task
    // that is the same schedule as the one it replaces keeps its firings.
    int UpdateSchduleList(std::vector<std::unique_ptr<CSchedule>> list, int keyId);
    // Deletes the key's tasks; key 0 deletes all.
    int DeleteSchduleFromKeyid(int keyId);
    // Event start (status 0 or 2) sets the type's alarm bit, stop (1) clears it.
    int BriskoEventTag(int event, int status);
    // 0 with the mode when a task claims the event type's tag, else -1.
    int FindTriggerMode(int event, int* mode);
    int HasAntiTamperSchedule();
    void SetUsage(const std::string& text);

    // One pass of "CommonSchdule" at the wall time.
    void Pass(int64_t nowMs);
    // Plays the first queued action, as "AudioSchdule" does: false when the
    // queue was empty.
    bool PlayNext();
    // Passes made by the thread so far (tests wait on it).
    int64_t ThreadPasses() const { return m_passes; }
    int AlarmMask();
    size_t QueuedAudio();
    size_t TaskCount();

    // The alarm bit of an event type, or -1 for a type without one.
    static int TagMask(int event);

private:
    void CommonSchduleProcess();
    void AudioPlayProcess();
    // Waits until the monotonic deadline or the stop: false once stopping.
    bool WaitUntil(int64_t deadlineUs);
    void Snapshot(const std::string& usage, int64_t nowMs);

    Links m_links;
    std::mutex m_mutex;
    std::list<std::unique_ptr<CSchedule>> m_tasks;
    std::deque<ScheduleAction> m_queue;
    std::string m_usage;
    int m_alarmMask = 0;

    std::atomic<bool> m_running{false};
    std::atomic<bool> m_audioDone{true};
    std::atomic<int64_t> m_passes{0};
    std::mutex m_waitMutex;
    bool m_stopping = false;  // under m_waitMutex: ends every wait
    std::condition_variable m_wake;
    std::mutex m_lifeMutex;  // serialises Start and Stop
    CgOwnedThread m_common;
    CgOwnedThread m_audio;
};

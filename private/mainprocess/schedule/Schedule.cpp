// The setting-centre schedules: one timer per list, re-armed by each
// evaluation at the list's next window boundary.
#include "private/mainprocess/schedule/Schedule.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>

#include "bases/common/sdk_log.h"
#include "bases/common/sdk_util.h"
#include "private/mainprocess/schedule/ScheduleWindow.h"
#include "private/mainprocess/device/CoreSettingsPort.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/store/DstInfo.h"
#include "private/mainprocess/store/xml_module.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_thread.h"
#include "src/cg/unix/cg_timer.h"

namespace {

constexpr int kSchedStatusOn = 1;
constexpr int kSchedStatusOffBySchedule = 3;
constexpr int kSchedStatusOffByManual = 4;
constexpr int kSchedStatusOffUpdate = 5;
// A save the cloud refused this way is retried without counting.
constexpr int kSchedSaveUncounted = -5987;
constexpr int kSchedMaxRetries = 2;
constexpr int kSchedRetryMinSeconds = 3;
constexpr int kSchedRetryMaxSeconds = 10;
constexpr size_t kSchedRetryStack = 128 * 1024;

const char* const kSchedTimerNames[kScheduleKindCount] = {"SCH_T", "SCH_R", "SCH_M", "SCH_D", "SCH_O"};

bool SchedCameraOff(int status) {
    return status == kSchedStatusOffBySchedule || status == kSchedStatusOffByManual || status == kSchedStatusOffUpdate;
}

}  // namespace

struct CSchedules::State {
    // A failed status save is evaluated again on a thread of its own after
    // a few seconds; one such thread per list at a time, joined by Stop.
    struct RetrySlot {
        const char* name = nullptr;
        // The turn the round evaluates again.
        std::function<int()> evaluate;
        std::atomic<int> counter{0};
        std::mutex mutex;
        std::condition_variable wake;
        cg_thread* thread = nullptr;  // with mutex
        bool running = false;         // with mutex
        bool again = false;           // with mutex: one more round asked for while running
        bool stopping = false;        // with mutex
        int64_t deadlineUs = 0;       // with mutex: when the next round runs
    };
    // A timer's callback argument: whose timer, of which list.
    struct TimerArg {
        CSchedules* owner = nullptr;
        ScheduleKind kind = ScheduleKind::kTurnOff;
    };

    explicit State(const Links& handed) : links(handed) {}
    const Links links;
    std::mutex lifecycle;
    std::mutex eval;
    cg_timer* timers[kScheduleKindCount] = {};  // with eval
    TimerArg timerArgs[kScheduleKindCount];
    std::atomic<bool> initialised{false};
    RetrySlot retries[2];  // turn-off, turn-on
    RetrySlot& turnOffRetry() { return retries[0]; }
    RetrySlot& turnOnRetry() { return retries[1]; }
};

namespace {

using SchedState = CSchedules::State;
using SchedRetrySlot = CSchedules::State::RetrySlot;

void SchedRetryThread(cg_thread*, void* arg) {
    SchedRetrySlot& slot = *static_cast<SchedRetrySlot*>(arg);
    std::unique_lock<std::mutex> lock(slot.mutex);
    for (;;) {
        Board::Clock::WaitUntil(slot.wake, lock, slot.deadlineUs, [&slot] { return slot.stopping; });
        if (slot.stopping) break;
        slot.again = false;
        lock.unlock();
        SDK_LOG(3, "tracepoint\n");
        slot.evaluate();
        lock.lock();
        if (!slot.again || slot.stopping) break;
    }
    slot.running = false;
}

// The delay runs from the failure that asks for the retry.
void SchedRequestRetry(SchedRetrySlot& slot) {
    const int64_t delayUs =
        static_cast<int64_t>(Utils::getrandom(kSchedRetryMinSeconds, kSchedRetryMaxSeconds)) * 1000000;
    std::unique_lock<std::mutex> lock(slot.mutex);
    if (slot.stopping) return;
    slot.deadlineUs = Board::Clock::MonotonicUs() + delayUs;
    if (slot.running) {
        slot.again = true;
        return;
    }
    // A finished round's thread is joined before the next one starts.
    if (slot.thread) {
        cg_thread_join(slot.thread);
        cg_thread_destroy(slot.thread);
        slot.thread = nullptr;
    }
    slot.running = true;
    slot.again = false;
    if (cg_thread_create(&slot.thread, kSchedRetryStack, SchedRetryThread, &slot, slot.name) != 0) {
        slot.thread = nullptr;
        slot.running = false;
        SDK_LOG(8, "%s: retry thread not started\n", slot.name);
    }
}

void SchedStopRetry(SchedRetrySlot& slot) {
    cg_thread* thread = nullptr;
    {
        std::lock_guard<std::mutex> lock(slot.mutex);
        slot.stopping = true;
        thread = slot.thread;
        slot.thread = nullptr;
    }
    slot.wake.notify_all();
    if (thread) {
        cg_thread_join(thread);
        cg_thread_destroy(thread);
    }
}

int64_t SchedParamSeconds(int key) {
    char text[32] = {};
    if (core_settings().getParamText(key, text, sizeof text) != 0) return 0;
    return std::atoll(text);
}

int64_t SchedManualTime(ScheduleKind kind) {
    switch (kind) {
        case ScheduleKind::kTurnOff: {
            const int64_t m = SchedParamSeconds(CONFIG_TURNONTIME);
            SDK_LOG(3, "turnon = %d\n", static_cast<int>(m));
            return m;
        }
        case ScheduleKind::kTurnOn: {
            const int64_t m = SchedParamSeconds(CONFIG_TURNONTIME);
            SDK_LOG(3, "turnon schedule = %d\n", static_cast<int>(m));
            return m;
        }
        case ScheduleKind::kCruise: {
            const int64_t m = SchedParamSeconds(CONFIG_CRUISETIME);
            SDK_LOG(3, "cruise = %d\n", static_cast<int>(m));
            return m;
        }
        case ScheduleKind::kMotion: {
            const int64_t m = SchedParamSeconds(CONFIG_MOTIONSCHEDULETIME);
            SDK_LOG(3, "motion detect schedule = %d\n", static_cast<int>(m));
            return m;
        }
        case ScheduleKind::kOffduty: {
            const int64_t m = SchedParamSeconds(CONFIG_OFFDUTYSCHEDULETIME);
            SDK_LOG(3, "offduty schedule = %d\n", static_cast<int>(m));
            return m;
        }
    }
    return 0;
}

// With the evaluation lock held.
int SchedCheck(SchedState& s, ScheduleList* list, cg_timer* timer, char* valid, int settime) {
    if (!list || !timer || !valid) {
        SDK_LOG(3, "param error!sch = 0x%x, scheduletimer = 0x%x, schedulevalid = 0x%x\n",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(list)),
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(timer)),
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(valid)));
        return 0;
    }
    int index = -1;
    for (int i = 0; i < kScheduleKindCount; ++i) {
        if (s.timers[i] == timer) index = i;
    }
    if (index < 0) {
        SDK_LOG(3, "param error!sch = 0x%x, scheduletimer = 0x%x, schedulevalid = 0x%x\n",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(list)),
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(timer)),
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(valid)));
        return 0;
    }
    const ScheduleKind kind = static_cast<ScheduleKind>(index);
    ScheduleWindowInput in;
    in.list = list;
    in.kind = kind;
    in.nowSeconds = cg_time_now_us() / 1000000;
    if (kind == ScheduleKind::kCruise || kind == ScheduleKind::kMotion || kind == ScheduleKind::kOffduty) {
        if (s.links.shift) in.shift = s.links.shift;
    }
    if (settime < 0) in.manual = [kind] { return SchedManualTime(kind); };
    const ScheduleWindowResult r = ScheduleEvaluateWindows(in);
    if (r.armAt > 0) cg_timer_set(timer, true, r.armAt * 1000000, 0);
    *valid = static_cast<char>(r.valid);
    return 1;
}

int SchedCheckLocked(SchedState& s, ScheduleList* list, ScheduleKind kind, char* valid) {
    return SchedCheck(s, list, s.timers[static_cast<int>(kind)], valid, -1);
}

// Saves a new camera status to the cloud and, once saved, to the profile:
// the cloud's result.
int SchedSaveStatus(const SchedState& s, int status) {
    const int ret = s.links.saveStatus ? s.links.saveStatus(status) : -1;
    if (ret == 0) xml_module_set_status(status);
    return ret;
}

// After the evaluation lock: a failed save asks for a retry, a saved one
// reaches the device.
int SchedFinishTurn(const SchedState& s, SchedRetrySlot& slot, int saveRet, bool changed, int status) {
    if (saveRet != 0) {
        if (saveRet != kSchedSaveUncounted) slot.counter.fetch_add(1);
        const int count = slot.counter.load();
        SDK_LOG(3, "ret %d, retry %d.\n", saveRet, count);
        if (count <= kSchedMaxRetries) SchedRequestRetry(slot);
        return 0;
    }
    if (changed && s.links.applyStatus) s.links.applyStatus(status);
    SDK_LOG(3, "end__\n");
    return 1;
}

void SchedTimerFired(cg_timer*, void* arg) {
    const SchedState::TimerArg& timer = *static_cast<const SchedState::TimerArg*>(arg);
    CSchedules& owner = *timer.owner;
    switch (timer.kind) {
        case ScheduleKind::kTurnOff: owner.TurnOff(true); break;
        case ScheduleKind::kCruise: owner.Cruise(); break;
        case ScheduleKind::kMotion: owner.Motion(); break;
        case ScheduleKind::kOffduty: owner.Offduty(); break;
        case ScheduleKind::kTurnOn: owner.TurnOn(true); break;
    }
}

}  // namespace

CSchedules::CSchedules(const Links& links) : m_state(new State(links)) {
    SchedRetrySlot& off = m_state->turnOffRetry();
    off.name = "TurnOffSchedule";
    off.evaluate = [this] { return TurnOff(); };
    SchedRetrySlot& on = m_state->turnOnRetry();
    on.name = "TurnOnSchedule";
    on.evaluate = [this] { return TurnOn(); };
    for (int i = 0; i < kScheduleKindCount; ++i) m_state->timerArgs[i] = {this, static_cast<ScheduleKind>(i)};
}

// A service still started ends here, while the links' targets live.
CSchedules::~CSchedules() {
    if (m_state->initialised.load()) Stop();
}

int CSchedules::Start() {
    SchedState& s = *m_state;
    std::lock_guard<std::mutex> life(s.lifecycle);
    if (s.initialised.load()) return 1;
    for (SchedRetrySlot& slot : s.retries) {
        std::lock_guard<std::mutex> lock(slot.mutex);
        slot.stopping = false;
    }
    for (int i = 0; i < kScheduleKindCount; ++i) {
        cg_timer* timer = nullptr;
        if (cg_timer_create_named(kSchedTimerNames[i], &timer, SchedTimerFired, &s.timerArgs[i]) != 0) {
            SDK_LOG(8, "create timer %s failed\n", kSchedTimerNames[i]);
            timer = nullptr;
        }
        std::lock_guard<std::mutex> lock(s.eval);
        s.timers[i] = timer;
    }
    DstInit();
    s.initialised.store(true);
    return 1;
}

int CSchedules::Stop() {
    SchedState& s = *m_state;
    std::lock_guard<std::mutex> life(s.lifecycle);
    s.initialised.store(false);
    // Retries first: a waiting one is woken and joined, a running one ends
    // its round.
    for (SchedRetrySlot& slot : s.retries) SchedStopRetry(slot);
    for (int i = 0; i < kScheduleKindCount; ++i) {
        cg_timer* timer = nullptr;
        {
            std::lock_guard<std::mutex> lock(s.eval);
            timer = s.timers[i];
            s.timers[i] = nullptr;
        }
        // Waits for a running callback, which takes the evaluation lock.
        if (timer) cg_timer_destroy(timer);
    }
    DstUninit();
    return 1;
}

int CSchedules::CheckAll() {
    Start();
    TurnOff(true);
    Cruise();
    Motion();
    Offduty();
    TurnOn(true);
    return 1;
}

int CSchedules::CheckSettingCentre(ScheduleList* list, cg_timer* timer, char* valid, int settime) {
    std::lock_guard<std::mutex> lock(m_state->eval);
    return SchedCheck(*m_state, list, timer, valid, settime);
}

namespace {

// One turn of the camera's on/off list (mode 0 turns off, 1 turns on): under
// the evaluation lock the list is checked, and when it has entries decide
// gives the status that follows the stored one (*save: whether to save it);
// then the turn ends with the retry slot's round. `checked` is the log line
// of the check (bCheck, window valid, stored status).
template <typename Decide>
int SchedTurn(SchedState& s, int mode, ScheduleKind kind, const char* checked, SchedRetrySlot& retry,
              Decide decide) {
    if (!s.initialised.load()) {
        SDK_LOG(3, "stopped...\n");
        return 0;
    }
    SDK_LOG(3, "start__\n");
    int saveRet = 0;
    bool changed = false;
    int status = 0;
    {
        std::lock_guard<std::mutex> lock(s.eval);
        ScheduleList* list = xml_module_get_scheduleTurnOff();
        int old = 0;
        if (list && list->mode == mode && list->status && xml_module_get_status(&old) == 0) {
            char valid = 0;
            const int ok = SchedCheckLocked(s, list, kind, &valid);
            SDK_LOG(3, checked, ok, valid, old);
            if (ok && list->count > 0) {
                SDK_LOG(3, "valuelist num:%d\n", list->count);
                bool save = false;
                const int next = decide(old, valid != 0, &save);
                if (save) {
                    saveRet = SchedSaveStatus(s, next);
                    changed = saveRet == 0;
                    status = next;
                }
            }
        }
        if (list) xml_module_free_scheduleTurnOff(list);
    }
    return SchedFinishTurn(s, retry, saveRet, changed, status);
}

}  // namespace

int CSchedules::TurnOff(bool afresh) {
    SchedState& s = *m_state;
    if (afresh) s.turnOffRetry().counter.store(0);
    return SchedTurn(s, 0, ScheduleKind::kTurnOff, "##schedule bCheck = %d.turnoffbyschedule = %d, oldonoff:%d\n",
                     s.turnOffRetry(), [](int old, bool valid, bool* save) {
                         int next = old;
                         if (old == kSchedStatusOffByManual) {
                             if (valid) next = kSchedStatusOffBySchedule;
                         } else {
                             next = valid ? kSchedStatusOffBySchedule : kSchedStatusOn;
                         }
                         *save = next != old && old != kSchedStatusOffUpdate;
                         return next;
                     });
}

int CSchedules::TurnOn(bool afresh) {
    SchedState& s = *m_state;
    if (afresh) s.turnOnRetry().counter.store(0);
    return SchedTurn(s, 1, ScheduleKind::kTurnOn, "##schedule bCheck = %d.turnonbyschedule = %d, oldonoff=%d\n",
                     s.turnOnRetry(), [](int old, bool valid, bool* save) {
                         if (old == kSchedStatusOffByManual) {
                             *save = !valid;
                             return valid ? old : kSchedStatusOffBySchedule;
                         }
                         const int next = valid ? kSchedStatusOn : kSchedStatusOffBySchedule;
                         int64_t turnOnTime = SchedParamSeconds(CONFIG_TURNONTIME);
                         if (turnOnTime > 0 && valid) {
                             core_settings().setParamInt(CONFIG_TURNONTIME, 0);
                             turnOnTime = 0;
                             SDK_LOG(3, "##schedule on coming, reset turn on time to 0\n");
                         }
                         if (next != old) {
                             if (old == kSchedStatusOn && turnOnTime >= 1) {
                                 SDK_LOG(3, "##ipc status on by mannual, do nothing\n");
                             } else if (old != kSchedStatusOffUpdate) {
                                 *save = true;
                             }
                         }
                         return next;
                     });
}

int CSchedules::Cruise() {
    int autoCruise = 0;
    int status = 0;
    if (xml_module_get_autoCruise(&autoCruise) != 0 || xml_module_get_status(&status) != 0) return 0;
    char valid = 0;
    int ok = 0;
    {
        std::lock_guard<std::mutex> lock(m_state->eval);
        ScheduleList* list = xml_module_get_cruiseSchedules();
        if (!list) return 0;
        ok = SchedCheckLocked(*m_state, list, ScheduleKind::kCruise, &valid);
        xml_module_free_cruiseSchedules(list);
    }
    int32_t cruise = 0;
    if (!SchedCameraOff(status)) {
        SDK_LOG(3, "##schedule bCheck = %d.cruisebyschedule = %d onoff = %d\n", ok, valid, status);
        if (!autoCruise) {
            ptz_callback(kPtzOpCruise, &cruise);
        } else if (ok) {
            cruise = valid ? 1 : 0;
            ptz_callback(kPtzOpCruise, &cruise);
        }
    } else {
        ptz_callback(kPtzOpCruise, &cruise);
    }
    return 1;
}

int CSchedules::Motion() {
    int status = 0;
    if (xml_module_get_status(&status) != 0) return 0;
    char valid = 0;
    int ok = 0;
    {
        std::lock_guard<std::mutex> lock(m_state->eval);
        ScheduleList* list = xml_module_get_motionDetectionSchedules();
        if (!list) return 0;
        ok = SchedCheckLocked(*m_state, list, ScheduleKind::kMotion, &valid);
        xml_module_free_motionDetectionSchedules(list);
    }
    int flag = 1;
    if (!SchedCameraOff(status)) {
        SDK_LOG(3, "##schedule bCheck = %d.motiondetectionbyschedule = %d\n", ok, valid);
        if (ok && valid == 1) flag = 0;
    }
    if (m_state->links.motionFilter) m_state->links.motionFilter(flag);
    return 1;
}

int CSchedules::Offduty() {
    int status = 0;
    if (xml_module_get_status(&status) != 0) return 0;
    char valid = 0;
    int ok = 0;
    {
        std::lock_guard<std::mutex> lock(m_state->eval);
        ScheduleList* list = xml_module_get_schedules_offduty_list();
        SDK_LOG(3, "xml_module_get_schedules_offduty_list sch= 0x%x\n",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(list)));
        if (list) {
            ok = SchedCheckLocked(*m_state, list, ScheduleKind::kOffduty, &valid);
            xml_module_free_scheduleOffduty(list);
        }
    }
    int flag = 1;
    if (!SchedCameraOff(status) && ok) {
        SDK_LOG(3, "##schedule bCheck = %d.offdutybyschedule = %d\n", ok, valid);
        flag = valid;
    }
    if (m_state->links.offdutyFilter) m_state->links.offdutyFilter(flag);
    return 1;
}

#include "private/mainprocess/schedule/ScheduleProcess.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/schedule/Schedule.h"
#include "sdk/api/cc_product_records.h"
#include "src/cg/board/clock.h"

namespace {

constexpr size_t kScheduleThreadStack = 128 * 1024;
constexpr int64_t kSchedulePassUs = 1000000;
constexpr int64_t kScheduleReminderGapUs = 3000000;
// How often Stop repeats its stop of the player while the audio thread ends.
constexpr int64_t kScheduleStopRetryUs = 20000;
constexpr int kScheduleKeyDefense = 995;
constexpr int kScheduleKeyDefenseExtend = 1165;

struct ScheduleTagRow {
    int event;
    int mask;
};
// Event types of the internal event filter and their alarm bits.
constexpr ScheduleTagRow kScheduleTags[] = {
    {0, 0x1},    {1, 0x2},    {2, 0x8},     {4, 0x10},    {15, 0x20},   {16, 0x40},   {23, 0x4},    {24, 0x100},
    {25, 0x200}, {26, 0x400}, {29, 0x80},   {32, 0x800},  {34, 0x1000}, {35, 0x2000}, {37, 0x4000},
};

}  // namespace

CScheduleProcess::CScheduleProcess(Links links) : m_links(std::move(links)) {}

CScheduleProcess::~CScheduleProcess() { Stop(); }

int CScheduleProcess::TagMask(int event) {
    for (const ScheduleTagRow& row : kScheduleTags) {
        if (row.event == event) return row.mask;
    }
    return -1;
}

int CScheduleProcess::Start() {
    std::lock_guard<std::mutex> life(m_lifeMutex);
    if (m_running) return 0;
    {
        std::lock_guard<std::mutex> lock(m_waitMutex);
        m_stopping = false;
    }
    m_running = true;
    m_audioDone = false;
    if (!m_common.Start("CommonSchdule", kScheduleThreadStack, [this] { CommonSchduleProcess(); })) {
        SDK_LOG(8, "failed to create CommonSchdule thread.\n");
    }
    if (!m_audio.Start("AudioSchdule", kScheduleThreadStack, [this] { AudioPlayProcess(); })) {
        SDK_LOG(8, "failed to create AudioSchdule thread.\n");
        m_audioDone = true;
    }
    return 0;
}

int CScheduleProcess::Stop() {
    {
        std::lock_guard<std::mutex> life(m_lifeMutex);
        if (m_running.exchange(false)) {
            std::unique_lock<std::mutex> lock(m_waitMutex);
            m_stopping = true;
            m_wake.notify_all();
            // The audio thread may sit in a play for count times the file's
            // length: end it. A play that began just as the flag fell is
            // ended by the next round.
            while (!m_audioDone) {
                lock.unlock();
                if (m_links.stopPlay) m_links.stopPlay(0);
                lock.lock();
                if (m_audioDone) break;
                const int64_t slice =
                    Board::Clock::WaitSliceUs(Board::Clock::MonotonicUs() + kScheduleStopRetryUs);
                m_wake.wait_for(lock, std::chrono::microseconds(slice > 0 ? slice : 1000));
            }
            lock.unlock();
            m_common.Join();
            m_audio.Join();
        }
    }
    DeleteSchduleFromKeyid(0);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.clear();
    return 0;
}

int CScheduleProcess::UpdateSchduleList(std::vector<std::unique_ptr<CSchedule>> list, int keyId) {
    if (m_links.startOnUpdate && !m_running) Start();
    std::lock_guard<std::mutex> lock(m_mutex);
    // The key's tasks in order, matched to the new ones by position.
    std::vector<std::unique_ptr<CSchedule>> old;
    for (auto it = m_tasks.begin(); it != m_tasks.end();) {
        if ((*it)->KeyId() == keyId) {
            SDK_LOG(3, "delete schdule action[%d]\n", keyId);
            old.push_back(std::move(*it));
            it = m_tasks.erase(it);
        } else {
            ++it;
        }
    }
    for (size_t i = 0; i < list.size(); ++i) {
        if (!list[i]) continue;
        if (i < old.size()) list[i]->KeepFirings(*old[i]);
        m_tasks.push_back(std::move(list[i]));
    }
    SDK_LOG(3, "###[%d],now schdule num [%d]\n", keyId, static_cast<int>(m_tasks.size()));
    return 0;
}

int CScheduleProcess::DeleteSchduleFromKeyid(int keyId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (keyId == 0) {
        if (!m_tasks.empty()) SDK_LOG(3, "delete all schdule\n");
        m_tasks.clear();
        return 0;
    }
    for (auto it = m_tasks.begin(); it != m_tasks.end();) {
        if ((*it)->KeyId() == keyId) {
            SDK_LOG(3, "delete schdule action[%d]\n", keyId);
            it = m_tasks.erase(it);
        } else {
            ++it;
        }
    }
    return 0;
}

int CScheduleProcess::BriskoEventTag(int event, int status) {
    if (!m_links.configLoaded || m_links.configLoaded() != 1) {
        SDK_LOG(3, "not load brisko config now\n");
        return 0;
    }
    const int tag = TagMask(event);
    if (tag < 0) {
        SDK_LOG(3, "not supported event:%d\n", event);
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (status == 0 || status == 2) m_alarmMask |= tag;
    if (status == 1) m_alarmMask &= ~tag;
    SDK_LOG(3, "tag:%d, status:%d, s_alarm_trigger: %d,tag_mask:0x%x\n", event, status, m_alarmMask, tag);
    return 0;
}

int CScheduleProcess::FindTriggerMode(int event, int* mode) {
    const int tag = TagMask(event);
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::unique_ptr<CSchedule>& task : m_tasks) {
        if (task->GetTriggerMode(tag, mode)) return 0;
    }
    return -1;
}

int CScheduleProcess::HasAntiTamperSchedule() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const std::unique_ptr<CSchedule>& task : m_tasks) {
        if (task->KeyId() == kScheduleKeyDefense || task->KeyId() == kScheduleKeyDefenseExtend) return 1;
    }
    return 0;
}

void CScheduleProcess::SetUsage(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_usage = text;
}

int CScheduleProcess::AlarmMask() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_alarmMask;
}

size_t CScheduleProcess::QueuedAudio() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size();
}

size_t CScheduleProcess::TaskCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_tasks.size();
}

void CScheduleProcess::Pass(int64_t nowMs) {
    BriskoDefenseRecord record{};
    int snapshots = 0;
    std::string usage;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<ScheduleAction> actions;
        for (const std::unique_ptr<CSchedule>& task : m_tasks) {
            if (!task->IsInSchedule(nowMs)) continue;
            actions.clear();
            if (task->GetActions(&m_alarmMask, &actions) != 0 || actions.empty()) continue;
            SDK_LOG(3, "keyid[%d],now time In Schdule ,and get action num [%d]\n", task->KeyId(),
                    static_cast<int>(actions.size()));
            for (const ScheduleAction& action : actions) {
                switch (action.type) {
                case kScheduleActSpeaker:
                    record.actionMask |= 1;
                    record.speakerCount = action.count;
                    record.speakerTime = action.time;
                    break;
                case kScheduleActLight:
                    record.actionMask |= 2;
                    record.lightTime = action.time;
                    record.lightMode = action.mode;
                    break;
                case kScheduleActBuzzer:
                    record.actionMask |= 4;
                    record.buzzerTime = action.time;
                    break;
                case kScheduleActAudioPlay:
                    m_queue.push_back(action);
                    break;
                case kScheduleActSnapshot:
                    ++snapshots;
                    break;
                default:
                    break;
                }
                record.triggerNow = 1;
            }
        }
        usage = m_usage;
    }
    // Pictures and the alarm go out after the task lock: a slow snapshot
    // must not hold up the event filter's tags.
    for (int i = 0; i < snapshots; ++i) Snapshot(usage, nowMs);
    if (record.actionMask != 0) {
        SDK_LOG(3, "trigger anti-alarm, action:%d\n", record.actionMask);
        if (m_links.device) m_links.device(kScheduleOpDefence, &record);
        SDK_LOG(3, "trigger anti-alarm finish\n");
    }
}

void CScheduleProcess::Snapshot(const std::string& usage, int64_t nowMs) {
    UsageImageRecord image{};
    const size_t n = usage.size() < sizeof image.usage - 1 ? usage.size() : sizeof image.usage - 1;
    std::memcpy(image.usage, usage.data(), n);
    image.timeMs = nowMs - nowMs % 1000;
    cc_snapshot picture{};
    const bool taken = m_links.device && m_links.device(kScheduleOpSnapshot, &picture) == 0 && picture.data &&
                       picture.length > 0;
    image.picture = taken ? picture.data : nullptr;
    image.length = taken ? picture.length : 0;
    image.code = taken ? 0 : 3;
    if (m_links.setUsageImage) m_links.setUsageImage(&image);
    if (picture.data && m_links.device) m_links.device(kScheduleOpSnapshotFree, &picture);
}

bool CScheduleProcess::PlayNext() {
    ScheduleAction action;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_queue.empty()) return false;
        action = std::move(m_queue.front());
        m_queue.pop_front();
        SDK_LOG(3, "###m_queAction num[%d]\n", static_cast<int>(m_queue.size()));
    }
    std::string url = action.url;
    if (url.empty()) {
        std::string answer;
        if (!m_links.queryDownloadUrl || m_links.queryDownloadUrl(action.urlParam, &answer) != 0 ||
            answer.empty()) {
            SDK_LOG(8, "query download url fail\n");
            return true;
        }
        url = answer;
    }
    if (action.reminder) {
        if (m_links.startPlay) m_links.startPlay(url.c_str(), action.count, kSchedulePlayReminder);
        Internal::Json::Value text(Internal::Json::objectValue);
        text["remind"]["task"] = std::string(action.name);
        text["remind"]["time"] = static_cast<Internal::Json::Int64>(action.reminderTime);
        const std::string remind = JsonToString(text);
        // The pause is measured from before the start event, so a clock
        // moved right after it still ends the pause.
        const int64_t deadline = Board::Clock::MonotonicUs() + kScheduleReminderGapUs;
        if (m_links.setEvent) m_links.setEvent(kScheduleEventReminder, 0, Board::Clock::WallMs(), remind.c_str());
        SDK_LOG(3, "send audio play event start\n");
        WaitUntil(deadline);
        if (m_links.setEvent) m_links.setEvent(kScheduleEventReminder, 1, Board::Clock::WallMs(), nullptr);
        SDK_LOG(3, "send audio play event end\n");
    } else if (m_links.startPlay) {
        m_links.startPlay(url.c_str(), action.count, kSchedulePlayAlarm);
    }
    // Flag 1: the player hands back with audio still buffered; let it play out.
    if (m_links.stopPlay) m_links.stopPlay(1);
    return true;
}

bool CScheduleProcess::WaitUntil(int64_t deadlineUs) {
    std::unique_lock<std::mutex> lock(m_waitMutex);
    return !Board::Clock::WaitUntil(m_wake, lock, deadlineUs, [this] { return m_stopping; });
}

void CScheduleProcess::CommonSchduleProcess() {
    SDK_LOG(3, "POINT__BEGIN\n");
    while (m_running) {
        const int64_t deadline = Board::Clock::MonotonicUs() + kSchedulePassUs;
        Pass(Board::Clock::WallMs());
        ++m_passes;
        if (!WaitUntil(deadline)) break;
    }
    SDK_LOG(3, "POINT__END\n");
}

void CScheduleProcess::AudioPlayProcess() {
    SDK_LOG(3, "POINT__BEGIN\n");
    while (m_running) {
        const int64_t deadline = Board::Clock::MonotonicUs() + kSchedulePassUs;
        if (PlayNext()) continue;
        if (!WaitUntil(deadline)) break;
    }
    SDK_LOG(3, "POINT__END\n");
    std::lock_guard<std::mutex> lock(m_waitMutex);
    m_audioDone = true;
    m_wake.notify_all();
}

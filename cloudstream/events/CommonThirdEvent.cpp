#include "cloudstream/events/CommonThirdEvent.h"

#include <cstring>
#include <new>

#include "bases/common/sdk_log.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/relay/RelayTables.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_thread.h"

namespace {

constexpr int kThirdEventPassUs = 100 * 1000;
constexpr int kThirdEventQuerySchedule = 83;
constexpr int kThirdTypePeople = 4;
constexpr int kThirdTypeFace = 3;
constexpr int kThirdTypeSnapshot = 60;

bool ThirdEventIntervalType(int thirdType) { return thirdType >= 31 && thirdType <= 33; }

}  // namespace

CommonThirdEvent::CommonThirdEvent(ConfigData& config) : m_config(config) {
    for (bool& supported : m_supported) supported = true;
}

CommonThirdEvent::~CommonThirdEvent() { Stop(); }

int CommonThirdEvent::Start() {
    if (m_thread) return 0;
    m_stopped = false;
    SDK_LOG(3, "support common third part event.\n");
    if (cg_thread_create(&m_thread, 131072, &CommonThirdEvent::ThreadEntry, this, "COM_THD_EVT") != 0) {
        m_thread = nullptr;
        return -1;
    }
    return 0;
}

void CommonThirdEvent::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_stopLock);
        m_stopped = true;
    }
    m_stopWake.notify_all();
    if (m_thread) {
        cg_thread_join(m_thread);
        cg_thread_destroy(m_thread);
        m_thread = nullptr;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    for (int64_t& start : m_lastStart) start = 0;
}

void CommonThirdEvent::SetReportInterval(int seconds) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_reportInterval = seconds;
}

bool CommonThirdEvent::WaitNotStopped(int64_t us) {
    std::unique_lock<std::mutex> lock(m_stopLock);
    return !Board::Clock::WaitFor(m_stopWake, lock, us, [this] { return m_stopped.load(); });
}

void CommonThirdEvent::ThreadEntry(cg_thread*, void* arg) { static_cast<CommonThirdEvent*>(arg)->Run(); }

void CommonThirdEvent::Run() {
    SDK_LOG(2, "CheckCommonThirdEvent begin\n");
    m_lastFaceSendMs = 0;
    while (!m_stopped) {
        RunPass();
        if (!WaitNotStopped(kThirdEventPassUs)) break;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    for (int64_t& start : m_lastStart) start = 0;
    SDK_LOG(2, "CheckThirdPartEvent end \n");
}

bool CommonThirdEvent::CopyAuth(ThirdEventAuthInfo* out) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_expiryMs != 0 && Board::Clock::MonotonicMs() < m_expiryMs) {
        *out = m_auth;
        return true;
    }
    m_auth = ThirdEventAuthInfo();
    m_expiryMs = 0;
    return false;
}

void CommonThirdEvent::RunPass() {
    ThirdEventAuthInfo auth;
    if (!CopyAuth(&auth)) return;
    m_tokenValid = true;
    if (!m_stopped) CheckSendThirdFaceData(auth);
    if (!m_stopped) CheckSendPulseEventPic(auth);
}

int CommonThirdEvent::OnCommonThirdEvent(int localType, int start, int64_t timeMs,
                                         const ThirdEventPicInfo* picture, int fromAi) {
    if (m_stopped) {
        SDK_LOG(2, "third event stopped before\n");
        return -1;
    }
    if (localType == 31) {
        SDK_LOG(2, "skip face event\n");
        return -1;
    }
    if (localType == 32 || localType == 34 || localType == 35) {
        auto query = m_config.CallbackParam().pfGetConfigCB;
        if (query && query(kThirdEventQuerySchedule, &localType) == 0) {
            SDK_LOG(2, "event[%d] not inschedule, drop it\n", localType);
            return 0;
        }
    }
    const int thirdType = ConvertLocalEventToThirdEventType(localType);
    if (thirdType < 0 || thirdType >= kNotReported) {
        SDK_LOG(2, "unsupported event:%d\n", localType);
        return -1;
    }
    SDK_LOG(2, "set third part event type %d, bstart %d  triggerInfo:%p\n", thirdType, start,
            static_cast<const void*>(picture));
    if (start && picture) {
        SDK_LOG(2, "picinfo->imgsize:%d\n", picture->size);
        if (picture->size > kMaxPicture) {
            SDK_LOG(2, "event start but no picture or picinfo->imgsize is too large\n");
            return -1;
        }
    }
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_supported[thirdType]) {
        SDK_LOG(2, "event %d is unsupport by server\n", thirdType);
        return 0;
    }
    if (ThirdEventIntervalType(thirdType) && m_reportInterval > 0 &&
        timeMs - m_lastStart[thirdType] < int64_t{m_reportInterval} * 1000) {
        SDK_LOG(2, "ignore start event[%d], last event time:%lld, m_reportInterval:%d\n", thirdType,
                static_cast<long long>(m_lastStart[thirdType]), m_reportInterval);
        return 0;
    }
    if (start) {
        int mode = 0;
        if (thirdType == kThirdTypePeople) mode = fromAi ? 2 : 1;
        if (thirdType == kThirdTypeFace && fromAi) mode = 3;
        PushEventPic(thirdType, timeMs, mode, picture);
    } else {
        SDK_LOG(2, "ignore end event:%d\n", thirdType);
    }
    return 0;
}

int CommonThirdEvent::PushEventPic(int thirdType, int64_t timeMs, int mode,
                                   const ThirdEventPicInfo* picture) {
    if (m_pending.size() >= kMaxPending) {
        SDK_LOG(7, "event buffer full, drop event !!!\n");
        return -1;
    }
    ThirdEventRecord record;
    record.type = thirdType;
    record.startTime = record.endTime = timeMs;
    record.mode = mode;
    try {
        if (picture) {
            if (picture->data && picture->size > 0) {
                const uint8_t* bytes = static_cast<const uint8_t*>(picture->data);
                record.picture.assign(bytes, bytes + picture->size);
                record.width = static_cast<int32_t>(picture->value0);
                record.height = static_cast<int32_t>(picture->value1);
            }
            record.bid.assign(picture->description, strnlen(picture->description, sizeof picture->description));
            if (picture->extension) {
                record.extension = picture->extension;
                record.hasExtension = true;
                SDK_LOG(2, "has extend info,len=%d\n", static_cast<int>(record.extension.size()));
            }
        }
        m_pending.push_back(std::move(record));
    } catch (const std::bad_alloc&) {
        SDK_LOG(8, "malloc failed\n");
        return -1;
    }
    SDK_LOG(2, "push event to list, count:%d\n", static_cast<int>(m_pending.size()));
    m_lastStart[thirdType] = timeMs;
    return 0;
}

void CommonThirdEvent::CheckStopCommonThirdEvent(int localType, int64_t) {
    if (m_stopped) {
        SDK_LOG(2, "third event stopped before\n");
        return;
    }
    const int thirdType = ConvertLocalEventToThirdEventType(localType);
    if (thirdType < 0 || thirdType >= kNotReported) {
        SDK_LOG(2, "unsupport event type %d\n", localType);
        return;
    }
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_supported[thirdType]) {
        SDK_LOG(2, "event %d is unsupport by server\n", thirdType);
        return;
    }
    if (thirdType == kThirdTypeSnapshot) return;
    // Nothing opens a slot: a stop only marks the time again.
    SDK_LOG(2, "set event type %d end time again\n", localType);
}

int CommonThirdEvent::OnThirdFaceEvent(const ThirdFaceInfo* info, int64_t timeMs) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (!m_supported[kThirdTypeFace]) {
            SDK_LOG(2, "event %d is unsupport by server\n", kThirdTypeFace);
            return -1;
        }
    }
    SDK_LOG(2, "push face \n");
    return m_faces.OnThirdFaceEvent(info, timeMs);
}

int CommonThirdEvent::ResetThirdFaceData() {
    m_faces.Clear();
    std::lock_guard<std::mutex> lock(m_lock);
    m_facesSent = 0;
    return 0;
}

void CommonThirdEvent::SetThirdFaceMaxDataNum(int count) { m_faces.SetMaxDataNum(count); }

void CommonThirdEvent::SetThirdFaceUploadInterval(int ms) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_faceUploadInterval = ms;
}

void CommonThirdEvent::SetThirdFaceUploadMode(int mode) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_faceUploadMode = mode;
}

int CommonThirdEvent::FacesSent() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_facesSent;
}

int CommonThirdEvent::CheckSendThirdFaceData(const ThirdEventAuthInfo& auth) {
    if (!m_tokenValid) {
        SDK_LOG(2, "invalid token\n");
        return 0;
    }
    int mode;
    int interval;
    int sent;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        mode = m_faceUploadMode;
        interval = m_faceUploadInterval;
        sent = m_facesSent;
    }
    const int64_t now = Board::Clock::MonotonicMs();
    if (m_lastFaceSendMs != 0 && now <= m_lastFaceSendMs + interval) return 0;
    if (!m_faces.IsEnabled() || sent >= m_faces.GetMaxDataNum() || m_faces.IsEmpty() || mode == -1) return 0;
    ThirdFaceRecord record;
    if (m_faces.PopFront(&record) != 0) return 0;
    const int posted = SendThirdFaceEventData(&record, mode, auth);
    if (posted < 0) return -1;
    if (posted == 0) return 0;
    std::lock_guard<std::mutex> lock(m_lock);
    ++m_facesSent;
    m_lastFaceSendMs = Board::Clock::MonotonicMs();
    return 0;
}

int CommonThirdEvent::PendingCount() {
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int>(m_pending.size());
}

std::vector<ThirdEventRecord> CommonThirdEvent::PendingCopy() {
    std::lock_guard<std::mutex> lock(m_lock);
    return std::vector<ThirdEventRecord>(m_pending.begin(), m_pending.end());
}

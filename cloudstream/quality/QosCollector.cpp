#include "cloudstream/quality/QosCollector.h"

#include <algorithm>
#include <cinttypes>

#include "bases/common/sdk_log.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/devicelog/IWorkLogManager.h"
#include "cloudstream/relay/StreamHelpers.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/timer_service.h"
#include "src/cg/unix/cg_thread.h"

namespace {
constexpr int kQosWorkLogLevel = 12;
}  // namespace

CQosCollector* CQosCollector::Instance() {
    static CQosCollector* collector = [] {
        SDK_LOG(2, "tracepoint\n");
        return new CQosCollector(ConfigData::Instance()->CallbackParam());
    }();
    return collector;
}

CQosCollector::CQosCollector(const StreamCallbackParam& host) : m_host(host) {}

CQosCollector::~CQosCollector() {
    SDK_LOG(2, "~CQosCollector\n");
    Stop();
    std::lock_guard<std::mutex> lock(m_lock);
    m_lists.clear();
}

void CQosCollector::Start() {
    SDK_LOG(2, "tracepoint\n");
    {
        std::lock_guard<std::mutex> lock(m_stopLock);
        m_stop = false;
    }
    if (!m_thread) m_thread = rtsp_thread_create(ThreadEntry, this, "QOS_COLLECTOR", 0);
}

void CQosCollector::Stop() {
    SDK_LOG(2, "tracepoint\n");
    {
        std::lock_guard<std::mutex> lock(m_stopLock);
        m_stop = true;
    }
    m_stopWake.notify_all();
    rtsp_thread_destroy(m_thread);
    m_thread = nullptr;
}

void CQosCollector::ThreadEntry(cg_thread*, void* arg) { static_cast<CQosCollector*>(arg)->Run(); }

void CQosCollector::Run() {
    SDK_LOG(2, "Begin___\n");
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_stopLock);
            Board::Clock::WaitFor(m_stopWake, lock, kQosPollMs * 1000LL, [this] { return m_stop; });
            if (m_stop) break;
        }
        CheckBufferQos();
    }
    SDK_LOG(2, "End___\n");
}

void CQosCollector::AddBuffer(PacketListManager* list) {
    if (!list) {
        SDK_LOG(7, "invalid buffer added!\n");
        return;
    }
    list->StartQos(true);
    std::lock_guard<std::mutex> lock(m_lock);
    const unsigned id = static_cast<unsigned>(reinterpret_cast<uintptr_t>(list));
    if (std::find(m_lists.begin(), m_lists.end(), list) != m_lists.end()) {
        SDK_LOG(2, "has added buffer %x\n", id);
        return;
    }
    m_lists.push_back(list);
    SDK_LOG(2, "add buffer %x, num=%d\n", id, static_cast<int>(m_lists.size()));
}

void CQosCollector::RemoveBuffer(PacketListManager* list) {
    if (!list) {
        SDK_LOG(7, "invalid buffer to remove!\n");
        return;
    }
    const unsigned id = static_cast<unsigned>(reinterpret_cast<uintptr_t>(list));
    bool registered = false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        auto it = std::find(m_lists.begin(), m_lists.end(), list);
        if (it != m_lists.end()) {
            m_lists.erase(it);
            registered = true;
            SDK_LOG(2, "remove buffer %x, num=%d\n", id, static_cast<int>(m_lists.size()));
        }
    }
    if (!registered) {
        SDK_LOG(2, "has removed buffer %x\n", id);
        list->StartQos(false);
        return;
    }
    list->StartQos(false);
    StreamQosRecord final{};
    list->Identity(&final.streamIndex, &final.channel, &final.third);
    final.buffered = final.dropped = final.read = final.readBytes = -1;
    SendToHost(&final);
}

void CQosCollector::SetCanQos(bool on) {
    m_canQos = on ? 1 : 0;
    SDK_LOG(2, "can qos is %d\n", on ? 1 : 0);
}

int CQosCollector::Count() {
    std::lock_guard<std::mutex> lock(m_lock);
    return static_cast<int>(m_lists.size());
}

void CQosCollector::CheckBufferQos() {
    std::lock_guard<std::mutex> lock(m_lock);
    for (size_t i = 0; i < m_lists.size(); ++i) {
        if (!m_lists[i]) {
            SDK_LOG(7, "index %d buffer is null\n", static_cast<int>(i));
            continue;
        }
        StreamQosRecord record{};
        if (m_lists[i]->TakeQos(&record)) SendToHost(&record);
    }
}

void CQosCollector::SendToHost(StreamQosRecord* record) {
    if (m_host.pfSetConfigCB) m_host.pfSetConfigCB(kQosHostRecordCode, record);
}

// --- StreamQos ---------------------------------------------------------------

StreamQos::StreamQos(BrookStream::IWorkLogManager* workLog, ConfigData* config)
    : m_workLog(workLog), m_config(config) {}

StreamQos::~StreamQos() {
    Stop();
    if (m_timer) Board::Timers::Delete(m_timer);
}

void StreamQos::TimerEntry(void* self) { static_cast<StreamQos*>(self)->TakePeriod(); }

bool StreamQos::Begin(PacketListManager* list, int channel, int streamIndex) {
    if (m_started) {
        SDK_LOG(2, "already started.\n");
        return true;
    }
    if (!list) return false;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stats = StreamQosStats{};
        m_channel = channel;
        m_streamIndex = streamIndex;
    }
    m_list = list;
    list->SetStreamStat(true);
    // The timer (and its thread) exists from the first start on.
    if (!m_timer) {
        m_timer = Board::Timers::Create(TimerEntry, this, "stream_qos");
        if (!m_timer) SDK_LOG(8, "stream qos: no timer\n");
    }
    // Every period re-arms; a repeating timer is the same and never misses one.
    if (m_timer) {
        Board::Timers::Arm(m_timer, false, kStreamQosPeriodMs * 1000LL, kStreamQosPeriodMs * 1000LL);
    }
    m_started = 1;
    return true;
}

bool StreamQos::Start(PacketListManager* list, int channel, int streamIndex) {
    const bool already = m_started != 0;
    if (!Begin(list, channel, streamIndex)) return false;
    if (!already) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_lastReport = Board::Clock::WallMs();
    }
    return true;
}

bool StreamQos::CompactStart(PacketListManager* list, int channel, int streamIndex) {
    const bool already = m_started != 0;
    if (!Begin(list, channel, streamIndex)) return false;
    if (!already) {
        SDK_LOG(2, "%p: start__, channel = %d-%d\n", static_cast<void*>(this), channel, streamIndex);
    }
    return true;
}

void StreamQos::Stop() {
    if (!m_started) return;
    SDK_LOG(2, "%p: stop__.\n", static_cast<void*>(this));
    m_started = 0;
    if (PacketListManager* list = m_list.exchange(nullptr)) list->SetStreamStat(false);
    if (m_timer) Board::Timers::Disarm(m_timer);
    std::lock_guard<std::mutex> lock(m_lock);
    m_stats = StreamQosStats{};
}

void StreamQos::AddGop(int costMs, int64_t videoBytes, int64_t bytes) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (costMs >= kStreamQosLowGopMs) {
        ++m_stats.lowGops;
    } else if (costMs >= kStreamQosMidGopMs) {
        ++m_stats.midGops;
    }
    m_stats.videoBytesSent += videoBytes;
    m_stats.bytesSent += bytes;
}

void StreamQos::TakePeriod() {
    if (!m_started) return;
    PacketListManager* list = m_list.load();
    if (!list) return;
    StreamStatRecord period{};
    if (!list->GetStreamStat(&period, kStreamQosMinSpanMs)) return;
    const int64_t now = Board::Clock::WallMs();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_stats.dropped += period.framesDropped;
        m_stats.framesIn += period.framesIn;
        m_stats.framesOut += period.framesOut;
        m_stats.bytesIn += period.bytesIn;
        if (m_stats.firstPeriodStart == 0) m_stats.firstPeriodStart = period.beginWall;
        m_stats.lastUpdate = now;
    }
    if (!m_config || m_config->GetChannelCount() < 2) {
        SDK_LOG(2, "%x: streamstat in %lldms. IN(%d), OUT(%d), DROP(%d), BUFFERED(%d)\n",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(list)),
                static_cast<long long>(now - period.beginWall), period.framesIn, period.framesOut,
                period.framesDropped, period.framesBuffered);
    }
}

StreamQosStats StreamQos::TakeStats() {
    std::lock_guard<std::mutex> lock(m_lock);
    StreamQosStats out = m_stats;
    m_stats = StreamQosStats{};
    return out;
}

void StreamQos::Report() {
    const int64_t now = Board::Clock::WallMs();
    StreamQosStats s{};
    int channel = 0;
    int streamIndex = 0;
    int64_t duration = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        s = m_stats;
        m_stats = StreamQosStats{};
        channel = m_channel;
        streamIndex = m_streamIndex;
        duration = (now - m_lastReport) / 1000;
        m_lastReport = now;
    }
    const double dropRatio = s.framesIn > 0 ? static_cast<double>(s.dropped) / s.framesIn : 0.0;
    long long bitrate = 0;
    if (s.bytesIn != 0 && s.firstPeriodStart != 0 && s.lastUpdate > s.firstPeriodStart) {
        bitrate = static_cast<long long>((s.bytesSent * 8000 / (s.lastUpdate - s.firstPeriodStart)) >> 10);
    }
    if (!m_workLog) return;
    m_workLog->WriteWorkLog(kQosWorkLogLevel, "srel", "qos",
                            "chn,%d|strm,%d|in,%d|drp,%d|drpr,%f|mid,%d|low,%d|bitrate,%lld|dur,%lld",
                            channel, streamIndex, s.framesIn, s.dropped, dropRatio, s.midGops,
                            s.lowGops, bitrate, static_cast<long long>(duration));
}

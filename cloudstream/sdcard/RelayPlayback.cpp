#include "cloudstream/sdcard/RelayPlayback.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bases/common/sdk_log.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/relay/RelayBuilders.h"
#include "cloudstream/relay/RelayPlaybackPackets.h"
#include "cloudstream/relay/StreamHelpers.h"
#include "cloudstream/sdcard/SDCardP2PBuffer.h"
#include "src/cg/board/clock.h"

namespace {

// The host's configuration code for the playback status (1 playing, 0 not).
constexpr int kPlaybackStatusCode = 85;
constexpr int64_t kPlaybackIdleUs = 50000;
// The host's report code of a playback connection that failed.
constexpr int kPlaybackFailureReport = 10;
constexpr uint32_t kPlaybackFlagBegin = 201;
constexpr uint32_t kPlaybackFlagEnd = 200;
// Room for the configuration packages in front of the largest frame.
constexpr int kPlaybackConfigRoom = 4096;
constexpr int kPlaybackTrailer = 8;
// A viewer that made its playback and never started it (it left, or its
// start never came) gives the slot back after this long from the login;
// the P2P service ends a session that sent nothing for as long.
constexpr int64_t kPlaybackStartTimeoutMs = 60000;

}  // namespace

// --- one playback ------------------------------------------------------------------

RelayPlayback::RelayPlayback(int channel, std::string clientId, SDCardP2PBufferList& readers, ConfigData& config,
                             PlaybackLinkFactory link)
    : m_channel(channel),
      m_clientId(std::move(clientId)),
      m_readers(readers),
      m_config(config),
      m_makeLink(std::move(link)) {}

RelayPlayback::~RelayPlayback() {
    if (m_started) Stop();
}

void RelayPlayback::ReportStatus(int status) {
    const StreamCallbackParam& host = m_config.CallbackParam();
    if (host.pfSetConfigCB) host.pfSetConfigCB(kPlaybackStatusCode, &status);
}

void RelayPlayback::Start() {
    if (m_started) return;
    SDK_LOG(2, "tracepoint\n");
    m_started = true;
    if (!m_link) m_link = m_makeLink ? m_makeLink() : MakeRelayPlaybackLink(m_config);
    if (m_thread.Joinable()) return;
    if (!m_thread.Start("RELAY_PLAY", 0, [this] { PlaybackProc(); })) {
        m_finished = true;  // idle: removed at the next creation
    }
}

void RelayPlayback::Stop() {
    SDK_LOG(2, "tracepoint\n");
    m_started = false;
    RequestDestroy();
    if (m_link) m_link->RequestStop();
    if (m_thread.Joinable()) {
        SDK_LOG(2, "to stop...\n");
        m_thread.Join();
        SDK_LOG(2, "stopped\n");
    }
    m_link.reset();
    ReportStatus(0);
}

void RelayPlayback::RequestDestroy() {
    {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_destroyRequested = true;
    }
    m_wake.notify_all();
}

void RelayPlayback::WakeRound() {
    {
        std::lock_guard<std::mutex> lock(m_wakeMutex);
        m_wakePending = true;
    }
    m_wake.notify_all();
}

void RelayPlayback::IdleWait(int64_t roundStartUs) {
    std::unique_lock<std::mutex> lock(m_wakeMutex);
    Board::Clock::WaitUntil(m_wake, lock, roundStartUs + kPlaybackIdleUs,
                            [this] { return m_destroyRequested.load() || m_wakePending; });
    m_wakePending = false;
}

void RelayPlayback::StartPlayback(int64_t startMs, int64_t endMs) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_startTime = startMs;
        m_endTime = endMs;
        m_changed = true;
        if (startMs != 0) m_startRequested = true;
        SDK_LOG(2, "start playback %lld-%lld\n", static_cast<long long>(startMs), static_cast<long long>(endMs));
    }
    WakeRound();
}

void RelayPlayback::StopPlayback() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_changed = true;
        SDK_LOG(2, "stop playback %lld-%lld\n", static_cast<long long>(m_startTime),
                static_cast<long long>(m_endTime));
        m_startTime = 0;
        m_endTime = 0;
    }
    WakeRound();
}

void RelayPlayback::HandleNVRControl(const std::vector<NvrControlEntry>& entries) {
    for (const NvrControlEntry& e : entries) {
        SDK_LOG(2, "[%d]: msg info type %d, properties_count %d\n", m_channel, e.type, 0);
        const bool mine = e.channel == m_channel && e.clientId == m_clientId;
        const char* id = e.clientId.c_str();
        switch (e.type) {
            case NvrControlEntry::kStart:
                if (e.startTime == 0) break;
                SDK_LOG(2, "[%d]: start playback: channel=%d clientid=%s, starttime=%lld\n", m_channel, e.channel, id,
                        static_cast<long long>(e.startTime));
                if (mine) {
                    StartPlayback(e.startTime, e.endTime);
                    ReportStatus(1);
                }
                break;
            case NvrControlEntry::kPause:
                SDK_LOG(2, "[%d]: pause playback: channel=%d clientid=%s\n", m_channel, e.channel, id);
                break;
            case NvrControlEntry::kStop:
                SDK_LOG(2, "[%d]: stop playback: channel=%d clientid=%s\n", m_channel, e.channel, id);
                if (mine) {
                    StopPlayback();
                    ReportStatus(0);
                }
                break;
            case NvrControlEntry::kCreate:
                SDK_LOG(2, "[%d]: ignore create playback: channel=%d clientid=%s\n", m_channel, e.channel, id);
                break;
            case NvrControlEntry::kDestroy:
                SDK_LOG(2, "[%d]: destroy playback: channel=%d clientid=%s\n", m_channel, e.channel, id);
                if (mine) RequestDestroy();
                break;
            default:
                break;
        }
    }
}

SDCardP2PBuffer* RelayPlayback::PlayHandle() {
    std::lock_guard<std::mutex> lock(m_handleMutex);
    return m_playHandle;
}

void RelayPlayback::ReleasePlaybackHandle() {
    std::lock_guard<std::mutex> lock(m_handleMutex);
    if (!m_playHandle) return;
    SDK_LOG(2, "[%d]: stop playback, handle=%p\n", m_channel, static_cast<void*>(m_playHandle));
    m_readers.ClosePlayback(m_playHandle);
    m_readers.DestroyBuffer(m_playHandle);
    m_playHandle = nullptr;
}

bool RelayPlayback::CheckPlaybackHandle() {
    int64_t start = 0, end = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_changed) return false;
        m_changed = false;
        start = m_startTime;
        end = m_endTime;
    }
    ReleasePlaybackHandle();
    if (start == 0) return false;
    std::lock_guard<std::mutex> lock(m_handleMutex);
    m_playHandle = m_readers.CreateBuffer(start, end, m_channel);
    SDK_LOG(2, "[%d] playback handle created %p.\n", m_channel, static_cast<void*>(m_playHandle));
    return true;
}

void RelayPlayback::ReportFailure() {
    const StreamCallbackParam& host = m_config.CallbackParam();
    int code = kPlaybackFailureReport;
    if (host.pfStatusReportCB) host.pfStatusReportCB(kPlaybackFailureReport, &code);
}

bool RelayPlayback::SendFlag(uint32_t flag) {
    uint8_t packet[128];
    int length = sizeof packet;
    if (SetMediaPackageCmd(nullptr, 0, packet, &length, 0, 0, 0, 0, 0, 0, "", 0, nullptr, flag) != 0) {
        SDK_LOG(8, "[%d]: serialize error!\n", m_channel);
        return false;
    }
    SDK_LOG(2, "[%d]: send flag %d\n", m_channel, static_cast<int>(flag));
    if (!m_link->Send(packet, length)) {
        SDK_LOG(8, "[%d]: cannot send data!\n", m_channel);
        return false;
    }
    return true;
}

void RelayPlayback::CheckPlaybackCmd(const RelayMessage& message) {
    if (message.type == RELAY_MSG_SERVER_CMD && message.has_server_cmd && message.server_cmd.has_type &&
        message.server_cmd.type == 10) {
        const ServerCmd& cmd = message.server_cmd;
        SDK_LOG(2, "[%d]: receive server cmd, type is %d\n", m_channel, static_cast<int>(cmd.type));
        if (cmd.deviceid) {
            SDK_LOG(2, "[%d]: receive server command for relay msg,device id is:%s\n", m_channel, cmd.deviceid);
            if (std::strcmp(cmd.deviceid, "esd_server_cmd") == 0) {
                SDK_LOG(2, "[%d]: ignore esd server cmd: %s\n", m_channel, cmd.content ? cmd.content : "");
                return;
            }
        }
        if (cmd.content) m_link->HandleRelayMessage(cmd.content, m_channel);
        return;
    }
    if (message.type == RELAY_MSG_MESSAGE_CMD && message.has_msg_cmd) {
        SDK_LOG(2, "[%d]: has message cmd %d\n", m_channel, static_cast<int>(message.msg_cmd.cmd));
        if (message.msg_cmd.cmd != 4) return;
        std::vector<NvrControlEntry> entries;
        for (pb_size_t i = 0; i < message.msg_cmd.infos_count; ++i) {
            entries.push_back(ParseMessageInfo(message.msg_cmd.infos[i]));
        }
        HandleNVRControl(entries);
    }
}

int RelayPlayback::PlaybackRound(uint8_t* read, int readSize, uint8_t* send, int sendSize, bool* configSent,
                                 bool* paused) {
    const int64_t roundStart = Board::Clock::MonotonicUs();
    RelayMessage message{};
    const int polled = m_link->Poll(&message);
    if (polled < 0) {
        ReportFailure();
        return 0;
    }
    if (polled > 0) {
        CheckPlaybackCmd(message);
        ReleaseRelayMessage(&message);
    }
    bool requested = false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        requested = m_startRequested;
    }
    if (!requested && Board::Clock::MonotonicMs() - m_loggedInAt >= kPlaybackStartTimeoutMs) {
        SDK_LOG(7, "[%d]: playback for %s not started within %lld ms, slot freed\n", m_channel, m_clientId.c_str(),
                static_cast<long long>(kPlaybackStartTimeoutMs));
        return 0;
    }
    if (!m_link->TokenValid()) {
        IdleWait(roundStart);
        return 1;
    }
    const bool opened = CheckPlaybackHandle();
    SDCardP2PBuffer* handle = PlayHandle();
    if (!handle) {
        IdleWait(roundStart);
        return 1;
    }
    if (opened) {
        if (!SendFlag(kPlaybackFlagBegin)) return 0;
        *configSent = false;
        *paused = false;
    } else if (*paused) {
        IdleWait(roundStart);
        return 1;
    }
    int withConfig = 0;
    int64_t utc = 0;
    const int n = m_readers.GetP2PData(handle, read, readSize, &withConfig, &utc);
    if (n < 0) {
        if (!SendFlag(kPlaybackFlagEnd)) return 0;
        *paused = true;
        return 1;
    }
    if (n == 0) return 1;
    // The first packet of a new reader must be a key frame with its configuration.
    if (!withConfig && !*configSent) return 1;
    int at = 0;
    int frameAt = 0;
    int frameBytes = n;
    if (withConfig) {
        if (n < kPlaybackTrailer) return 0;
        frameBytes = n - kPlaybackTrailer;
        std::memcpy(&utc, read + frameBytes, kPlaybackTrailer);
        int length = sendSize;
        int consumed = 0;
        if (!ParseAVCfgProtobuf(send, &length, read, frameBytes, &consumed)) {
            SDK_LOG(8, "cannot parse avcfg for protobuf\n");
            return 0;
        }
        at = length;
        frameAt = consumed;
        frameBytes -= consumed;
    }
    CardGopStats gop{m_gop[0], m_gop[1], m_gop[2], m_gop[3]};
    int length = sendSize - at;
    int header = 0;
    const bool built = ParseAVDataProtobuf(send + at, &length, utc, read + frameAt, frameBytes, &header, &gop, "", false);
    m_gop[0] = gop.videoFrames;
    m_gop[1] = gop.audioFrames;
    m_gop[2] = gop.costMs;
    m_gop[3] = gop.totalBytes;
    if (!built) return 0;
    at += length;
    const int64_t started = Board::Clock::MonotonicMs();
    if (at > 0 && !m_link->Send(send, at)) {
        SDK_LOG(8, "[%d]: cannot send data!\n", m_channel);
        return 0;
    }
    length = sendSize;
    if (ParseTagProtobuf(send, &length, utc, read + frameAt, frameBytes) && length > 0 && !m_link->Send(send, length)) {
        SDK_LOG(8, "[%d]: cannot send tag data!\n", m_channel);
        return 0;
    }
    m_gop[2] += static_cast<int32_t>(Board::Clock::MonotonicMs() - started);
    *configSent = true;
    *paused = false;
    return 1;
}

void RelayPlayback::PlaybackProc() {
    const int readSize = m_config.MaxFrameLen();
    const int sendSize = readSize + kPlaybackConfigRoom;
    std::vector<uint8_t> read;
    std::vector<uint8_t> send;
    try {
        read.resize(static_cast<size_t>(readSize));
        send.resize(static_cast<size_t>(sendSize));
    } catch (const std::bad_alloc&) {
        SDK_LOG(8, "[%d] memory leak!\n", m_channel);
        m_finished = true;
        return;
    }
    if (!m_link->Open(m_channel, m_clientId)) {
        ReportFailure();
    } else {
        m_loggedInAt = Board::Clock::MonotonicMs();
        bool configSent = false;
        bool paused = false;
        while (!m_destroyRequested &&
               PlaybackRound(read.data(), readSize, send.data(), sendSize, &configSent, &paused)) {
        }
    }
    ReleasePlaybackHandle();
    m_link->Close();
    m_finished = true;
}

// --- the cache of a channel --------------------------------------------------------

RelayPlayback* RelayPlaybackCache::Find(const std::string& clientId) {
    for (const auto& p : m_playbacks)
        if (p->ClientId() == clientId) return p.get();
    return nullptr;
}

void RelayPlaybackCache::DestroyIdleLocked() {
    for (auto it = m_playbacks.begin(); it != m_playbacks.end();) {
        if ((*it)->Finished()) {
            SDK_LOG(2, "remove pb %p from cache because it is idle.\n", static_cast<void*>(it->get()));
            it = m_playbacks.erase(it);
            SDK_LOG(2, "removed.\n");
        } else {
            ++it;
        }
    }
}

RelayPlayback* RelayPlaybackCache::CreatePlayback(int channel, const std::string& clientId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    DestroyIdleLocked();
    if (RelayPlayback* found = Find(clientId)) {
        SDK_LOG(2, "get sdcard pb %p, for %s, already in cache.\n", static_cast<void*>(found), clientId.c_str());
        return found;
    }
    if (m_playbacks.size() >= kMaxPlaybacks) {
        SDK_LOG(8, "exceed max num!\n");
        return nullptr;
    }
    auto playback = std::make_unique<RelayPlayback>(channel, clientId, m_readers, m_config, m_makeLink);
    playback->Start();
    m_playbacks.push_back(std::move(playback));
    SDK_LOG(2, "get sdcard pb %p, for %s, new created max %d.\n", static_cast<void*>(m_playbacks.back().get()),
            clientId.c_str(), static_cast<int>(kMaxPlaybacks));
    return m_playbacks.back().get();
}

RelayPlayback* RelayPlaybackCache::GetPlayback(const std::string& clientId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    RelayPlayback* found = Find(clientId);
    if (found)
        SDK_LOG(2, "get sdcard pb %p, for %s, already in cache.\n", static_cast<void*>(found), clientId.c_str());
    else
        SDK_LOG(2, "cannot get sdcard pb!\n");
    return found;
}

void RelayPlaybackCache::DestroyPlayback(const std::string& clientId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_playbacks.begin(); it != m_playbacks.end(); ++it) {
        if ((*it)->ClientId() != clientId) continue;
        SDK_LOG(2, "remove pb %p from cache, for %s.\n", static_cast<void*>(it->get()), clientId.c_str());
        m_playbacks.erase(it);
        SDK_LOG(2, "removed.\n");
        return;
    }
}

void RelayPlaybackCache::DestroyIdlePlayback() {
    std::lock_guard<std::mutex> lock(m_mutex);
    DestroyIdleLocked();
}

void RelayPlaybackCache::DestroyAllPlayback() {
    std::lock_guard<std::mutex> lock(m_mutex);
    while (!m_playbacks.empty()) {
        SDK_LOG(2, "remove pb %p from cache.\n", static_cast<void*>(m_playbacks.back().get()));
        m_playbacks.pop_back();
        SDK_LOG(2, "removed.\n");
    }
}

size_t RelayPlaybackCache::Count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_playbacks.size();
}

// --- the registry ------------------------------------------------------------------

RelayPlaybackMgr& RelayPlaybackMgr::Instance() {
    static RelayPlaybackMgr* registry = new RelayPlaybackMgr(SDCardP2PBufferList::Instance(), *ConfigData::Instance());
    return *registry;
}

RelayPlayback* RelayPlaybackMgr::GetOrCreate(int channel, const std::string& clientId) {
    std::unique_ptr<RelayPlaybackCache>& cache = m_caches[channel];
    if (!cache) cache = std::make_unique<RelayPlaybackCache>(m_readers, m_config, m_makeLink);
    return cache->CreatePlayback(channel, clientId);
}

int RelayPlaybackMgr::StartPlayback(int channel, const std::string& clientId, int64_t startMs, int64_t endMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    RelayPlayback* playback = GetOrCreate(channel, clientId);
    if (!playback) return 0;
    playback->StartPlayback(startMs, endMs);
    const StreamCallbackParam& host = m_config.CallbackParam();
    int status = 1;
    if (host.pfSetConfigCB) host.pfSetConfigCB(kPlaybackStatusCode, &status);
    return 1;
}

int RelayPlaybackMgr::CreatePlayback(int channel, const std::string& clientId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return GetOrCreate(channel, clientId) ? 1 : 0;
}

int RelayPlaybackMgr::StopPlayback(int channel, const std::string& clientId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_caches.find(channel);
    RelayPlayback* playback = it != m_caches.end() ? it->second->GetPlayback(clientId) : nullptr;
    if (playback) {
        playback->StopPlayback();
        const StreamCallbackParam& host = m_config.CallbackParam();
        int status = 0;
        if (host.pfSetConfigCB) host.pfSetConfigCB(kPlaybackStatusCode, &status);
    }
    return 1;
}

int RelayPlaybackMgr::DestroyPlayback(int channel, const std::string& clientId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_caches.find(channel);
    RelayPlayback* playback = nullptr;
    if (it != m_caches.end()) {
        playback = it->second->GetPlayback(clientId);  // logs when there is none
    } else {
        SDK_LOG(2, "cannot get sdcard pb!\n");
    }
    if (playback) playback->RequestDestroy();
    return 0;
}

RelayPlayback* RelayPlaybackMgr::GetPlayback(int channel, const std::string& clientId) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_caches.find(channel);
    return it != m_caches.end() ? it->second->GetPlayback(clientId) : nullptr;
}

size_t RelayPlaybackMgr::Count(int channel) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_caches.find(channel);
    return it != m_caches.end() ? it->second->Count() : 0;
}

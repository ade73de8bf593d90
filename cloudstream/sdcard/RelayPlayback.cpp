#include "cloudstream/sdcard/RelayPlayback.h"

#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "bases/common/sdk_log.h"
#include "cloudstream/ConfigData.h"
#include "cloudstream/sdcard/SDCardP2PBuffer.h"
#include "src/cg/board/clock.h"

namespace {

// The host's configuration code for the playback status (1 playing, 0 not).
constexpr int kPlaybackStatusCode = 85;
constexpr int64_t kPlaybackIdleUs = 50000;

bool PlaybackNumber(const std::string& text, int64_t* out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || !end || *end != '\0') return false;
    *out = value;
    return true;
}

}  // namespace

NvrControlEntry DecodeNvrControlEntry(int type, const std::vector<std::pair<std::string, std::string>>& properties) {
    NvrControlEntry e;
    e.type = type;
    for (const auto& p : properties) {
        int64_t n = 0;
        if (p.first == "channel_no" && PlaybackNumber(p.second, &n) && n >= 0 && n <= INT32_MAX) {
            e.channel = static_cast<int>(n);
        } else if (p.first == "client_id") {
            e.clientId = p.second;
        } else if (p.first == "ip") {
            e.ip = p.second.substr(0, 63);
        } else if (p.first == "port" && PlaybackNumber(p.second, &n) && n >= 0 && n <= 65535) {
            e.port = static_cast<int>(n);
        } else if (p.first == "start_time" && PlaybackNumber(p.second, &n)) {
            e.startTime = n;
        } else if (p.first == "end_time" && PlaybackNumber(p.second, &n)) {
            e.endTime = n;
        }
    }
    return e;
}

// --- one playback ------------------------------------------------------------------

RelayPlayback::RelayPlayback(int channel, std::string clientId, SDCardP2PBufferList& readers, ConfigData& config)
    : m_channel(channel), m_clientId(std::move(clientId)), m_readers(readers), m_config(config) {}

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
    if (m_thread.joinable()) return;
    try {
        m_thread = std::thread([this] {
            pthread_setname_np(pthread_self(), "RELAY_PLAY");
            PlaybackProc();
        });
    } catch (const std::system_error&) {
        m_finished = true;  // idle: removed at the next creation
    }
}

void RelayPlayback::Stop() {
    SDK_LOG(2, "tracepoint\n");
    m_started = false;
    m_destroyRequested = true;
    if (m_thread.joinable()) {
        SDK_LOG(2, "to stop...\n");
        m_thread.join();
        SDK_LOG(2, "stopped\n");
    }
    ReportStatus(0);
}

void RelayPlayback::StartPlayback(int64_t startMs, int64_t endMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_startTime = startMs;
    m_endTime = endMs;
    m_changed = true;
    SDK_LOG(2, "start playback %lld-%lld\n", static_cast<long long>(startMs), static_cast<long long>(endMs));
}

void RelayPlayback::StopPlayback() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_changed = true;
    SDK_LOG(2, "stop playback %lld-%lld\n", static_cast<long long>(m_startTime), static_cast<long long>(m_endTime));
    m_startTime = 0;
    m_endTime = 0;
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
                if (mine) m_destroyRequested = true;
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

void RelayPlayback::PlaybackProc() {
    // The relay side of a playback (its connection, login, packet reading
    // and the media-package sending) comes with the relay playback
    // connection; until then the thread keeps the reader in step with the
    // viewer's times, as a logged-in playback without traffic would.
    PELUX_NOT_BUILT();
    while (!m_destroyRequested) {
        CheckPlaybackHandle();
        Board::Clock::SleepUs(kPlaybackIdleUs);
    }
    ReleasePlaybackHandle();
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
    auto playback = std::make_unique<RelayPlayback>(channel, clientId, m_readers, m_config);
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
    if (!cache) cache = std::make_unique<RelayPlaybackCache>(m_readers, m_config);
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
    RelayPlayback* playback = it != m_caches.end() ? it->second->GetPlayback(clientId) : nullptr;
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

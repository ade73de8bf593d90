#include "cloudstream/session/SessionTalk.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "bases/common/sdk_log.h"
#include "cloudstream/buffers/AudioTalk.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/proto/relay.pb.h"
#include "src/cg/board/clock.h"

namespace {

constexpr size_t kTalkPeerBytes = 60;

}  // namespace

void SessionTalk::Init(int entries, uint32_t blockSize) {
    std::lock_guard<RankedMutex> lock(m_lock);
    m_fifo.Init(entries, entries, blockSize);
}

void SessionTalk::SetAllowed(int mode) {
    std::lock_guard<RankedMutex> lock(m_lock);
    m_bCanAudioTalk = mode;
}

int SessionTalk::Allowed() {
    std::lock_guard<RankedMutex> lock(m_lock);
    return m_bCanAudioTalk;
}

std::string SessionTalk::Peer() {
    std::lock_guard<RankedMutex> lock(m_lock);
    return m_bAudioTalking ? m_audioTalkPeer : std::string();
}

void SessionTalk::RestartLocked(int64_t now) {
    m_bTalkFileMode = false;
    m_talkBytes = 0;
    m_talkStopTick = 0;
    m_talkStartTick = now;
}

void SessionTalk::HandleAudioPackage(const MediaPackage& package, const uint8_t* data, uint32_t available,
                                     unsigned logId) {
    std::lock_guard<RankedMutex> lock(m_lock);
    if (!m_bCanAudioTalk) return;
    if (!m_config.CallbackParam().pfAudioTalkCB || !package.audiotalkid || !package.audiotalkid[0]) return;
    const char* id = package.audiotalkid;
    const int64_t now = Board::Clock::MonotonicMs();
    if (!m_bAudioTalking) {
        if (!m_config.StartAudioTalk(id)) return;
        m_bAudioTalking = 1;
        m_audioTalkPeer.assign(id, std::min(std::strlen(id), kTalkPeerBytes - 1));
        RestartLocked(now);
        m_lastTalkAudioTick = now;
        SDK_LOG(2, "%x: audio talk from %s started %d, at %lld...\n", logId, m_audioTalkPeer.c_str(),
                static_cast<int>(package.size), static_cast<long long>(now));
    } else if (m_audioTalkPeer != id) {
        return;
    }
    if (package.size > 0) {
        // The player takes `size` bytes: a package announcing more than it
        // carries would hand it memory past the audio.
        if (!data || package.size > available) {
            SDK_LOG(7, "%x: audio talk package of %u bytes carries %u, dropped\n", logId,
                    static_cast<unsigned>(package.size), static_cast<unsigned>(data ? available : 0));
            return;
        }
        if (m_talkStopTick) {
            RestartLocked(now);
            SDK_LOG(2, "%x: audio talk from %s restarted at %lld...\n", logId, m_audioTalkPeer.c_str(),
                    static_cast<long long>(now));
            m_player.WriteAudio(nullptr, 0, 0, 0, 0);
        }
        if (package.has_flags && package.flags == kFileFlag) {
            m_bTalkFileMode = true;
            m_player.SetBufferDuration(kFileBufferMs);
            SDK_LOG(2, "################ frame type message file #####################\n");
        } else if (!m_bTalkFileMode) {
            m_player.SetBufferDuration(kLiveBufferMs);
        }
        m_talkBytes += static_cast<int>(package.size);
        m_config.AddAudioTalkBytes(static_cast<int>(package.size));
        m_player.WriteAudio(data, static_cast<int>(package.size), package.starttime,
                            static_cast<int64_t>(package.starttime) + package.span, m_bTalkFileMode ? 1 : 0);
        m_lastTalkAudioTick = now;
        return;
    }
    if (m_bTalkFileMode) {
        m_talkStopTick = m_talkStartTick + m_talkBytes / kBytesPerMs;
        SDK_LOG(2, "%x: audio talk receive %dB/%lldms, will stop at %lld\n", logId, m_talkBytes,
                static_cast<long long>(m_talkBytes / kBytesPerMs), static_cast<long long>(m_talkStopTick));
        return;
    }
    const std::string peer = m_audioTalkPeer;
    SDK_LOG(2, "%x: audio talk from %s stopped...\n", logId, peer.c_str());
    StopLocked(nullptr, nullptr);
    SDK_LOG(2, "%x: audio talk from %s stopped ok\n", logId, peer.c_str());
}

bool SessionTalk::CheckStopped(unsigned logId) {
    std::lock_guard<RankedMutex> lock(m_lock);
    if (!m_bAudioTalking) return false;
    const int64_t now = Board::Clock::MonotonicMs();
    if (now > m_lastTalkAudioTick + kSilenceLimitMs) {
        SDK_LOG(2, "%x: audio talk from %s stopped because 15s no audio data received.\n", logId,
                m_audioTalkPeer.c_str());
    } else if (m_talkStopTick && now > m_talkStopTick) {
        SDK_LOG(2, "%x: audio talk from %s stopped for audio message.\n", logId, m_audioTalkPeer.c_str());
    } else {
        return false;
    }
    StopLocked(nullptr, nullptr);
    return true;
}

std::string SessionTalk::StopTalk(const char* peer, const std::function<void(const std::string&)>& stopping) {
    std::lock_guard<RankedMutex> lock(m_lock);
    return StopLocked(peer, stopping);
}

std::string SessionTalk::Disallow(const std::function<void(const std::string&)>& stopping) {
    std::lock_guard<RankedMutex> lock(m_lock);
    m_bCanAudioTalk = 0;
    return StopLocked(nullptr, stopping);
}

std::string SessionTalk::StopLocked(const char* peer, const std::function<void(const std::string&)>& stopping) {
    if (!m_bAudioTalking || (peer && m_audioTalkPeer != peer)) return "";
    const std::string source = m_audioTalkPeer;
    if (stopping) stopping(source);
    m_player.WriteAudio(nullptr, 0, 0, 0, 0);
    m_bAudioTalking = 0;
    m_config.StopAudioTalk(source.c_str());
    m_audioTalkPeer.clear();
    RestartLocked(0);
    return source;
}

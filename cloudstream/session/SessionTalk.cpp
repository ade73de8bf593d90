#include "cloudstream/session/SessionTalk.h"

#include <mutex>

#include "cloudstream/config/ConfigData.h"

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
    const std::string source = m_config.GetAudioTalkSource();
    if (source.empty() || (peer && source != peer)) return "";
    if (stopping) stopping(source);
    m_config.StopAudioTalk(source.c_str());
    return source;
}

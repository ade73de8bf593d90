#include "cloudstream/session/SessionMediaConfig.h"

#include <cstring>
#include <mutex>

void SessionMediaConfig::Reset() {
    std::lock_guard<RankedMutex> lock(m_lock);
    std::memset(&m_video, 0, sizeof m_video);
    std::memset(&m_audio, 0, sizeof m_audio);
    m_paramLen = 0;
}

bool SessionMediaConfig::UpdateVideo(const StreamVideoConfig& next, int* version) {
    std::lock_guard<RankedMutex> lock(m_lock);
    if (std::memcmp(&next, &m_video, sizeof next) == 0) return false;
    m_video = next;
    m_paramLen = next.paramLen;
    m_version = m_version == -1 ? 1 : m_version + 1;
    if (version) *version = m_version;
    return true;
}

void SessionMediaConfig::SetVideo(const StreamVideoConfig& video) {
    std::lock_guard<RankedMutex> lock(m_lock);
    m_video = video;
    m_paramLen = video.paramLen;
}

void SessionMediaConfig::SetAudio(const StreamAudioConfig& audio) {
    std::lock_guard<RankedMutex> lock(m_lock);
    m_audio = audio;
}

SessionMediaConfig::Snapshot SessionMediaConfig::Get() const {
    std::lock_guard<RankedMutex> lock(m_lock);
    return Snapshot{m_video, m_audio, m_version};
}

int SessionMediaConfig::Version() const {
    std::lock_guard<RankedMutex> lock(m_lock);
    return m_version;
}

int SessionMediaConfig::AudioCodec() const {
    std::lock_guard<RankedMutex> lock(m_lock);
    return m_audio.codec;
}

void SessionMediaConfig::VideoSize(int* width, int* height) const {
    std::lock_guard<RankedMutex> lock(m_lock);
    *width = m_video.width;
    *height = m_video.height;
}

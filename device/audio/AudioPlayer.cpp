#include "device/audio/AudioPlayer.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "plt/psdk_audio.h"
#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"

namespace Device {
namespace {

constexpr int64_t kAudioPlayerWakeUs = 100000;  // the amplifier settles before the first frame
constexpr int64_t kAudioPlayerRetryUs = 10000;

}  // namespace

CAudioPlayer::CAudioPlayer(Links links) : m_links(std::move(links)) {}

bool CAudioPlayer::Start() {
    if (!m_links.speakerPower || !m_links.speakerPower()) return true;
    std::lock_guard<std::mutex> lock(m_lock);
    BASE_LOG(3, "Start\n");
    if (!m_started) {
        m_codec.Open();
        m_started = true;
        psdk_audio_ao_unmute();
    }
    return true;
}

bool CAudioPlayer::Stop() {
    std::lock_guard<std::mutex> lock(m_lock);
    BASE_LOG(3, "Stop\n");
    if (m_started) {
        psdk_audio_ao_mute();
        m_codec.Close();
        m_started = false;
    }
    return true;
}

bool CAudioPlayer::Play(const uint8_t* data, int count) { return Feed(data, count, true); }

bool CAudioPlayer::PlayPcm(const uint8_t* data, int count) { return Feed(data, count, false); }

bool CAudioPlayer::Flush() {
    std::lock_guard<std::mutex> lock(m_lock);
    FlushLocked();
    return true;
}

bool CAudioPlayer::Clear() {
    std::lock_guard<std::mutex> lock(m_lock);
    ClearLocked();
    return true;
}

bool CAudioPlayer::Feed(const uint8_t* data, int count, bool alaw) {
    if (!m_links.speakerPower || !m_links.speakerPower()) return true;
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_started) {
        BASE_LOG(3, "player is not started!\n");
        return false;
    }
    if (data && count > 0) {
        if (!m_amplifierOn) {
            if (m_links.amplifier) m_links.amplifier(true);
            m_amplifierOn = true;
            Board::Clock::SleepUs(kAudioPlayerWakeUs);
        }
        if (alaw) {
            // Only as many codes as the frame has room for, so the decode
            // buffer stays one frame long.
            while (count > 0) {
                const int n = std::min(std::max(1, (kFrameBytes - m_fill) / 2), count);
                const int bytes = m_codec.Decode(data, n, m_decoded);
                Append(m_decoded.Data(), bytes);
                data += n;
                count -= n;
            }
        } else {
            Append(data, count);
        }
        return true;
    }
    if (count == -1) {
        ClearLocked();
    } else {
        if (m_fill > 0) {
            std::memset(m_frame + m_fill, 0, static_cast<size_t>(kFrameBytes - m_fill));
            m_fill = kFrameBytes;
            SendFrameToAo();
        }
        FlushLocked();
    }
    ReleaseAmplifier();
    return true;
}

void CAudioPlayer::Append(const uint8_t* pcm, int bytes) {
    while (bytes > 0) {
        const int n = std::min(kFrameBytes - m_fill, bytes);
        std::memcpy(m_frame + m_fill, pcm, static_cast<size_t>(n));
        m_fill += n;
        pcm += n;
        bytes -= n;
        if (m_fill == kFrameBytes) {
            SendFrameToAo();
            m_fill = 0;
        }
    }
}

void CAudioPlayer::SendFrameToAo() {
    for (int attempt = 1;; ++attempt) {
        const int ret = psdk_audio_send_frame(m_frame, kFrameBytes);
        if (ret == 0) return;
        BASE_LOG(8, "psdk_audio_send_frame failed! ret(%d)\n", ret);
        if (attempt == kSendAttempts) return;  // the frame is given up
        Board::Clock::SleepUs(kAudioPlayerRetryUs);
    }
}

void CAudioPlayer::FlushLocked() {
    BASE_LOG(3, "Flush\n");
    m_fill = 0;
    psdk_audio_flush();
}

void CAudioPlayer::ClearLocked() {
    BASE_LOG(3, "Clear\n");
    m_fill = 0;
    psdk_audio_clear();
}

void CAudioPlayer::ReleaseAmplifier() {
    if (!m_amplifierOn) return;
    if (m_links.amplifier) m_links.amplifier(false);
    m_amplifierOn = false;
}

}  // namespace Device

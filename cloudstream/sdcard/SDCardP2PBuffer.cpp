#include "cloudstream/sdcard/SDCardP2PBuffer.h"

#include <algorithm>
#include <cstring>

#include "bases/common/sdk_log.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/relay/RelayTables.h"
#include "cloudstream/buffers/StreamConfigBuild.h"
#include "cloudstream/config/StreamLimits.h"
#include "src/cg/board/clock.h"

namespace {

constexpr uint16_t kP2PFrameSpan = 30;
constexpr uint16_t kP2PFisheyeSpan = 16;
constexpr uint8_t kP2PCodecH265 = 8;
constexpr uint8_t kP2PConfigChanged = 0x01;  // sub-type bit 0
constexpr int64_t kP2PJumpMs = 4000;
constexpr int64_t kP2PLeadMs = 5000;
constexpr int64_t kP2PResyncMs = 15000;
constexpr int64_t kP2PMinSleepMs = 500;
constexpr int64_t kP2PBehindMs = 3000;

int64_t P2PNowMs() { return Board::Clock::MonotonicMs(); }

void P2PPutBe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void P2PPutLe(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t P2PLe32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The 20 bytes in front of a block body.
void P2PBlockHeader(uint8_t* p, uint8_t type, uint8_t code, uint16_t span, uint32_t length, uint32_t timestamp,
                    uint32_t sequence) {
    P2PPutBe32(p, 16 + length);
    p[4] = type;
    p[5] = code;
    P2PPutLe(p + 6, span, 2);
    P2PPutLe(p + 8, length, 4);
    P2PPutLe(p + 12, timestamp, 4);
    P2PPutLe(p + 16, sequence, 4);
}

}  // namespace

SDCardP2PBuffer::SDCardP2PBuffer(ConfigData& config)
    : m_config(config), m_configData(kConfigBytes, 0), m_sleeper([](int64_t ms) { Board::Clock::SleepUs(ms * 1000); }) {}

SDCardP2PBuffer::~SDCardP2PBuffer() {
    // A handle left open would never be closed by anyone else.
    CloseHandle();
    SDK_LOG(2, "%p: destroy SDCardP2PBuffer success.\n", static_cast<void*>(this));
}

void SDCardP2PBuffer::CloseHandle() {
    if (!m_handle) return;
    const StreamCallbackParam& host = m_config.CallbackParam();
    if (host.pfMediaCloseCB) host.pfMediaCloseCB(m_handle);
    m_handle = nullptr;
}

int SDCardP2PBuffer::ResetPlaybackTime(int64_t startMs, int64_t endMs, int) {
    const StreamCallbackParam& host = m_config.CallbackParam();
    if (!host.pfMediaOpenCB || !host.pfMediaReadCB || !host.pfMediaCloseCB) {
        SDK_LOG(8, "not support sdcard data playback.\n");
        return 0;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    CloseHandle();
    m_speed = 1;
    m_systemTick = m_scaledTick = m_lastVideoUtc = m_videoSpan = m_firstVideoUtc = m_baseUtc = 0;
    m_basePts = 0;
    m_endTime = endMs;
    if (startMs > kStreamFirstValidWallMs) m_handle = host.pfMediaOpenCB(0, 0, startMs, 0);
    SDK_LOG(2, "start to reset playback start time to %lld-%lld, pb handle=%d\n", static_cast<long long>(startMs),
            static_cast<long long>(m_endTime), m_handle ? 1 : 0);
    return m_handle ? 1 : 0;
}

void SDCardP2PBuffer::SetSpeed(int speed) {
    if (speed >= 1 && speed <= 4 && m_config.PbSpeedSupport()) {
        m_speed = speed;
        SDK_LOG(2, "set speed %d\n", speed);
    } else {
        SDK_LOG(7, "unsupported speed %d, current %d\n", speed, m_speed.load());
    }
}

int SDCardP2PBuffer::GetP2PData(uint8_t* dst, int size, int* withConfig, int64_t* utcMs) {
    if (!dst) return -1;
    if (withConfig) *withConfig = 0;
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_handle) return -1;
    const StreamCallbackParam& host = m_config.CallbackParam();
    MediaFrameHeader f{};
    if (host.pfMediaReadCB(m_handle, &f) < 0) {
        CloseHandle();
        return -1;
    }
    const int64_t utc = static_cast<int64_t>(f.timeMs);
    if (utc != 0 && m_endTime >= 1 && utc > m_endTime) {
        SDK_LOG(2, "read to end %lld:%lld\n", static_cast<long long>(utc), static_cast<long long>(m_endTime));
        CloseHandle();
        return -1;
    }
    if (f.length == 0 || !f.data) {
        lock.unlock();
        m_sleeper(10);
        return 0;
    }
    const bool video = f.mediaType == kMediaFrameVideo;
    if (video) {
        if (m_firstVideoUtc < 1) {
            m_firstVideoUtc = m_baseUtc = utc;
            m_firstVideoPts = m_basePts = f.timeStamp;
        } else if (m_lastVideoUtc >= 1 && static_cast<uint64_t>(utc - m_lastVideoUtc) > static_cast<uint64_t>(kP2PJumpMs)) {
            SDK_LOG(2, "video jump, current utcms:%llu, last:%llu, first video:%d\n", static_cast<unsigned long long>(utc),
                    static_cast<unsigned long long>(m_lastVideoUtc), static_cast<int>(m_firstVideoUtc));
            m_baseUtc = utc;
            m_basePts = f.timeStamp;
        }
    }
    const uint32_t timestamp = f.timeStamp + m_firstVideoPts + static_cast<uint32_t>(m_baseUtc) -
                               static_cast<uint32_t>(m_firstVideoUtc) - m_basePts;

    BlockInfo block{video ? kBlockVideo : kBlockAudio, kCodeOther};
    bool config = false;
    if (video && f.frameType == 'I') {
        block.code = kCodeKey;
        m_newFormat = false;
        if (f.flags & kP2PConfigChanged) ConstructAVConfig(f, 0);
        config = true;
    } else if (video && f.frameType == 'S') {
        block.code = kCodeStatic;
        m_newFormat = true;
        // A tag frame shorter than its three words carries no configuration.
        if (f.length >= 12 && P2PLe32(f.data) == 2) {
            if (f.flags & kP2PConfigChanged) ConstructAVConfig(f, 12);
            config = true;
        }
    }
    int at = 0;
    if (config) {
        if (withConfig) *withConfig = 1;
        if (m_configLength == 0) {
            SDK_LOG(8, "no config data.\n");
            return -1;
        }
    }
    const int cfg = config ? m_configLength : 0;
    // The UTC trailer of a configured packet counts too: nothing past size.
    const int64_t need = static_cast<int64_t>(cfg) + kBlockHeader + f.length + (config ? 8 : 0);
    if (need >= size) {
        SDK_LOG(8, "p2p buf size is not enough, buf size:%d, data size:%d.\n", size,
                static_cast<int>(cfg + f.length + 16));
        return -1;
    }
    if (config) {
        std::memcpy(dst, m_configData.data(), static_cast<size_t>(cfg));
        at = cfg;
    }
    P2PBlockHeader(dst + at, block.type, block.code, kP2PFrameSpan, f.length, timestamp, f.packetValue);
    at += kBlockHeader;
    std::memcpy(dst + at, f.data, f.length);
    at += static_cast<int>(f.length);
    if (config) {
        P2PPutLe(dst + at, static_cast<uint64_t>(utc), 8);
        at += 8;
    }
    if (utcMs) *utcMs = video ? utc : 0;
    CheckCanSleep(block, utc);
    return at;
}

int SDCardP2PBuffer::CheckCanSleep(const BlockInfo& block, int64_t utcMs) {
    const int64_t now = P2PNowMs();
    if (block.type == kBlockVideo) {
        if (m_systemTick == 0) {
            m_systemTick = now;
            m_lastVideoUtc = utcMs;
        } else {
            const int64_t d = utcMs - m_lastVideoUtc;
            if (d >= 1 && d <= 3000)
                m_videoSpan += d;
            else
                SDK_LOG(2, "%p:video time jumped, last=%lld, current=%lld.\n", static_cast<void*>(this),
                        static_cast<long long>(m_lastVideoUtc), static_cast<long long>(utcMs));
            m_lastVideoUtc = utcMs;
        }
    } else {
        if (!m_newFormat || m_lastVideoUtc < 1) return 1;
        if (utcMs - m_lastVideoUtc >= 1) m_videoSpan += utcMs - m_lastVideoUtc;
        m_lastVideoUtc = utcMs;
    }
    if (!m_config.PbSpeedSupport() && m_speed != 1) {
        m_speed = 1;
        SDK_LOG(2, "speed reset to %d\n", 1);
    }
    const int speed = m_speed;
    // The first frame starts the clock: nothing has elapsed yet.
    const int64_t elapsed = m_systemTick != 0 ? now - m_systemTick : 0;
    m_systemTick = now;
    m_scaledTick += speed * elapsed;
    CompareTimeAndDataSpan();
    if (block.code != kCodeOther)
        SDK_LOG(2, "speed %dx(support:%d), system tick %lld, video span %lld\n", speed,
                m_config.PbSpeedSupport() ? 1 : 0, static_cast<long long>(m_systemTick),
                static_cast<long long>(m_videoSpan));
    return 1;
}

void SDCardP2PBuffer::CompareTimeAndDataSpan() {
    if (m_videoSpan - m_scaledTick > kP2PLeadMs) {
        const int64_t excess = m_videoSpan - m_scaledTick - kP2PLeadMs;
        if (excess > kP2PResyncMs) {
            SDK_LOG(7, "sleep time %lld(ms), maybe some error happen???\n", static_cast<long long>(excess));
            m_videoSpan = m_scaledTick;
        } else if (excess > kP2PMinSleepMs) {
            // Held under the reader's own lock: a reset waits for it.
            m_sleeper(excess);
        }
    } else if (m_scaledTick - m_videoSpan > kP2PBehindMs) {
        m_videoSpan = m_scaledTick;
    }
}

int SDCardP2PBuffer::ConstructAVConfig(const MediaFrameHeader& frame, int skip) {
    SDK_LOG(2, "%p: new format, start to constrct audio video config data, encode:%d\n", static_cast<const void*>(this),
            frame.codec);
    if (static_cast<int64_t>(frame.length) <= skip) return 0;
    StreamVideoConfig video{};
    const bool h265 = frame.codec == kP2PCodecH265;
    const int length = static_cast<int>(frame.length) - skip;
    if (h265)
        ExtractH265ParamSets(frame.data + skip, length, &video);
    else
        ExtractH264ParamSets(frame.data + skip, length, &video);
    if (video.paramLen <= 0) return 0;
    SDK_LOG(2, "%p: av config buf size:%d.\n", static_cast<const void*>(this), video.paramLen);
    uint8_t fisheye[16];
    const bool hasFisheye = m_config.GetStreamConfigItem(frame.stream, fisheye, frame.channel) == 1;
    StreamAudioConfig audio{};
    if (!m_config.GetStreamConfig(frame.stream, nullptr, &audio, frame.channel)) return 0;
    const uint16_t span = hasFisheye ? kP2PFisheyeSpan : 0;
    const uint32_t videoTag = CodecTagWord(h265 ? kP2PCodecH265 : 1);
    const uint32_t audioTag = static_cast<uint32_t>(audio.codec);
    const int videoBody = 8 + video.paramLen + (hasFisheye ? 16 : 0);
    const int audioBody = audioTag != 0 ? 8 + std::max(audio.configLen, 0) : 0;
    const int total = kBlockHeader + videoBody + (audioTag != 0 ? kBlockHeader + audioBody : 0);
    if (total > kConfigBytes || audio.configLen > static_cast<int>(sizeof audio.config)) return 0;
    // Nothing fails past the checks above: the blocks are written over the
    // old ones in place (only configLength bytes are ever handed out).
    uint8_t* p = m_configData.data();
    P2PBlockHeader(p, kBlockVideoConfig, 0, span, static_cast<uint32_t>(videoBody), frame.timeStamp, 0);
    p += kBlockHeader;
    P2PPutLe(p, videoTag, 4);
    P2PPutLe(p + 4, audioTag, 4);
    std::memcpy(p + 8, video.paramSets, static_cast<size_t>(video.paramLen));
    p += 8 + video.paramLen;
    if (hasFisheye) {
        std::memcpy(p, fisheye, 16);
        p += 16;
        SDK_LOG(2, "get fisheye circle params: cx:%d, cy:%d, rx:%d, ry:%d.\n", static_cast<int>(P2PLe32(fisheye)),
                static_cast<int>(P2PLe32(fisheye + 4)), static_cast<int>(P2PLe32(fisheye + 8)),
                static_cast<int>(P2PLe32(fisheye + 12)));
        SDK_LOG(2, "time:%d, size:%d, span:%d, offset=%d\n", static_cast<int>(frame.timeStamp), videoBody, span,
                video.paramLen);
    }
    if (audioTag != 0) {
        P2PBlockHeader(p, kBlockAudioConfig, 0, span, static_cast<uint32_t>(audioBody), frame.timeStamp, 0);
        p += kBlockHeader;
        P2PPutLe(p, videoTag, 4);
        P2PPutLe(p + 4, audioTag, 4);
        if (audio.configLen > 0) std::memcpy(p + 8, audio.config, static_cast<size_t>(audio.configLen));
        p += audioBody;
    }
    m_configLength = total;
    return 1;
}

// --- the list ---------------------------------------------------------------------

SDCardP2PBufferList& SDCardP2PBufferList::Instance() {
    static SDCardP2PBufferList* list = new SDCardP2PBufferList(*ConfigData::Instance());
    return *list;
}

SDCardP2PBufferList::SDCardP2PBufferList(ConfigData& config) : m_config(config) {}

std::shared_ptr<SDCardP2PBuffer> SDCardP2PBufferList::Find(SDCardP2PBuffer* reader) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const auto& r : m_readers)
        if (r.get() == reader) return r;
    return nullptr;
}

SDCardP2PBuffer* SDCardP2PBufferList::CreateBuffer(int64_t startMs, int64_t endMs, int channel) {
    auto reader = std::make_shared<SDCardP2PBuffer>(m_config);
    SDK_LOG(2, "%p: create SDCardP2PBuffer success.\n", static_cast<void*>(reader.get()));
    reader->ResetPlaybackTime(startMs, endMs, channel);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_readers.push_back(reader);
    ++m_created;
    return reader.get();
}

int SDCardP2PBufferList::GetP2PData(SDCardP2PBuffer* reader, uint8_t* dst, int size, int* withConfig,
                                    int64_t* utcMs) {
    auto r = Find(reader);
    return r ? r->GetP2PData(dst, size, withConfig, utcMs) : -1;
}

void SDCardP2PBufferList::SetSpeed(SDCardP2PBuffer* reader, int speed) {
    if (auto r = Find(reader)) r->SetSpeed(speed);
}

int SDCardP2PBufferList::ClosePlayback(SDCardP2PBuffer* reader) {
    auto r = Find(reader);
    return r ? r->ResetPlaybackTime(0, 0, 0) : 1;
}

int SDCardP2PBufferList::DestroyBuffer(SDCardP2PBuffer* reader) {
    std::shared_ptr<SDCardP2PBuffer> gone;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = std::find_if(m_readers.begin(), m_readers.end(),
                               [reader](const std::shared_ptr<SDCardP2PBuffer>& r) { return r.get() == reader; });
        if (it == m_readers.end()) return 1;
        gone = *it;
        m_readers.erase(it);
    }
    return 1;
}

size_t SDCardP2PBufferList::Count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_readers.size();
}

uint64_t SDCardP2PBufferList::Created() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_created;
}

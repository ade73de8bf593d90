#include "device/audio/AudioManager.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "device/detect/AudioDetect.h"
#include "device/conf/IDeviceBox.h"
#include "device/conf/DeviceConf.h"
#include "plt/psdk_audio.h"
#include "plt/psdk_config.h"
#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"
#include "bases/bus/StreamNoticeManager.h"
#include "src/stream/G711aCodec.h"
#include "src/stream/MediaPacket.h"

namespace Device {

namespace {

constexpr int kAmWaitMs = 10;
constexpr int64_t kAmAacIdleUs = 10000;
constexpr uint64_t kAmG711ChunkMs = 40;

bool AmMicrophoneOn() { return DeviceConfOptionOn("USERINFO", "SupportMicphone"); }

// The capture rate the platform sets the input to.
int AmCaptureRate() {
    const int rate = g_psdk_config->audio_sample_rate;
    return rate == 16000 || rate == 32000 || rate == 48000 ? rate : 8000;
}

void AmFillInfo(Stream::StreamInfo& info, int codec, uint32_t length, uint64_t stamp, uint32_t seq) {
    std::memset(&info, 0, sizeof info);
    info.length = length;
    info.pts = stamp;
    info.seq = seq;
    info.format = Stream::kMediaAudio;
    info.flags = Stream::kFlagMedia;
    info.codec = static_cast<uint8_t>(codec);
}

}  // namespace

CAudioManager* CAudioManager::Instance() {
    static CAudioManager manager;
    return &manager;
}

CAudioManager::CAudioManager() : Base::CLoopThread("AudioManager", 1048576, -1) {}

CAudioManager::~CAudioManager() {
    BASE_LOG(3, "~CAudioManager\n");
    StopThread();
}

bool CAudioManager::Start() {
    if (!AmMicrophoneOn()) return true;
    if (m_started) {
        BASE_LOG(2, "already started!\n");
        return true;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    StartEx();
    return true;
}

bool CAudioManager::StartEx() {
    if (!AmMicrophoneOn() || m_started) return true;
    if (psdk_audio_start() != 0) {
        BASE_LOG(8, "psdk_audio_start failed\n");
        return true;
    }
    if (DeviceConfOptionOn("USERINFO", "CryDetect") && psdk_audio_cry_detect_start() != 0) {
        BASE_LOG(8, "psdk_audio_cry_detect_start failed\n");
        return true;
    }
    StartThread();
    m_started = true;
    return true;
}

bool CAudioManager::Stop() {
    if (!AmMicrophoneOn()) return true;
    if (!m_started) {
        BASE_LOG(2, "already stopped!\n");
        return true;
    }
    std::lock_guard<std::mutex> guard(m_lock);
    StopEx();
    return true;
}

bool CAudioManager::StopEx() {
    if (!AmMicrophoneOn() || !m_started) return true;
    StopThread();
    if (DeviceConfOptionOn("USERINFO", "CryDetect") && psdk_audio_cry_detect_stop() != 0) {
        BASE_LOG(8, "psdk_audio_cry_detect_stop failed\n");
        return true;
    }
    if (psdk_audio_stop() != 0) {
        BASE_LOG(8, "psdk_audio_stop failed\n");
        return true;
    }
    m_started = false;
    return true;
}

bool CAudioManager::Restart() {
    if (!AmMicrophoneOn()) return true;
    std::lock_guard<std::mutex> guard(m_lock);
    StopEx();
    StartEx();
    return true;
}

uint64_t CAudioManager::AlignedOffset(uint64_t last, uint64_t offset, uint64_t video) {
    if (last == 0) return offset;
    // Audio catches up with video, never the other way: a video stamp
    // behind the audio comes from a video thread running late, and pulling
    // audio back to it would stamp frames before ones already published.
    // Inside the window the offset stays: setting it to 0 there would make
    // the stamps jump between the two clocks from one video frame to the
    // next, the units of audio and video time being different.
    if (video > last + offset + kAlignWindowMs) return video - last;
    return offset;
}

bool CAudioManager::AlignTimestamp(uint64_t video) {
    const uint64_t last = m_last.load(std::memory_order_acquire);
    const uint64_t offset = m_offset.load(std::memory_order_relaxed);
    const uint64_t next = AlignedOffset(last, offset, video);
    if (next != offset) m_offset.store(next, std::memory_order_release);
    return true;
}

void CAudioManager::ThreadProc() {
    BASE_LOG(2, "__begin!\n");
    StreamLoop();
    BASE_LOG(2, "__end!\n");
}

void CAudioManager::Publish(Stream::StreamInfo& info, const void* payload, int length) {
    Manager::IStreamNoticeManager* notices = Manager::IStreamNoticeManager::Instance();
    info.streamId = Stream::kStreamMain;
    notices->NotifyStream(&info, payload, length);
    if (g_psdk_device_caps->second_stream > 0) {
        info.streamId = Stream::kStreamSecond;
        notices->NotifyStream(&info, payload, length);
    }
    if (g_psdk_device_caps->third_stream > 0) {
        info.streamId = Stream::kStreamThird;
        notices->NotifyStream(&info, payload, length);
    }
    info.streamId = Stream::kStreamMain;
}

void CAudioManager::PublishG711(Stream::CG711aCodec& codec, const uint8_t* pcm, int length, uint64_t aligned) {
    const uint64_t stamp = m_g711Stamps.Next(aligned);
    // Subscribers copy what they keep during the notice: one chunk's codes
    // on the stack serve every chunk.
    uint8_t codes[kG711ChunkBytes / 2];
    for (int k = 0, at = 0; at + 1 < length; ++k, at += kG711ChunkBytes) {
        const int chunk = length - at < kG711ChunkBytes ? length - at : kG711ChunkBytes;
        const int count = codec.Encode(pcm + at, chunk, codes);
        if (count <= 0) continue;
        Stream::StreamInfo info;
        const uint64_t chunkStamp = stamp + kAmG711ChunkMs * k;
        AmFillInfo(info, Stream::kCodecG711A, static_cast<uint32_t>(count), chunkStamp, m_g711Seq.fetch_add(1));
        m_g711Stamps.Given(chunkStamp);
        Publish(info, codes, count);
    }
}

void CAudioManager::StreamLoop() {
    const bool pcm = DeviceConfOptionOn("USERINFO", "AudioEnPcm");
    const std::string payload = g_psdk_config->audio_payload;
    const bool g711 = payload == "g711a";
    const bool aac = payload == "aac";
    Stream::CG711aCodec codec;
    if (g711) codec.Open();
    if (aac) {
        // The ring is made before the AAC thread reads it and before this
        // thread writes it; the encoder follows the capture rate, one
        // channel (frames carry the first channel).
        if (!m_aac.init(AmCaptureRate(), 1, 16)) BASE_LOG(8, "aac encoder init failed\n");
        m_aacStop = false;
        errno = 0;
        if (!m_aacThread.Start(nullptr, 0, [this] { AacLoop(); })) {
            BASE_LOG(8, "failed to create audio encoder thread(%d)\n", errno);
            m_aacStop = true;
            return;
        }
    }

    bool first = true;
    int retries = kNoAudioRetries;
    psdk_audio_frame_data frame;
    std::memset(&frame, 0, sizeof frame);
    while (WaitSignal(kAmWaitMs) >= 0) {
        if (psdk_audio_get_frame(&frame) != 0) {
            BASE_LOG(8, "Audio Get Frame Data error\n");
            if (--retries <= 0) {
                IDeviceBox::Instance()->WriteException(kCauseNoAudio);
                retries = kNoAudioRetries;
            }
            continue;
        }
        if (first) IDeviceBox::Instance()->DeleteException(kCauseNoAudio);
        const uint64_t captured = frame.pts >> 10;
        const uint64_t aligned = captured + m_offset.load(std::memory_order_acquire);
        if (pcm) {
            const uint64_t stamp = m_pcmStamps.Next(aligned);
            m_pcmStamps.Given(stamp);
            Stream::StreamInfo info;
            AmFillInfo(info, Stream::kCodecPcm, frame.length, stamp, 0);
            Publish(info, frame.data, static_cast<int>(frame.length));
        }
        if (g711) PublishG711(codec, frame.data, static_cast<int>(frame.length), aligned);
        if (aac) m_aac.putData(frame.data, static_cast<int>(frame.length));
        m_stamp.store(aligned, std::memory_order_release);
        m_last.store(captured, std::memory_order_release);
        CAudioDetect::Instance()->OnAiFrame(0, frame.data, static_cast<int>(frame.length));
        if (psdk_audio_release_frame(&frame) != 0) BASE_LOG(8, "Audio release frame data error\n");
        first = false;
        retries = kNoAudioRetries;
    }
    StopAac();
    if (g711) codec.Close();
}

void CAudioManager::StopAac() {
    {
        std::lock_guard<std::mutex> guard(m_aacLock);
        m_aacStop = true;
    }
    m_aacWake.notify_all();
    m_aacThread.Join();
}

void CAudioManager::AacLoop() {
    BASE_LOG(3, "PSDKEncode AAC\n");
    while (!m_aacStop.load(std::memory_order_acquire)) {
        uint8_t* frame = nullptr;
        const int length = m_aac.getData(&frame);
        if (length < 1) {
            std::unique_lock<std::mutex> lock(m_aacLock);
            Board::Clock::WaitFor(m_aacWake, lock, kAmAacIdleUs, [this] { return m_aacStop.load(); });
            continue;
        }
        const uint64_t stamp = m_aacStamps.Next(m_stamp.load(std::memory_order_acquire));
        m_aacStamps.Given(stamp);
        Stream::StreamInfo info;
        AmFillInfo(info, Stream::kCodecAac, static_cast<uint32_t>(length), stamp, 0);
        Publish(info, frame, length);
    }
}

}  // namespace Device

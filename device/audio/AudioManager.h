// Microphone capture: the "AudioManager" loop thread takes every PCM frame
// from the audio input, publishes it to the stream notice manager as raw
// PCM, G.711 A-law or (through the AAC thread) AAC packets for stream 0,
// then 2 and 3 when those streams exist, and hands it to sound detection.
//
// Audio packets carry capture microseconds shifted right by 10 bits (the
// system's audio "milliseconds") plus an offset that AlignTimestamp keeps
// in line with the main video stream; AAC packets carry the stamp of the
// newest frame. The offset only grows: a video stamp that lags behind the
// audio (a video thread late under load) holds it, it never pulls audio
// back behind packets already published. Each kind of packet (PCM, G.711,
// AAC) gets strictly rising stamps: one that would land at or before the
// last one given is moved just past it.
//
// When capture keeps failing, every 20000 failures in a row record
// "reboot_by_no_audio" through the device box; the first good frame after
// a start forgets it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "device/audio/AACEncoder.h"
#include "src/base/src/LoopThread.h"
#include "src/cg/unix/cg_owned_thread.h"

namespace Stream {
struct StreamInfo;
class CG711aCodec;
}

namespace Device {

class CAudioManager : public Base::CLoopThread {
public:
    static constexpr int kNoAudioRetries = 20000;
    static constexpr int kG711ChunkBytes = 640;  // 320 samples, 40 ms at 8000 Hz
    static constexpr uint64_t kAlignWindowMs = 200;
    static constexpr const char* kCauseNoAudio = "reboot_by_no_audio";

    // The product's one manager, built on first use.
    static CAudioManager* Instance();

    CAudioManager();
    ~CAudioManager() override;

    // All of these do nothing unless USERINFO "SupportMicphone" is "On";
    // each returns true. Start and Stop take the manager's lock around
    // StartEx and StopEx, which assume it is held.
    bool Start();
    bool StartEx();
    bool Stop();
    bool StopEx();
    bool Restart();
    bool IsStarted() const { return m_started.load(); }

    // The video manager's main-stream time stamp (its own unit): moves the
    // offset so that audio time stamps follow the video. Returns true.
    bool AlignTimestamp(uint64_t video);
    // The offset after one alignment: video - last when video runs more
    // than 200 ahead of last + offset; otherwise (no capture yet, within
    // the window, or video behind) unchanged.
    static uint64_t AlignedOffset(uint64_t last, uint64_t offset, uint64_t video);
    // The stamp a packet gets: `stamp`, or just past `last` (the previous
    // packet's of the same kind) when it would not come after it.
    static uint64_t RisingStamp(uint64_t stamp, uint64_t last, bool any) {
        return any && stamp <= last ? last + 1 : stamp;
    }

    // Capture time of the newest frame (0 before any) and the offset.
    uint64_t LastCapture() const { return m_last.load(std::memory_order_acquire); }
    uint64_t Offset() const { return m_offset.load(std::memory_order_acquire); }
    // PCM bytes waiting for the AAC thread.
    int AacBacklog() const { return m_aac.Buffered(); }

protected:
    void ThreadProc() override;

private:
    void StreamLoop();
    void AacLoop();
    void StopAac();
    // Publishes one packet for stream 0, 2 and 3 as configured.
    static void Publish(Stream::StreamInfo& info, const void* payload, int length);
    // The frame as G.711 packets of 640-byte PCM chunks; a chunk that gets
    // no packet ends the frame's G.711 output.
    void PublishG711(Stream::CG711aCodec& codec, const uint8_t* pcm, int length, uint64_t aligned);

    // The last stamp given to packets of one kind; each is touched by one
    // thread only (PCM and G.711 by the loop, AAC by the AAC thread).
    struct Rising {
        uint64_t last = 0;
        bool any = false;
        uint64_t Next(uint64_t stamp) const { return RisingStamp(stamp, last, any); }
        void Given(uint64_t stamp) {
            last = stamp;
            any = true;
        }
    };

    // The G.711 packets' sequence: the manager is the process's one, so its
    // counter is the process's; only the loop thread counts.
    std::atomic<uint32_t> m_g711Seq{0};
    std::atomic<uint64_t> m_last{0};
    std::atomic<uint64_t> m_offset{0};
    // The aligned stamp of the newest frame: the AAC thread's stamp.
    std::atomic<uint64_t> m_stamp{0};
    Rising m_pcmStamps;
    Rising m_g711Stamps;
    Rising m_aacStamps;
    std::atomic<bool> m_started{false};
    std::mutex m_lock;  // Start, Stop and Restart
    // The AAC thread runs while the flag is clear; it waits on the
    // condition between frames so that a stop is seen at once.
    std::atomic<bool> m_aacStop{true};
    std::mutex m_aacLock;
    std::condition_variable m_aacWake;
    AACEncoder m_aac;
    CgOwnedThread m_aacThread;  // unnamed: keeps the "AudioManager" loop thread's name
};

}  // namespace Device

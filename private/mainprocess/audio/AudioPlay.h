// Audio playback: every piece of audio the core plays through the product's
// speaker (talk from the phone, broadcasts, sound files, schedule sounds)
// passes an arbitration by play type and priority, then a bounded queue of
// 20 ms G.711 packets that one thread paces out to the product's audio
// callback (ops 0 start, 1 stop, 2 data, 4 speaker volume, 8 alarm volume).
//
// Play types 0..7: 0 none (end of audio), 1 talk, 2 anti-tamper alarm,
// 3 server-ordered sound file, 4 HTTP broadcast, 5 appease, 6 schedule
// reminder, 7 RTMP broadcast (exempt from pacing and throttling).
//
// Lock order: AudioArbiter::m_mutex, then AudioPlay::m_writeMutex, then
// AudioBuffer::m_mutex. The play thread takes only the buffer's mutex and
// calls the product without any lock held.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "bases/chunkpool/chunk_pool.h"
#include "private/mainprocess/basics/QuillLoopThread.h"

constexpr int kAudioPlayTypes = 8;
constexpr int kAudioPacketBytes = 160;  // 20 ms of 8 kHz G.711
constexpr int kAudioPacketMs = 20;

// A bounded queue of audio packets in chunks of its own pool; the oldest
// packet is dropped when more than the count limit are held. Safe for one
// writer and one reader at a time (one mutex guards list and pool).
class AudioBuffer {
public:
    static constexpr int kDefaultCount = 1000;
    static constexpr uint32_t kBlockSize = 40960;

    AudioBuffer() = default;
    ~AudioBuffer();
    AudioBuffer(const AudioBuffer&) = delete;
    AudioBuffer& operator=(const AudioBuffer&) = delete;

    // Once: the list and the pool. False when the pool cannot be made.
    bool Init();
    void Uninit();
    void ResetBuffer();
    // Copies a packet in; false for a length below 1, before Init or when
    // the pool is out of memory.
    bool WriteAudioBuffer(const char* data, int length, int timestamp, int type, int flag);
    // The oldest packet's size, its bytes and values copied out; -1 when
    // empty, or when the packet does not fit below capacity (it is dropped).
    int ReadAudioBuffer(char* out, int capacity, int* timestamp, int* type, int* flag);
    void SetBufDur(int ms);
    void ChangeBufferCount(int msPerPacket);
    // Newest minus oldest timestamp, 0 with fewer than 2 packets.
    int GetBufferSpan();
    int Count();

private:
    void DropAllLocked();

    std::mutex m_mutex;
    int m_countLimit = kDefaultCount;
    bool m_inited = false;
    std::deque<Chunk*> m_packets;
    ChunkPool* m_pool = nullptr;
    int m_bufDur = 15000;
};

// The paced player: writers fill the buffer in 160-byte packets, the
// thread hands them to the product in real time.
class AudioPlay : public QuillBase::CLoopThread {
public:
    struct Links {
        // The product's audio callback: (op, argument) to its result.
        std::function<int(int op, void* arg)> audioCall;
        // A profile item ("vol", "alarmvolume"): 0 and the value, or -1.
        std::function<int(const char* item, int* value)> getItemInt;
    };
    static constexpr int kStackSize = 256 * 1024;
    static constexpr int kThrottleMs = 2000;  // producers wait above this much buffered
    static constexpr int kIdleWaitMs = 5000;
    static constexpr int kLeadLimitMs = 1100;
    static constexpr int kLeadIgnoreMs = 6000;
    static constexpr int kLeadKeepMs = 1000;

    explicit AudioPlay(Links links);
    ~AudioPlay() override;

    // The product's links: the device audio callback and the core's settings.
    static Links ProductLinks();

    // Starts the buffer and the thread once; later calls find it started.
    void Start();
    // Queues the pending bytes, drops the buffer unless flag is non-zero,
    // then queues the end packet. 1.
    int Stop(int flag);
    // 0 queued, -1 not started or a packet refused. Sleeps (seam clock)
    // while more than 2 s are buffered, except for type 7.
    int WriteAudio(const char* data, int size, int type);
    // Empties the queue (the camera is switched off).
    void ClearQueue();
    // The alarm-sound volume of server-ordered sound files (type 3), -1
    // (unset: they play at "vol") until set; kept while the player lives (the Core's).
    void SetAlarmSoundVolume(int volume) { m_alarmSoundVolume = volume; }
    int AlarmSoundVolume() const { return m_alarmSoundVolume; }

    bool Started() const { return m_started; }
    // Writers now held back by the throttle.
    int ThrottledWriters() const { return m_throttledWriters; }
    int PendingBytes();
    AudioBuffer& Buffer() { return m_buffer; }

protected:
    void ThreadProc() override;

private:
    bool QueuePacketLocked(const char* data, int length, int type);
    void SendVolume(int type);
    // Sleeps on the seam clock; false when the player is being destroyed.
    bool Pause(int64_t ms, std::atomic<int>* waiting = nullptr);

    Links m_links;
    AudioBuffer m_buffer;
    std::mutex m_writeMutex;  // the writers' state below
    int m_type = 0;
    int m_timestamp = 0;
    char m_pending[kAudioPacketBytes] = {};
    int m_pendingBytes = 0;
    int64_t m_writtenBytes = 0;
    std::atomic<bool> m_started{false};
    std::mutex m_pauseMutex;
    std::condition_variable m_pauseCond;
    std::atomic<bool> m_quit{false};
    std::atomic<int> m_throttledWriters{0};
    std::atomic<int> m_alarmSoundVolume{-1};
};

// Arbitration by play type: the set of active types and the current one,
// the priority table. Every entry takes the one mutex.
class AudioArbiter {
public:
    explicit AudioArbiter(AudioPlay& play);

    // Types outside 0..7 are ignored.
    void SetPriority(int type, int priority);
    // 0 outside 0..7.
    int Priority(int type);
    bool CanStart(int type);
    // 0 accepted, -1 dropped (lower priority, a displaced equal one, a type
    // outside 0..7, or the player refused it).
    int Offer(const char* data, int size, int type);
    void StopType(int flag, int type);
    int CurrentType() const { return m_current; }
    int ActiveTypes();

private:
    AudioPlay& m_play;
    std::mutex m_mutex;
    int m_priority[kAudioPlayTypes] = {0, 2, 1, 1, 1, 1, 1, 0};
    int m_status = 0;  // bit n: type n active
    std::atomic<int> m_current{0};
};

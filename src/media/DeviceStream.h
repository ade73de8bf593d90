// The local media stream of one (channel, stream number): a "MediaStream"
// thread pulls packets from the device's stream source and hands each to
// the attached sinks.
//
// One process-wide object per (channel, stream number), made on first
// request and kept until exit. It is idle until a handle starts it and
// runs while any started handle exists; each start opens the source
// again and clears the statistics.
//
// Streams 0 and 2 log bit-rate and frame-rate statistics at every key
// frame. Stream 0 also watches for video: 60 s without a video packet
// restart the device (not on devices of type "NVR" or "Gateway").
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "src/base/src/LoopThread.h"
#include "src/media/MediaStream.h"
#include "src/media/SinkTable.h"

namespace Media {

class CDeviceStream : public CStreamBase, public Base::CLoopThread {
public:
    static constexpr int kMaxChannel = 127;
    static constexpr int kMaxStream = 2;
    static constexpr int kFrameWaitMs = 5000;
    static constexpr int64_t kNoVideoMs = 60000;
    static constexpr int64_t kWorkLogSpacingMs = 60000;

    // The shared stream of (channel, stream): empty, with a level-8 line,
    // for a channel above 127 or a stream number above 2 (or below 0).
    static std::shared_ptr<CStreamBase> Instance(int channel, int stream);

    CDeviceStream(int channel, int stream);
    ~CDeviceStream() override;

    bool Attach(const Sink& sink, int* handle) override;
    bool Detach(int handle) override;
    bool GetVideoFormat(Device::VideoFormat& format) override;
    bool GetAudioFormat(Device::AudioFormat& format) override;
    // The check of the base, then the thread is brought in line with it.
    bool StartByWrapper(const std::shared_ptr<CMediaStreamImpl>& wrapper) override;
    bool StopByWrapper(const std::shared_ptr<CMediaStreamImpl>& wrapper) override;
    // Record whether the thread should run (m_mutex held); the thread is
    // started or stopped afterwards, without that mutex.
    bool StartByBase() override;
    bool StopByBase() override;

    int Channel() const { return m_channel; }
    int StreamNumber() const { return m_stream; }

protected:
    void ThreadProc() override;

private:
    void StreamLoop();
    void ClearStatistics();
    void UpdateStatistics(int64_t now, const Base::CPacket& packet);
    void CheckNoData(int64_t now);
    // After a packet: whether the loop is to end (a stop signal, or a stop
    // requested from a sink on this thread).
    bool LoopShouldEnd();
    bool OnLoopThread() const;
    // Starts, joins or restarts the thread until it matches mStarted.
    // Never on the stream's own thread, never with m_mutex held: a sink
    // may need m_mutex to finish the packet a join waits for.
    void Settle();

    const int m_channel;
    const int m_stream;
    const bool m_statistics;  // streams 0 and 2
    const bool m_videoWatch;  // stream 0

    CSinkTable m_sinks;

    std::mutex m_runMutex;       // one thread control at a time
    bool m_threadLive = false;   // started and not joined (m_mutex)
    bool m_stopRequested = false;  // the loop ends after this packet (m_mutex)
    bool m_loopEnded = false;    // the loop ended on request (m_mutex)
    std::atomic<std::thread::id> m_loopThread{std::thread::id()};

    // Loop thread only.
    struct Statistics {
        bool haveKey = false;
        int64_t keyTimeMs = 0;   // monotonic
        uint64_t keyPtsMs = 0;
        int64_t bytes = 0;       // since the last key frame, it included
        int64_t frames = 0;
        double wallAverage = 0;  // bits per second
        double wallSeconds = 0;
        double ptsAverage = 0;
        double ptsSeconds = 0;
    };
    Statistics m_stat;
    bool m_haveVideoTime = false;
    int64_t m_lastVideoMs = 0;
    bool m_haveReport = false;
    int64_t m_lastReportMs = 0;
};

}  // namespace Media

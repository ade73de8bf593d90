// The RTMP audio broadcast: one live stream at a time, pulled on the
// "RTMP_LIVE" thread; the G.711 payload of every audio packet is played as
// type 7 (the lowest priority: talk and alarms take over). A broken
// connection ends type 7 and is retried after a second until the stream
// is stopped.
//
// Lock order: CRtmpBroadcast::m_mutex, then CRtmpStream::m_mutex.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "src/cg/unix/cg_owned_thread.h"

struct RtmpAudioLinks {
    // The arbitration's offer and type stop.
    std::function<int(const char* data, int size, int type)> offer;
    std::function<void(int flag, int type)> stopType;
    // How the thread is made (null: cg_thread_create).
    CgThreadCreator createThread = nullptr;
    // librtmp's socket timeout for connects and stalled reads.
    int timeoutMs = 10000;
};

class CRtmpStream {
public:
    static constexpr int kPlayType = 7;
    static constexpr int64_t kRetryUs = 1000000;

    explicit CRtmpStream(RtmpAudioLinks links);
    // Stops.
    ~CRtmpStream();

    // 0 with the thread running, -1 when it cannot be made.
    int Start(const std::string& url, int volume, int bufferMs);
    // Stops the thread and waits for it.
    void Stop();

    int Volume() const { return m_volume; }
    // Audio packets played, connect failures (set-up, connect, stream).
    int Packets() const { return m_packets; }
    int Failures() const { return m_failures; }

private:
    void DownloadAudioProc();
    void ReadData(class CRtmpSession& session);

    RtmpAudioLinks m_links;
    std::string m_url;
    int m_volume = 80;
    int m_bufferMs = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;  // the event
    std::condition_variable m_event;
    std::atomic<int> m_packets{0};
    std::atomic<int> m_failures{0};
    CgOwnedThread m_thread;
};

// The core's one stream and its buffer length.
class CRtmpBroadcast {
public:
    static constexpr int kDefaultVolume = 80;
    static constexpr int kDefaultBufferMs = 600;
    static constexpr int kMinBufferMs = 100;

    explicit CRtmpBroadcast(RtmpAudioLinks links);

    // Replaces the running stream: 0, or -1 for a bad command or a stream
    // that cannot start.
    int HandleStart(const char* text);
    // 0.
    int HandleStop();
    void SetBufferMs(int ms);
    int BufferMs() const { return m_bufferMs; }
    // The running stream (null when none); for the owner's tests.
    CRtmpStream* Stream() { return m_stream.get(); }

private:
    RtmpAudioLinks m_links;
    std::atomic<int> m_bufferMs{kDefaultBufferMs};
    std::mutex m_mutex;  // the stream
    std::unique_ptr<CRtmpStream> m_stream;
};

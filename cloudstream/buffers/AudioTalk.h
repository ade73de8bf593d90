// The talk-back player: viewers' talk-back audio (from the relay session or
// a P2P viewer) is written into its jitter buffer, and its thread
// "AudioTalk" hands the blocks in order to the host's talk-back callback.
// An empty block marks the end of a talk: the host gets (null, 0) and the
// talk's length is logged. Writers run on any thread; the buffer has its
// own lock and the event wakes the player. All waits run on the clock seam.
//
// Results: 1 for the calls below unless they say otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "cloudstream/buffers/TalkBuffers.h"

class ConfigData;
class StreamFaultInjector;
struct cg_event;
struct cg_thread;

class CAudioTalk {
   public:
    enum { kBlockBytes = 10240 };

    // The product's player (the store's host callbacks, the process's fault
    // injector), made on first use and never destroyed.
    static CAudioTalk& Instance();

    CAudioTalk(ConfigData& config, StreamFaultInjector& faults);
    ~CAudioTalk();
    CAudioTalk(const CAudioTalk&) = delete;
    CAudioTalk& operator=(const CAudioTalk&) = delete;

    int Start();
    // Joins the player before the buffer is emptied; later writes queue
    // nothing until the next Start.
    int Stop();
    // 1 queued, 0 while stopped. A block with a positive span (end - start)
    // sizes the buffer's entry count; null data or length 0 is the end mark.
    int WriteAudio(const uint8_t* data, int length, int64_t start, int64_t end, int value);
    void SetBufferDuration(int ms);

    // For tests: the buffer's entry count and limit.
    int BufferedCount() { return m_buffer.Count(); }
    int BufferLimit() { return m_buffer.Limit(); }

   private:
    static void ThreadMain(cg_thread* self, void* arg);
    void SendProc();

    ConfigData& m_config;
    StreamFaultInjector& m_faults;
    AudioBufferManager m_buffer;
    std::mutex m_threadLock;  // Start and Stop
    cg_thread* m_thread = nullptr;
    std::atomic<bool> m_stopped{true};
    cg_event* m_wake = nullptr;
};

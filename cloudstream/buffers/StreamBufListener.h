// The SD-card recorder's packet list ("streamcb", 8000 ms) with a thread of
// its own that hands every stored frame, from a key frame on, to the
// recorder's callback while the callback is switched on. The callback runs
// without the frame store's lock (the frame's packet is held meanwhile), so
// a slow card only fills this list, which drops its oldest groups of
// pictures (logged with their count).
#pragma once

#include <atomic>
#include <cstdint>

#include "cloudstream/buffers/PacketListManager.h"

class StreamFaultInjector;
class StreamGopInfo;
struct cg_event;
struct cg_thread;

// (the listener, the frame's record in the AV packet queue).
typedef void (*StreamBufFrameCallback)(void* listener, const MediaFrameHeader* frame);

class StreamBufListener : public PacketListManager {
   public:
    // With a static source the list drops by whole GOPs, and a key frame is
    // read only once the source's last static time has reached it. The
    // fault injector's SD-card gap comes from faults (the process's one
    // when null).
    explicit StreamBufListener(StreamGopInfo* staticSource = nullptr,
                               StreamFaultInjector* faults = nullptr);
    ~StreamBufListener();

    int Start(StreamBufMgr* store, StreamBufFrameCallback callback);
    void Stop();
    void SetStreamBufferCB(bool on);

   private:
    static void ThreadMain(cg_thread* self, void* arg);
    void Run();
    void Offer(const StreamFrameInfo& info, int64_t startedWall);

    cg_thread* m_thread = nullptr;
    std::atomic<bool> m_running{false};
    std::atomic<StreamBufFrameCallback> m_callback{nullptr};
    std::atomic<bool> m_firstReadDone{false};
    std::atomic<bool> m_callbackOn{false};
    StreamGopInfo* m_staticSource;
    StreamFaultInjector* m_faults;
    cg_event* m_wake = nullptr;  // set by Stop: ends the thread's 500 ms rests
    // A gap of the fault injector: frames are withheld from the key frame at
    // gapStart until a key frame more than gapLength ms later.
    int64_t m_gapStart = 0;
    int64_t m_gapLength = 0;
    int64_t m_droppedLogged = 0;
};

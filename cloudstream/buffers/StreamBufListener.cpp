#include "cloudstream/buffers/StreamBufListener.h"

#include "bases/common/sdk_log.h"
#include "cloudstream/relay/StreamFaultInjector.h"
#include "cloudstream/buffers/StreamGopInfo.h"
#include "src/cg/unix/cg_thread.h"

namespace {

constexpr int kListenerDuration = 8000;
constexpr size_t kListenerStack = 131072;
constexpr int64_t kListenerRestUs = 500000;

}  // namespace

StreamBufListener::StreamBufListener(StreamGopInfo* staticSource, StreamFaultInjector* faults)
    : m_staticSource(staticSource), m_faults(faults ? faults : &StreamFaultInjector::Instance()) {
    cg_event_create(&m_wake, false, false);
}

StreamBufListener::~StreamBufListener() {
    Stop();
    cg_event_destroy(m_wake);
}

int StreamBufListener::Start(StreamBufMgr* store, StreamBufFrameCallback callback) {
    SDK_LOG(2, "__begin\n");
    m_callback = callback;
    m_running = true;
    Init(store, "streamcb");
    SetDuration(kListenerDuration);
    if (m_staticSource) SetGopPolicy(kGopPolicyGop);
    if (!m_thread) {
        if (cg_thread_create(&m_thread, kListenerStack, ThreadMain, this, "StreamBufListener") !=
            0) {
            m_thread = nullptr;
            SDK_LOG(8, "StreamBufListener cannot start\n");
        }
    }
    SDK_LOG(2, "__end\n");
    return 1;
}

void StreamBufListener::Stop() {
    SDK_LOG(2, "__begin\n");
    if (m_running) {
        ClearBuffer(true, nullptr);
        m_running = false;
        cg_event_set(m_wake);
        WakeReader();
        if (m_thread) {
            cg_thread_join(m_thread);
            cg_thread_destroy(m_thread);
            m_thread = nullptr;
        }
    }
    m_callback = nullptr;
    SDK_LOG(2, "__end\n");
}

void StreamBufListener::SetStreamBufferCB(bool on) {
    m_callbackOn = on;
    m_firstReadDone = false;
    SDK_LOG(2, "data callback flag is %s\n", on ? "open" : "closed");
}

void StreamBufListener::ThreadMain(cg_thread*, void* arg) {
    static_cast<StreamBufListener*>(arg)->Run();
}

void StreamBufListener::Run() {
    SDK_LOG(2, "__begin\n");
    const int64_t startedWall = sdk_get_time_ms();
    while (m_running) {
        if (!m_callbackOn) {
            cg_event_wait(m_wake, kListenerRestUs);
            continue;
        }
        StreamBufMgr* store = Store();
        store->Lock();
        const int64_t bound = m_staticSource ? m_staticSource->GetLastStaticTime() : 0;
        int status = 0;
        StreamPacket* packet =
            GetReadBuffer(&status, bound, m_firstReadDone ? 0 : kReadStartAtNewestKey, 0);
        m_firstReadDone = true;
        if (!packet) {
            store->Unlock();
            WaitReadable(status);
            continue;
        }
        StreamFrameInfo info;
        const bool described = store->GetPktBufferPacket(packet, &info) != 0;
        const int64_t dropped = DroppedTotal();
        store->Unlock();
        if (dropped > m_droppedLogged) {
            // A card slower than the stream: its list gave up old groups of
            // pictures, never the live stream.
            SDK_LOG(7, "sdcard buffer dropped %lld frames, %lld in all\n",
                    static_cast<long long>(dropped - m_droppedLogged), static_cast<long long>(dropped));
            m_droppedLogged = dropped;
        }
        // The packet is the reader's until it is released: the callback
        // writes the card without the store's lock, so a slow card holds
        // up no frame coming in and no other list.
        if (described) Offer(info, startedWall);
        store->Lock();
        ReleaseReadBuffer(packet);
        store->Unlock();
    }
    SDK_LOG(2, "__end\n");
}

void StreamBufListener::Offer(const StreamFrameInfo& info, int64_t startedWall) {
    if (m_gapLength > 0) {
        if (!info.isKey || info.cameraTime <= m_gapStart + m_gapLength) return;
        m_gapLength = 0;
    } else if (info.isKey) {
        const int64_t gap = m_faults->SdGap((sdk_get_time_ms() - startedWall) / 1000);
        if (gap > 0) {
            m_gapStart = info.cameraTime;
            m_gapLength = gap;
            return;
        }
    }
    StreamBufFrameCallback callback = m_callback;
    if (callback) callback(this, info.record);
}

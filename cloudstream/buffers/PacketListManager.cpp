#include "cloudstream/buffers/PacketListManager.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bases/common/sdk_log.h"
#include "src/cg/unix/cg_dlist.h"
#include "src/cg/unix/cg_thread.h"

namespace {

constexpr int64_t kListBackJumpMs = 3000;
constexpr int64_t kListNodeLogMs = 30000;
constexpr int64_t kListQosWarmUpMs = 2000;
constexpr int64_t kListQosPeriodMs = 990;
constexpr int64_t kListStatSlackMs = 3000;
constexpr int64_t kListReadSleepUs = 100000;
constexpr int64_t kListReadWaitUs = 300000;

int64_t ListAbs(int64_t v) { return v < 0 ? -v : v; }

}  // namespace

PacketListManager::PacketListManager() = default;

PacketListManager::~PacketListManager() {
    if (m_initialised) Uninit();
}

int PacketListManager::Init(StreamBufMgr* store, const char* name) {
    if (m_initialised || m_stopped || !store) return 0;
    cg_dlist_create(&m_buffer);
    cg_dlist_create(&m_idle);
    cg_event_create(&m_writeEvent, false, false);
    cg_event_create(&m_sleepEvent, false, false);
    m_lastNodeLog = 0;
    m_nodesCreated = 0;
    m_nodesDestroyed = 0;
    m_store = store;
    std::snprintf(m_name, sizeof m_name, "%s", name ? name : "");
    m_initialised = true;
    return 0;
}

void PacketListManager::Uninit() {
    if (!m_store) return;
    StreamBufLock lock(*m_store);
    if (m_stopped) return;
    m_stopped = true;
    m_initialised = false;
    m_store->ForgetEvent(m_writeEvent);
    cg_event_destroy(m_writeEvent);
    cg_event_destroy(m_sleepEvent);
    m_writeEvent = m_sleepEvent = nullptr;
    LogNodes(m_name);
    while (cg_dlist_node* node = cg_dlist_pop_front(m_buffer)) {
        m_store->RefPacket(Packet(node), 1);
        cg_dlist_node_destroy(&node);
    }
    while (cg_dlist_node* node = cg_dlist_pop_front(m_idle)) cg_dlist_node_destroy(&node);
    cg_dlist_destroy(&m_buffer);
    cg_dlist_destroy(&m_idle);
    m_lastKey = nullptr;
    m_keyCount = 0;
    m_started = false;
}

void PacketListManager::SetIdentity(int streamIndex, int channel, int third) {
    m_streamIndex = streamIndex;
    m_channel = channel;
    m_third = third;
}

void PacketListManager::Identity(int* streamIndex, int* channel, int* third) const {
    if (streamIndex) *streamIndex = m_streamIndex;
    if (channel) *channel = m_channel;
    if (third) *third = m_third;
}

void PacketListManager::SetDuration(int ms) {
    m_duration = ms;
    SDK_LOG(2, "streambuf duration is set to %d(ms).\n", ms);
}

void PacketListManager::SetGopPolicy(int policy) { m_gopPolicy = policy; }

void PacketListManager::SetKeyTracking(bool on) {
    if (!m_store) {
        m_keyTracking = on;
        return;
    }
    StreamBufLock lock(*m_store);
    m_keyTracking = on;
    RefreshHead();
}

unsigned PacketListManager::Owner() const {
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(this));
}

StreamPacket* PacketListManager::Packet(cg_dlist_node* node) const {
    return static_cast<StreamPacket*>(node->data);
}

void PacketListManager::LogNodes(const char* name) {
    SDK_LOG(2, "[%d:%d] idle=%d,buffer=%d,create=%d,destroy=%d, %s\n", m_channel, m_streamIndex,
            m_idle ? static_cast<int>(m_idle->count) : 0,
            m_buffer ? static_cast<int>(m_buffer->count) : 0, m_nodesCreated, m_nodesDestroyed,
            name);
}

// Gives a node (already unlinked) back to the idle list, or destroys it
// when 1000 are idle. The packet reference is the caller's business.
void PacketListManager::ReleaseNode(cg_dlist_node* node) {
    if (node == m_lastKey) m_lastKey = nullptr;
    node->data = nullptr;
    if (m_idle->count < kPacketListIdleMax) {
        cg_dlist_push_back(m_idle, node);
    } else {
        cg_dlist_node_destroy(&node);
        ++m_nodesDestroyed;
    }
}

void PacketListManager::ClearAll() {
    while (cg_dlist_node* node = cg_dlist_pop_front(m_buffer)) {
        StreamPacket* packet = Packet(node);
        ReleaseNode(node);
        m_store->RefPacket(packet, 1);
    }
    m_started = false;
    m_keyCount = 0;
    m_lastKey = nullptr;
    std::memset(&m_stat, 0, sizeof m_stat);
}

// Frames a drop removes were never read: they count as dropped, whether the
// list's own limit or a write that found no room in the store asked for it.
int PacketListManager::DropOldestGop() {
    int dropped = 0;
    bool first = true;
    while (m_buffer->count > 0) {
        cg_dlist_node* head = m_buffer->head;
        StreamPacket* packet = Packet(head);
        const bool key = m_store->IsKeyFrame(packet);
        if (!first && key) break;
        first = false;
        cg_dlist_remove(m_buffer, head);
        if (key) --m_keyCount;
        ReleaseNode(head);
        m_store->RefPacket(packet, 1);
        ++dropped;
    }
    if (m_buffer->count == 0) m_started = false;
    m_droppedTotal += dropped;
    m_qosDropped += dropped;
    if (m_statOn) m_stat.framesDropped += dropped;
    return dropped;
}

bool PacketListManager::ShouldDrop(uint32_t start) {
    const uint32_t n = m_buffer->count;
    if (n <= 10) return false;
    const uint32_t d = static_cast<uint32_t>(m_duration);
    StreamPacket* oldest = Packet(m_buffer->head);
    const uint32_t h = m_store->GetStartTime(oldest);
    const uint32_t s = start;
    if (m_gopPolicy == kGopPolicyTimeCount) {
        if (h < s) return s - h > d || n > d / 10;
        return n > d / 10;
    }
    const uint32_t cap = d / 1000 * 100 + 200;
    if (h < s && s - h <= d + 2000 && n <= cap) return false;
    if (h >= s && n <= cap) return false;
    const int k = m_keyCount + (m_store->IsKeyFrame(oldest) ? 0 : 1);
    if (k > 3) return true;
    const int64_t since = sdk_get_time_ms() - m_lastKeyWrite;
    if (k == 3) return since + 3000 > 4000;
    if (k == 2) return since + 3000 > 8000;
    if ((h < s && s - h > 30000) || n > 2400) {
        SDK_LOG(8, "%x: streamstat buffered span %d, count %d, but not drop frame...\n", Owner(),
                static_cast<int>(s - h), static_cast<int>(n));
    }
    return false;
}

void PacketListManager::RefreshHead() {
    if (!m_buffer || m_buffer->count == 0) {
        m_headTime = 0;
        m_headMark = 0;
        return;
    }
    StreamPacket* oldest = Packet(m_buffer->head);
    m_headTime = m_store->GetCameraTime(oldest);
    m_headMark = m_keyTracking ? m_store->GetUploadMark(oldest) : 0;
}

void PacketListManager::CountStat(const StreamFrameDesc& desc) {
    const int64_t now = sdk_get_time_ms();
    const int64_t end = static_cast<int64_t>(desc.startTime) + desc.span;
    if (desc.mediaType == kMediaFrameVideo && m_stat.beginWall != 0) {
        const int64_t wall = now - m_stat.beginWall;
        if (ListAbs(wall - m_stat.videoSpan) >= kListStatSlackMs ||
            end + kListStatSlackMs < static_cast<int64_t>(m_stat.beginStart)) {
            std::memset(&m_stat, 0, sizeof m_stat);
        }
    }
    if (m_stat.beginWall == 0) {
        m_stat.beginWall = now;
        m_stat.beginStart = desc.startTime;
    }
    ++m_stat.framesIn;
    m_stat.bytesIn += desc.length;
    if (desc.mediaType == kMediaFrameVideo) {
        m_stat.videoSpan = static_cast<int>(end - static_cast<int64_t>(m_stat.beginStart));
    }
}

int PacketListManager::RecallWriteBuffer(StreamPacket* packet, const StreamFrameDesc& desc,
                                         int* dropped) {
    if (dropped) *dropped = 0;
    if (m_stopped || !m_initialised || !packet) return 1;
    {
        StreamBufLock lock(*m_store);
        if (m_buffer->count > 0) {
            const uint32_t newest = m_store->GetStartTime(Packet(m_buffer->tail));
            if (static_cast<int64_t>(desc.startTime) + kListBackJumpMs <
                static_cast<int64_t>(newest)) {
                ClearAll();
                SDK_LOG(8, "%x: streamstat current starttime %d is small than  %d.\n", Owner(),
                        static_cast<int>(desc.startTime), static_cast<int>(newest));
            }
        }
        if (!m_started) {
            if (!desc.isKey) return 1;
            m_started = true;
        }
        cg_dlist_node* node = cg_dlist_pop_front(m_idle);
        if (node) {
            node->data = packet;
        } else {
            cg_dlist_node_create(&node, packet);
            ++m_nodesCreated;
        }
        m_store->RefPacket(packet, 0);
        cg_dlist_push_back(m_buffer, node);
        if (m_statOn) CountStat(desc);
        if (desc.isKey) {
            ++m_keyCount;
            m_lastKey = node;
            m_lastKeyWrite = sdk_get_time_ms();
        }
        const int64_t mono = sdk_get_monotonic_ms();
        if (mono - m_lastNodeLog >= kListNodeLogMs) {
            m_lastNodeLog = mono;
            LogNodes(m_name);
        }
        if (ShouldDrop(desc.startTime)) {
            const int n = DropOldestGop();
            if (dropped) *dropped = n;
        }
        if (desc.mediaType == kMediaFrameVideo) m_lastVideoStart = desc.startTime;
        RefreshHead();
        m_store->SetEventOnUnlock(m_writeEvent);
    }
    return 1;
}

StreamPacket* PacketListManager::GetReadBuffer(int* status, int64_t keyFrameBound, int flags,
                                               int64_t frameBound) {
    int ignored;
    if (!status) status = &ignored;
    *status = 0;
    if (m_stopped || !m_initialised) {
        *status = kReadStatusHeld;
        return nullptr;
    }
    StreamBufLock lock(*m_store);
    if (m_buffer->count > 0 && (flags & kReadStartAtNewestKey)) {
        SDK_LOG(2, "tracepoint\n");
        cg_dlist_node* key = m_buffer->tail;
        while (key && !m_store->IsKeyFrame(Packet(key))) key = key->prev;
        if (!key) {
            ClearAll();
        } else {
            while (m_buffer->head != key) {
                cg_dlist_node* node = cg_dlist_pop_front(m_buffer);
                StreamPacket* packet = Packet(node);
                ReleaseNode(node);
                m_store->RefPacket(packet, 1);
            }
            m_keyCount = 1;
        }
        RefreshHead();
    }
    if (m_buffer->count == 0) {
        *status = kReadStatusEmpty;
        return nullptr;
    }
    cg_dlist_node* oldest = m_buffer->head;
    StreamPacket* packet = Packet(oldest);
    const bool key = m_store->IsKeyFrame(packet);
    if (key && ((keyFrameBound > 0 && m_store->GetCameraTime(packet) > keyFrameBound) ||
                (m_keyTracking && m_store->GetUploadMark(packet) == 0))) {
        *status = kReadStatusHeld;
        return nullptr;
    }
    if (frameBound > 0 && m_store->GetCameraTime(packet) > frameBound) {
        *status = kReadStatusHeld;
        return nullptr;
    }
    cg_dlist_remove(m_buffer, oldest);
    ReleaseNode(oldest);
    if (key) --m_keyCount;
    RefreshHead();
    if (m_qosStart != 0) {
        ++m_qosRead;
        m_qosReadBytes += m_store->GetMediaLength(packet);
    }
    if (m_statOn) ++m_stat.framesOut;
    return packet;
}

void PacketListManager::WaitReadable(int status) {
    cg_event* event = status == kReadStatusHeld    ? m_sleepEvent
                      : status == kReadStatusEmpty ? m_writeEvent
                                                   : nullptr;
    if (!event) return;
    cg_event_wait(event, status == kReadStatusHeld ? kListReadSleepUs : kListReadWaitUs);
}

void PacketListManager::WakeReader() {
    if (m_sleepEvent) cg_event_set(m_sleepEvent);
    if (m_writeEvent) cg_event_set(m_writeEvent);
}

void PacketListManager::ReleaseReadBuffer(StreamPacket* packet) {
    if (m_stopped || !m_initialised || !packet) return;
    m_store->RefPacket(packet, 1);
}

int PacketListManager::ClearBuffer(bool all, int* remaining) {
    if (remaining) *remaining = 0;
    if (m_stopped || !m_initialised) return 0;
    StreamBufLock lock(*m_store);
    if (all) {
        ClearAll();
    } else {
        DropOldestGop();
    }
    RefreshHead();
    if (remaining) *remaining = static_cast<int>(m_buffer->count);
    return 0;
}

int PacketListManager::GetHeadFrameInfo(StreamFrameInfo* out) {
    if (m_stopped || !m_initialised) return 0;
    StreamBufLock lock(*m_store);
    if (m_buffer->count == 0) return 0;
    return m_store->GetPktBufferPacket(Packet(m_buffer->head), out);
}

void PacketListManager::SetKeyFrameMark(int mark) {
    if (m_stopped || !m_initialised) return;
    StreamBufLock lock(*m_store);
    if (!m_lastKey) return;
    m_store->SetUploadMark(Packet(m_lastKey), mark);
    RefreshHead();
}

int PacketListManager::GetBufferedSpan() {
    if (m_stopped || !m_initialised) return 0;
    StreamBufLock lock(*m_store);
    if (m_buffer->count <= 1) return 0;
    const int64_t span = static_cast<int64_t>(m_store->GetStartTime(Packet(m_buffer->tail))) -
                         m_store->GetStartTime(Packet(m_buffer->head));
    return span > 0 ? static_cast<int>(span) : 0;
}

int PacketListManager::GetBufferCount() {
    if (m_stopped || !m_initialised) return 0;
    StreamBufLock lock(*m_store);
    return static_cast<int>(m_buffer->count);
}

int PacketListManager::GetKeyCount() {
    if (m_stopped || !m_initialised) return 0;
    StreamBufLock lock(*m_store);
    return m_keyCount;
}

bool PacketListManager::IsStarted() {
    if (m_stopped || !m_initialised) return false;
    StreamBufLock lock(*m_store);
    return m_started;
}

void PacketListManager::StartQos(bool on) {
    if (!m_store) return;
    StreamBufLock lock(*m_store);
    m_qosStart = on ? sdk_get_monotonic_ms() : 0;
    m_qosPeriodStart = 0;
    m_qosDropped = m_qosRead = m_qosReadBytes = 0;
}

int PacketListManager::TakeQos(StreamQosRecord* out) {
    if (!m_store) return 0;
    StreamBufLock lock(*m_store);
    if (m_qosStart == 0 || !out) return 0;
    const int64_t now = sdk_get_monotonic_ms();
    if (m_qosPeriodStart == 0) {
        if (now < m_qosStart + kListQosWarmUpMs) return 0;
        // The first period begins once the warm-up is over: what was
        // counted before does not belong to it.
        m_qosPeriodStart = m_qosStart + kListQosWarmUpMs;
        m_qosDropped = m_qosRead = m_qosReadBytes = 0;
    }
    if (now - m_qosPeriodStart <= kListQosPeriodMs) return 0;
    out->channel = m_channel;
    out->streamIndex = m_streamIndex;
    out->third = m_third;
    out->buffered = m_buffer && !m_stopped ? static_cast<int>(m_buffer->count) : 0;
    out->dropped = m_qosDropped;
    out->read = m_qosRead;
    out->readBytes = m_qosReadBytes;
    m_qosPeriodStart = now;
    m_qosDropped = m_qosRead = m_qosReadBytes = 0;
    return 1;
}

void PacketListManager::SetStreamStat(bool on) {
    if (!m_store) {
        m_statOn = on;
        return;
    }
    StreamBufLock lock(*m_store);
    m_statOn = on;
    std::memset(&m_stat, 0, sizeof m_stat);
}

int PacketListManager::GetStreamStat(StreamStatRecord* out, int minSpan) {
    if (!m_store) return 0;
    StreamBufLock lock(*m_store);
    int ok = 0;
    if (!m_statOn || m_stat.framesIn == 0) {
        SDK_LOG(2, "%x: get streamstat, no data\n", Owner());
    } else {
        const int64_t wall = sdk_get_time_ms() - m_stat.beginWall;
        if (m_stat.videoSpan <= minSpan) {
            SDK_LOG(2, "%x: get streamstat exception, only %d:%dms video\n", Owner(),
                    m_stat.videoSpan, minSpan);
        } else if (ListAbs(wall - m_stat.videoSpan) >= kListStatSlackMs) {
            SDK_LOG(2, "%x: get streamstat exception, get %d:%dms video in %lldms\n", Owner(),
                    m_stat.videoSpan, minSpan, static_cast<long long>(wall));
        } else {
            if (out) {
                *out = m_stat;
                out->framesBuffered =
                    m_buffer && !m_stopped ? static_cast<int>(m_buffer->count) : 0;
            }
            ok = 1;
        }
    }
    std::memset(&m_stat, 0, sizeof m_stat);
    return ok;
}

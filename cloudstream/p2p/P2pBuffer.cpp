#include "cloudstream/p2p/P2pBuffer.h"

#include <algorithm>
#include <cstring>

#include "bases/common/media_frame.h"
#include "bases/common/sdk_log.h"
#include "cloudstream/devicelog/IWorkLogManager.h"
#include "cloudstream/relay/RelayPacket.h"

namespace {

void P2pPutLe(uint8_t* p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// One record header: block length (big-endian), kind, flag, span, body
// length, time stamp, second value.
void P2pRecordHeader(uint8_t* p, int kind, int flag, int span, uint32_t length, uint32_t stamp, uint32_t second) {
    WriteRelayLength(p, 16 + length);
    p[4] = static_cast<uint8_t>(kind);
    p[5] = static_cast<uint8_t>(flag);
    P2pPutLe(p + 6, static_cast<uint16_t>(span), 2);
    P2pPutLe(p + 8, length, 4);
    P2pPutLe(p + 12, stamp, 4);
    P2pPutLe(p + 16, second, 4);
}

unsigned P2pId(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

// --- P2pPlayHandle ---------------------------------------------------------

P2pPlayHandle::P2pPlayHandle(StreamBufMgr* store, int streamIndex, int channel, int seq)
    : m_store(store), m_streamIndex(streamIndex), m_channel(channel),
      m_qos(BrookStream::GetWorkLogManager(1), nullptr) {
    Init(store, "p2plive");
    SetIdentity(streamIndex, channel, seq);
    SetDuration(kP2pLiveDurationMs);
}

P2pPlayHandle::~P2pPlayHandle() {
    m_qos.Stop();
    ClearBuffer(true, nullptr);
    Uninit();
}

P2pPlayHandleStat P2pPlayHandle::TakeStat() {
    const StreamQosStats s = m_qos.TakeStats();
    P2pPlayHandleStat out{};
    out.counters[0] = s.dropped;
    out.counters[1] = s.framesIn;
    out.counters[2] = s.framesOut;
    out.counters[3] = s.midGops;
    out.counters[4] = s.lowGops;
    out.counters[5] = static_cast<int32_t>(s.bytesSent);
    return out;
}

// The records in front of the payload into the header area; their bytes, or
// 0 when the packet cannot be described.
int P2pPlayHandle::BuildHeader(StreamPacket* packet, bool* withConfig) {
    *withConfig = false;
    m_frameInfo = StreamFrameInfo{};
    if (!m_store->GetPktBufferPacket(packet, &m_frameInfo) || !m_frameInfo.record) return 0;
    const MediaFrameHeader& frame = *m_frameInfo.record;
    int at = 0;
    StreamVideoConfig video{};
    StreamAudioConfig audio{};
    int version = 0;
    if (m_frameInfo.isKey && m_store->GetPacketAVConfig(packet, &video, &audio, &version)) {
        const int videoLen = std::min<int>(std::max(video.paramLen, 0), kStreamConfigBytes);
        const int audioLen = audio.codec != 0 ? std::min<int>(std::max(audio.configLen, 0), kStreamConfigBytes) : 0;
        uint8_t* v = m_headerArea;
        P2pRecordHeader(v, 4, 0, video.extraLen, static_cast<uint32_t>(kP2pConfigWords + videoLen), frame.timeStamp, 0);
        P2pPutLe(v + kP2pRecordHeader, static_cast<uint32_t>(video.codec), 4);
        P2pPutLe(v + kP2pRecordHeader + 4, static_cast<uint32_t>(audio.codec), 4);
        std::memcpy(v + kP2pRecordHeader + kP2pConfigWords, video.paramSets, static_cast<size_t>(videoLen));
        at = kP2pRecordHeader + kP2pConfigWords + videoLen;
        if (audio.codec != 0) {
            uint8_t* a = m_headerArea + at;
            P2pRecordHeader(a, 3, 0, 0, static_cast<uint32_t>(kP2pConfigWords + audioLen), 0, 0);
            P2pPutLe(a + kP2pRecordHeader, static_cast<uint32_t>(video.codec), 4);
            P2pPutLe(a + kP2pRecordHeader + 4, static_cast<uint32_t>(audio.codec), 4);
            std::memcpy(a + kP2pRecordHeader + kP2pConfigWords, audio.config, static_cast<size_t>(audioLen));
            at += kP2pRecordHeader + kP2pConfigWords + audioLen;
        }
        *withConfig = true;
    }
    const int kind = m_frameInfo.isVideo ? 2 : 1;
    const int flag = (m_frameInfo.isVideo && m_frameInfo.isKey) ? 1 : 0;
    const int span = static_cast<int>(m_frameInfo.endTime - m_frameInfo.startTime);
    P2pRecordHeader(m_headerArea + at, kind, flag, span, static_cast<uint32_t>(m_frameInfo.length), frame.timeStamp,
                    frame.packetValue);
    return at + kP2pRecordHeader;
}

int P2pPlayHandle::GetP2PData(uint8_t* buffer, int size, int32_t* withConfig, bool first) {
    if (withConfig) *withConfig = 0;
    if (!buffer) {
        m_qos.Stop();
        if (size == 0 && CQosCollector::Instance()->GetCanQos()) CQosCollector::Instance()->RemoveBuffer(this);
        return 0;
    }
    if (first && CQosCollector::Instance()->GetCanQos()) CQosCollector::Instance()->AddBuffer(this);
    int status = 0;
    int result = 0;
    {
        StreamBufLock lock(*m_store);
        if (first) SDK_LOG(2, "###### p2p live preview started #######\n");
        StreamPacket* packet = GetReadBuffer(&status, 0, first ? kReadStartAtNewestKey : 0, 0);
        if (first) m_qos.CompactStart(this, m_channel, m_streamIndex);
        if (packet) {
            bool config = false;
            const int h = BuildHeader(packet, &config);
            const int l = m_frameInfo.length;
            const int need = h + l + (config ? kP2pUtcBytes : 0);
            if (h > 0 && l >= 0 && size >= need) {
                std::memcpy(buffer, m_headerArea, static_cast<size_t>(h));
                if (l > 0) std::memcpy(buffer + h, m_frameInfo.payload, static_cast<size_t>(l));
                if (config) {
                    P2pPutLe(buffer + h + l, static_cast<uint64_t>(m_frameInfo.record->timeMs), kP2pUtcBytes);
                    if (withConfig) *withConfig = 1;
                }
                result = need;
            } else {
                SDK_LOG(2, "%x: please malloc larger memory.\n", P2pId(this));
            }
            ReleaseReadBuffer(packet);
            return result;
        }
    }
    WaitReadable(status);
    return 0;
}

int P2pPlayHandle::GetFrameInfo(MediaFrameHeader* out) {
    if (out) std::memset(out, 0, sizeof *out);
    int status = 0;
    {
        StreamBufLock lock(*m_store);
        StreamPacket* packet = GetReadBuffer(&status, 0, 0, 0);
        if (packet) {
            StreamFrameInfo info{};
            if (m_store->GetPktBufferPacket(packet, &info) && info.record && out) *out = *info.record;
            ReleaseReadBuffer(packet);
            return 1;
        }
    }
    WaitReadable(status);
    return 0;
}

int P2pPlayHandleGetFrameInfo(void* handle, void* frameInfo) {
    if (!handle) return -1;
    static_cast<P2pPlayHandle*>(handle)->GetFrameInfo(static_cast<MediaFrameHeader*>(frameInfo));
    return 0;
}

// --- P2pBuffer -------------------------------------------------------------

P2pBuffer::~P2pBuffer() {
    for (P2pPlayHandle* handle : m_handles) {
        if (CQosCollector::Instance()->GetCanQos()) CQosCollector::Instance()->RemoveBuffer(handle);
        handle->StopStat();
        delete handle;
    }
    m_handles.clear();
}

void P2pBuffer::MakeHandle() {
    if (m_nextSeq < 1) m_nextSeq = 1;
    m_handles.push_back(new P2pPlayHandle(m_store, m_streamIndex, m_channel, m_nextSeq));
    ++m_nextSeq;
}

int P2pBuffer::Init(StreamBufMgr* store, int streamIndex, int channel) {
    m_store = store;
    m_streamIndex = streamIndex;
    m_channel = channel;
    if (m_store) {
        StreamBufLock lock(*m_store);
        MakeHandle();
    }
    return m_nextSeq;
}

bool P2pBuffer::Listed(const void* handle) const {
    return handle && std::find(m_handles.begin(), m_handles.end(), handle) != m_handles.end();
}

void* P2pBuffer::GetPlayHandle() {
    if (!m_store) {
        SDK_LOG(8, "streambuf address is NULL!!!");
        return nullptr;
    }
    StreamBufLock lock(*m_store);
    P2pPlayHandle* ready = m_handles.empty() ? nullptr : m_handles.back();
    MakeHandle();
    SDK_LOG(2, "get p2p play handle success, value=%p, total count:%d\n", static_cast<void*>(ready),
            static_cast<int>(m_handles.size()));
    return ready;
}

int P2pBuffer::ReleasePlayHandle(void* handle) {
    if (!m_store) return 0;
    bool listed = false;
    {
        StreamBufLock lock(*m_store);
        listed = Listed(handle);
    }
    if (listed && CQosCollector::Instance()->GetCanQos()) {
        CQosCollector::Instance()->RemoveBuffer(static_cast<P2pPlayHandle*>(handle));
    }
    SDK_LOG(2, "start to release p2p live play handle:%p\n", handle);
    StreamBufLock lock(*m_store);
    auto it = std::find(m_handles.begin(), m_handles.end(), handle);
    if (it == m_handles.end()) {
        SDK_LOG(2, "can not find play handle:%x.\n", P2pId(handle));
        return 0;
    }
    P2pPlayHandle* found = *it;
    m_handles.erase(it);
    found->StopStat();
    delete found;
    SDK_LOG(2, "finish to release p2p live play handle:%p\n", handle);
    return 1;
}

int P2pBuffer::GetP2PData(void* handle, uint8_t* buffer, int size, void* frameInfo, int first) {
    if (!m_store) return 0;
    {
        StreamBufLock lock(*m_store);
        if (!Listed(handle)) return 0;
    }
    // A handle is released only by its own reader, so it stays valid here.
    return static_cast<P2pPlayHandle*>(handle)->GetP2PData(buffer, size, static_cast<int32_t*>(frameInfo),
                                                          first != 0);
}

int P2pBuffer::GetPlayHandleStat(void* handle, P2pPlayHandleStat* out) {
    if (!m_store || !out) return 0;
    StreamBufLock lock(*m_store);
    if (!Listed(handle)) return 0;
    *out = static_cast<P2pPlayHandle*>(handle)->TakeStat();
    return 1;
}

void P2pBuffer::RecallWriteBuffer(StreamPacket* packet, const StreamFrameDesc& desc) {
    for (P2pPlayHandle* handle : m_handles) handle->RecallWriteBuffer(packet, desc, nullptr);
}

void P2pBuffer::ClearAllBuffers() {
    if (!m_store) return;
    StreamBufLock lock(*m_store);
    for (P2pPlayHandle* handle : m_handles) handle->ClearBuffer(true, nullptr);
}

void P2pBuffer::DropBuffers(int threshold, int* count) {
    int largest = 0;
    if (m_store) {
        StreamBufLock lock(*m_store);
        for (P2pPlayHandle* handle : m_handles) {
            const int held = handle->GetBufferCount();
            int value = held;
            if (held >= threshold) {
                int remaining = 0;
                handle->ClearBuffer(false, &remaining);
                value = held - remaining;
            }
            largest = std::max(largest, value);
        }
    }
    if (count) *count = largest;
}

int P2pBuffer::GetMaxBufferCount() {
    int largest = 0;
    if (!m_store) return 0;
    StreamBufLock lock(*m_store);
    for (P2pPlayHandle* handle : m_handles) largest = std::max(largest, handle->GetBufferCount());
    return largest;
}

int P2pBuffer::HandleCount() {
    if (!m_store) return 0;
    StreamBufLock lock(*m_store);
    return static_cast<int>(m_handles.size());
}

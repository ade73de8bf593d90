#include "cloudstream/buffers/StreamBufMgr.h"

#include <cstring>

#include "bases/common/sdk_log.h"
#include "cloudstream/avpacket/av_packet.h"
#include "cloudstream/devicelog/IWorkLogManager.h"

// A stored packet is a chunk; its data holds, in this order: the count of
// references (1 byte), the frame record's address, and for key frames the
// upload mark, the configuration version and both configurations. The
// chunk's three values are the start time, start time + span and the key
// flag.
namespace {

constexpr uint32_t kPacketRecordAt = 1;
constexpr uint32_t kPacketMarkAt = kPacketRecordAt + sizeof(MediaFrameHeader*);
constexpr uint32_t kPacketVersionAt = kPacketMarkAt + sizeof(int32_t);
constexpr uint32_t kPacketVideoAt = kPacketVersionAt + sizeof(int32_t);
constexpr uint32_t kPacketAudioAt = kPacketVideoAt + sizeof(StreamVideoConfig);
constexpr uint32_t kPacketPlainSize = kPacketMarkAt;
constexpr uint32_t kPacketKeySize = kPacketAudioAt + sizeof(StreamAudioConfig);
static_assert(kPacketKeySize <= kStreamPacketChunk, "a key-frame packet fits its chunk");

Chunk* PacketChunk(StreamPacket* packet) { return reinterpret_cast<Chunk*>(packet); }
uint8_t* PacketData(StreamPacket* packet) { return chunk_get_data(PacketChunk(packet)); }

int64_t StreamBufPacketInfo(StreamPacket* packet, int which) {
    int64_t v[3] = {};
    chunk_get_info(PacketChunk(packet), &v[0], &v[1], &v[2]);
    return v[which];
}

int32_t PacketWord(StreamPacket* packet, uint32_t at) {
    int32_t v;
    std::memcpy(&v, PacketData(packet) + at, sizeof v);
    return v;
}

void PacketSetWord(StreamPacket* packet, uint32_t at, int32_t v) {
    std::memcpy(PacketData(packet) + at, &v, sizeof v);
}

}  // namespace

StreamBufMgr::StreamBufMgr(BrookStream::IWorkLogManager* workLog)
    : m_workLog(workLog ? workLog : BrookStream::GetWorkLogManager(1)) {}

StreamBufMgr::~StreamBufMgr() {
    if (!m_initialised) return;
    std::lock_guard<StreamStoreLock> lock(m_lock);
    m_stopped = true;
    chunk_pool_destroy(m_pool);
    m_pool = nullptr;
}

int StreamBufMgr::Init(uint32_t blockSize) {
    std::lock_guard<StreamStoreLock> lock(m_lock);
    if (m_initialised || blockSize == 0 || blockSize % 4 != 0) return 0;
    if (chunk_pool_create(nullptr, &m_pool, blockSize, 0) != CHUNK_OK) return 0;
    m_initialised = true;
    SDK_LOG(2, "__starts.\n");
    return 1;
}

void StreamBufMgr::Unlock() {
    // Writes in a run of frames that the AV queue's thread hands on leave
    // the lists' readers asleep until the run's last frame is written:
    // they then wake once and take the run, instead of once for each frame.
    if (m_lock.LastHoldSetsEvents()) {
        const bool hold = m_queue && av_packet_more(m_queue);
        if (hold) m_lock.KeepEventsPending();
        m_wakeupsHeld.store(hold, std::memory_order_relaxed);
    }
    m_lock.unlock();
}

void StreamBufMgr::SettleWakeups() {
    if (!m_wakeupsHeld.load(std::memory_order_relaxed)) return;
    std::lock_guard<StreamStoreLock> lock(m_lock);
    if (m_queue && av_packet_more(m_queue)) return;
    m_wakeupsHeld.store(false, std::memory_order_relaxed);
    m_lock.SetAllOnUnlock();
}

void StreamBufMgr::SetAVQueue(AvPacketQueue* queue) {
    std::lock_guard<StreamStoreLock> lock(m_lock);
    // Wake-ups a run left pending are not left to a queue that may hand on
    // no more frames.
    m_lock.SetAllOnUnlock();
    if (queue) {
        m_queueLetGo = false;
    } else if (m_queue) {
        m_queueLetGo = true;
    }
    m_queue = queue;
}

StreamPacket* StreamBufMgr::GetWriteStreamBuffer(MediaFrameHeader* record,
                                                 const StreamFrameDesc& desc,
                                                 const StreamVideoConfig* video,
                                                 const StreamAudioConfig* audio, int version) {
    std::lock_guard<StreamStoreLock> lock(m_lock);
    if (!m_initialised || m_stopped) return nullptr;
    // A packet points at its record in the AV queue's ring and holds it
    // there; with the queue let go (the session's resources released while
    // its frames still come) it could not, and the ring would write the
    // next frames over it.
    if (record && m_queueLetGo) return nullptr;
    Chunk* chunk = nullptr;
    if (chunk_pool_alloc(m_pool, &chunk, kStreamPacketChunk) != CHUNK_OK) {
        SDK_LOG(8, "PB_Alloc memory failure.\n");
        return nullptr;
    }
    uint8_t* data = chunk_get_data(chunk);
    data[0] = 1;  // the writer's hold until ReleaseIfUnused
    std::memcpy(data + kPacketRecordAt, &record, sizeof record);
    uint32_t used = kPacketPlainSize;
    if (desc.isKey) {
        std::memset(data + kPacketMarkAt, 0, kPacketKeySize - kPacketMarkAt);
        std::memcpy(data + kPacketVersionAt, &version, sizeof version);
        if (video) std::memcpy(data + kPacketVideoAt, video, sizeof *video);
        if (audio) std::memcpy(data + kPacketAudioAt, audio, sizeof *audio);
        used = kPacketKeySize;
    }
    if (record) av_packet_ref(m_queue, record);
    chunk_set_size(chunk, used);
    chunk_set_info(chunk, desc.startTime, static_cast<int64_t>(desc.startTime) + desc.span,
                   desc.isKey ? 1 : 0);
    if (record) m_storedBytes += static_cast<int>(record->length);
    return reinterpret_cast<StreamPacket*>(chunk);
}

void StreamBufMgr::Release(StreamPacket* packet) {
    MediaFrameHeader* record = nullptr;
    std::memcpy(&record, PacketData(packet) + kPacketRecordAt, sizeof record);
    if (record) {
        m_storedBytes -= static_cast<int>(record->length);
        av_packet_unref(m_queue, record);
    }
    chunk_release(PacketChunk(packet));
}

void StreamBufMgr::RefPacket(StreamPacket* packet, int mode) {
    if (!packet) return;
    std::lock_guard<StreamStoreLock> lock(m_lock);
    uint8_t& count = PacketData(packet)[0];
    if (mode == 0) {
        ++count;
        return;
    }
    if (count > 0) --count;
    if (count == 0) Release(packet);
}

int StreamBufMgr::ReleaseIfUnused(StreamPacket* packet) {
    RefPacket(packet, 1);
    return 1;
}

int StreamBufMgr::GetRefCount(StreamPacket* packet) {
    std::lock_guard<StreamStoreLock> lock(m_lock);
    return packet ? PacketData(packet)[0] : 0;
}

MediaFrameHeader* StreamBufMgr::Record(StreamPacket* packet, const char* caller) {
    MediaFrameHeader* record = nullptr;
    if (packet) std::memcpy(&record, PacketData(packet) + kPacketRecordAt, sizeof record);
    if (!record) sdk_log_print(8, __FILE__, __LINE__, caller, "invalid frame buffer!\n");
    return record;
}

int StreamBufMgr::GetPktBufferPacket(StreamPacket* packet, StreamFrameInfo* out) {
    std::lock_guard<StreamStoreLock> lock(m_lock);
    MediaFrameHeader* record = Record(packet, __FUNCTION__);
    if (!record) {
        SDK_LOG(8, "invalid buf addr:%p\n", static_cast<void*>(packet));
        if (m_workLog) m_workLog->WriteWorkLog(BrookStream::kWorkLogLevelSession, "srel", "off",
                                               "reason,%d", 2);
        return 0;
    }
    if (!out) return 1;
    std::memset(out, 0, sizeof *out);
    out->isKey = StreamBufPacketInfo(packet, 2) != 0;
    out->isVideo = record->mediaType == kMediaFrameVideo;
    out->cameraTime = out->isVideo ? static_cast<int64_t>(record->timeMs) : 0;
    out->payload = record->data;
    out->length = static_cast<int>(record->length);
    out->startTime = static_cast<uint32_t>(StreamBufPacketInfo(packet, 0));
    out->endTime = static_cast<uint32_t>(StreamBufPacketInfo(packet, 1));
    out->seq = record->packetValue;
    out->record = record;
    out->uploadMark = out->isKey ? PacketWord(packet, kPacketMarkAt) : 0;
    return 1;
}

bool StreamBufMgr::GetPacketAVConfig(StreamPacket* packet, StreamVideoConfig* video,
                                     StreamAudioConfig* audio, int* version) {
    std::lock_guard<StreamStoreLock> lock(m_lock);
    if (!packet || StreamBufPacketInfo(packet, 2) == 0) return false;
    StreamVideoConfig stored;
    std::memcpy(&stored, PacketData(packet) + kPacketVideoAt, sizeof stored);
    if (video) *video = stored;
    if (audio) *audio = m_audioConfig;
    if (version) *version = PacketWord(packet, kPacketVersionAt);
    return stored.paramLen > 0;
}

void StreamBufMgr::UpdateAudioConfig(const StreamAudioConfig& audio) {
    std::lock_guard<StreamStoreLock> lock(m_lock);
    m_audioConfig = audio;
    SDK_LOG(2, "audio cfg: size=%d\n", audio.configLen);
}

uint32_t StreamBufMgr::GetStartTime(StreamPacket* packet) {
    std::lock_guard<StreamStoreLock> lock(m_lock);
    if (!Record(packet, __FUNCTION__)) return 0;
    return static_cast<uint32_t>(StreamBufPacketInfo(packet, 0));
}

uint32_t StreamBufMgr::GetEndTime(StreamPacket* packet) {
    std::lock_guard<StreamStoreLock> lock(m_lock);
    if (!Record(packet, __FUNCTION__)) return 0;
    return static_cast<uint32_t>(StreamBufPacketInfo(packet, 1));
}

bool StreamBufMgr::IsKeyFrame(StreamPacket* packet) {
    std::lock_guard<StreamStoreLock> lock(m_lock);
    if (!Record(packet, __FUNCTION__)) return false;
    return StreamBufPacketInfo(packet, 2) != 0;
}

int64_t StreamBufMgr::GetCameraTime(StreamPacket* packet) {
    std::lock_guard<StreamStoreLock> lock(m_lock);
    MediaFrameHeader* record = Record(packet, __FUNCTION__);
    return record ? static_cast<int64_t>(record->timeMs) : 0;
}

int64_t StreamBufMgr::GetKeyCameraTime(StreamPacket* packet) {
    std::lock_guard<StreamStoreLock> lock(m_lock);
    MediaFrameHeader* record = Record(packet, __FUNCTION__);
    if (!record || StreamBufPacketInfo(packet, 2) == 0) return 0;
    return static_cast<int64_t>(record->timeMs);
}

int StreamBufMgr::GetMediaLength(StreamPacket* packet) {
    std::lock_guard<StreamStoreLock> lock(m_lock);
    MediaFrameHeader* record = Record(packet, __FUNCTION__);
    return record ? static_cast<int>(record->length) : 0;
}

int StreamBufMgr::GetUploadMark(StreamPacket* packet) {
    std::lock_guard<StreamStoreLock> lock(m_lock);
    if (!Record(packet, __FUNCTION__) || StreamBufPacketInfo(packet, 2) == 0) return 0;
    return PacketWord(packet, kPacketMarkAt);
}

int StreamBufMgr::SetUploadMark(StreamPacket* packet, int mark) {
    std::lock_guard<StreamStoreLock> lock(m_lock);
    if (!Record(packet, __FUNCTION__) || StreamBufPacketInfo(packet, 2) == 0) return 0;
    int32_t current = PacketWord(packet, kPacketMarkAt);
    if (current != 0) return current;
    PacketSetWord(packet, kPacketMarkAt, mark);
    return mark;
}

int StreamBufMgr::StoredBytes() {
    std::lock_guard<StreamStoreLock> lock(m_lock);
    return m_storedBytes;
}

uint32_t StreamBufMgr::PoolBlocks() {
    std::lock_guard<StreamStoreLock> lock(m_lock);
    return m_pool ? m_pool->blockCount : 0;
}

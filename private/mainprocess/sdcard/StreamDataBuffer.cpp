#include "private/mainprocess/sdcard/StreamDataBuffer.h"

#include <cstring>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/device/DeviceInfo.h"

namespace {

constexpr uint32_t kStreamRecordSize = sizeof(MediaFrameHeader);
// The drop check looks at the oldest frame only once this many are stored.
constexpr size_t kStreamDropCheckFrames = 16;

// User values of a stored frame's chunk: time stamp, time stamp, key flag.
enum { kStreamInfoTimeStamp = 0, kStreamInfoKey = 2 };

}  // namespace

StreamDataBuffer::StreamDataBuffer() = default;

StreamDataBuffer::~StreamDataBuffer() { Uninit(); }

int StreamDataBuffer::Init() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_initialised) return 0;
    m_waitKeyFrame = true;
    m_maxEntries = kDefaultMaxEntries;
    uint64_t blockSize = static_cast<uint64_t>(info_get_max_frame_len()) + kBlockReserve;
    if (blockSize > UINT32_MAX) blockSize = UINT32_MAX;
    chunk_pool_init(&m_pool, static_cast<uint32_t>(blockSize), 0);
    m_initialised = true;
    SDK_LOG(3, "_buf count is %d, chunkSize is %d\n", m_maxEntries, static_cast<int>(blockSize));
    return 0;
}

void StreamDataBuffer::Uninit() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialised) return;
    ReleaseAll();
    chunk_pool_clear(&m_pool);
    m_initialised = false;
}

void StreamDataBuffer::SetBufDur(int durationMs) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (durationMs < 1 || durationMs == m_durationMs) return;
    m_durationMs = durationMs;
    SDK_LOG(3, "stream data buffer duration is %d\n", durationMs);
}

void StreamDataBuffer::ChangeBufferCount(int msPerFrame) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (msPerFrame < 1) return;
    int count = m_durationMs / msPerFrame;
    if (count < 1 || count == m_maxEntries) return;
    m_maxEntries = count;
    SDK_LOG(3, "stream data buffer count is %d, %d(ms)\n", count, msPerFrame);
}

int StreamDataBuffer::WriteStreamBuffer(const MediaFrameHeader* frame) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialised) return 0;
    if (!frame || !frame->data || frame->length == 0) {
        m_waitKeyFrame = true;
        return 0;
    }
    const int maxLength = info_get_max_frame_len();
    if (frame->length > static_cast<uint32_t>(maxLength)) {
        SDK_LOG(7, "invald frame len:%d:%d\n", static_cast<int>(frame->length), maxLength);
        m_waitKeyFrame = true;
        return 0;
    }
    const bool key = MediaFrameIsKey(*frame);
    if (m_waitKeyFrame) {
        if (!key) return 0;
        SDK_LOG(3, "get first key frame\n");
        m_waitKeyFrame = false;
    }
    MediaFrameHeader record = *frame;
    record.data = nullptr;  // the writer's payload is gone once this returns
    record.paddingLength = (4 - frame->length % 4) % 4;
    const uint32_t stored = kStreamRecordSize + frame->length + record.paddingLength;

    Chunk* chunk = nullptr;
    if (chunk_pool_alloc(&m_pool, &chunk, stored) != CHUNK_OK) {
        // Nothing half written is kept; the next group starts clean.
        SDK_LOG(8, "no memory for a frame of %d bytes, wait for key frame\n",
                static_cast<int>(frame->length));
        m_waitKeyFrame = true;
        return 0;
    }
    uint8_t* out = chunk_get_data(chunk);
    std::memcpy(out, &record, kStreamRecordSize);
    std::memcpy(out + kStreamRecordSize, frame->data, frame->length);
    std::memset(out + kStreamRecordSize + frame->length, 0, record.paddingLength);
    chunk_set_size(chunk, stored);
    chunk_set_info(chunk, record.timeStamp, record.timeStamp, key ? 1 : 0);
    m_frames.push_back(chunk);
    DropCheck(record.timeMs);
    return 1;
}

int StreamDataBuffer::ReadStreamBuffer(MediaFrameHeader* out) {
    if (!out || !out->data || out->length == 0) return 0;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_initialised || m_frames.empty()) return 0;
    Chunk* chunk = m_frames.front();
    m_frames.pop_front();
    uint8_t* buffer = out->data;
    const uint32_t capacity = out->length;
    const uint32_t size = chunk_get_size(chunk);
    int result = -1;
    if (size <= kStreamRecordSize) {
        SDK_LOG(8, "read pkt buffer but too small, size is %d:%d\n", static_cast<int>(size),
                static_cast<int>(kStreamRecordSize));
    } else {
        chunk_copy_out(out, chunk, kStreamRecordSize);
        if (out->length != 0 && out->length <= capacity &&
            chunk_copy_out_at(buffer, chunk, kStreamRecordSize, out->length) == CHUNK_OK) {
            out->paddingLength = 0;
            result = static_cast<int>(out->length);
        } else {
            SDK_LOG(8, "read pkt buffer but size is %d:%d\n", static_cast<int>(out->length),
                    static_cast<int>(capacity));
        }
        out->data = buffer;
    }
    chunk_release(chunk);
    return result;
}

void StreamDataBuffer::ResetBuffer() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ReleaseAll();
    // A group is never stored without its start.
    m_waitKeyFrame = true;
    SDK_LOG(3, "stream data buffer reset\n");
}

uint32_t StreamDataBuffer::GetTimeStamp(size_t position) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Chunk* chunk = At(position);
    return chunk ? static_cast<uint32_t>(chunk->info[kStreamInfoTimeStamp]) : 0;
}

bool StreamDataBuffer::IsKeyFrame(size_t position) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Chunk* chunk = At(position);
    return chunk && chunk->info[kStreamInfoKey] != 0;
}

uint32_t StreamDataBuffer::GetStoredSize(size_t position) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return chunk_get_size(At(position));
}

uint32_t StreamDataBuffer::GetTimeSpan() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_frames.size() < 2) return 0;
    int64_t oldest = m_frames.front()->info[kStreamInfoTimeStamp];
    int64_t newest = m_frames.back()->info[kStreamInfoTimeStamp];
    return newest > oldest ? static_cast<uint32_t>(newest - oldest) : 0;
}

size_t StreamDataBuffer::FrameCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_frames.size();
}

int StreamDataBuffer::GetBufDur() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_durationMs;
}

int StreamDataBuffer::GetMaxEntries() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_maxEntries;
}

uint32_t StreamDataBuffer::PoolBlockCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pool.blockCount;
}

uint32_t StreamDataBuffer::PoolBlockSize() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pool.blockSize;
}

Chunk* StreamDataBuffer::At(size_t position) {
    return position < m_frames.size() ? m_frames[position] : nullptr;
}

void StreamDataBuffer::ReleaseOldest() {
    chunk_release(m_frames.front());
    m_frames.pop_front();
}

void StreamDataBuffer::ReleaseAll() {
    while (!m_frames.empty()) ReleaseOldest();
}

void StreamDataBuffer::DropCheck(uint64_t newTimeMs) {
    if (m_frames.size() < kStreamDropCheckFrames) return;
    bool drop = true;
    Chunk* oldest = m_frames.front();
    if (chunk_get_size(oldest) > kStreamRecordSize) {
        MediaFrameHeader head;
        chunk_copy_out(&head, oldest, kStreamRecordSize);
        const uint64_t oldestMs = head.timeMs;
        if (oldestMs != 0 && newTimeMs != 0 && oldestMs < newTimeMs &&
            newTimeMs < oldestMs + static_cast<uint64_t>(m_durationMs))
            drop = false;
    }
    if (!drop) return;
    SDK_LOG(3, "need to drop pkt!\n");
    ReleaseOldest();
    ++m_dropped;
    while (!m_frames.empty() && m_frames.front()->info[kStreamInfoKey] == 0) {
        ReleaseOldest();
        ++m_dropped;
    }
    if (!m_frames.empty()) {
        SDK_LOG(3, "part pkt dropped, there %d left!\n", static_cast<int>(m_frames.size()));
    } else {
        m_waitKeyFrame = true;
        SDK_LOG(3, "all pkt dropped, need key again!\n");
    }
}

int64_t StreamDataBuffer::DroppedTotal() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dropped;
}

#include "cloudstream/buffers/TalkBuffers.h"

#include <cstring>

#include "bases/common/sdk_log.h"

namespace {

constexpr uint32_t kAudioRecordHeader = 4;  // kept in front of the audio bytes, unused
constexpr uint32_t kAudioPoolBlock = 40960;

// A chunk of `bytes`, or null when the pool cannot give one (a record of
// no bytes at all is nothing to keep).
Chunk* TalkChunk(ChunkPool* pool, uint32_t bytes) {
    Chunk* chunk = nullptr;
    if (!pool || bytes == 0 || chunk_pool_alloc(pool, &chunk, bytes) != CHUNK_OK) return nullptr;
    chunk_set_size(chunk, bytes);
    return chunk;
}

// One record: a header of `header` bytes, then the data, with its three
// values; null when it does not fit a block or there is no memory.
Chunk* TalkRecord(ChunkPool* pool, uint32_t header, const uint8_t* data, int length, int a, int b, int c) {
    const uint32_t bytes = length > 0 && data ? static_cast<uint32_t>(length) : 0;
    Chunk* chunk = TalkChunk(pool, header + bytes);
    if (!chunk) return nullptr;
    if (bytes) std::memcpy(chunk_get_data(chunk) + header, data, bytes);
    chunk_set_info(chunk, a, b, c);
    return chunk;
}

}  // namespace

AudioBufferManager::AudioBufferManager() { SDK_LOG(2, "_bufdur is %d\n", m_bufDur); }

AudioBufferManager::~AudioBufferManager() {
    if (!m_initialised) return;
    ResetBuffer();
    chunk_pool_destroy(m_pool);
}

void AudioBufferManager::Init() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_initialised) return;
    m_limit = 100;
    if (chunk_pool_create(nullptr, &m_pool, kAudioPoolBlock, 0) != CHUNK_OK) return;
    m_initialised = true;
    SDK_LOG(2, "_buf count is %d\n", m_limit);
}

void AudioBufferManager::FreeOldest() {
    chunk_release(m_records.front());
    m_records.pop_front();
}

void AudioBufferManager::ResetBuffer() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    while (!m_records.empty()) {
        chunk_release(m_records.back());
        m_records.pop_back();
    }
    SDK_LOG(2, "audio talk buffer reset\n");
}

void AudioBufferManager::ChangeBufferCount(int frameMs) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (frameMs <= 0) return;
    const int count = m_bufDur / frameMs;
    if (count < 1 || count == m_limit) return;
    m_limit = count;
    SDK_LOG(2, "audio talk buffer count is %d, %d(ms)\n", count, frameMs);
}

void AudioBufferManager::SetBufDur(int ms) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (ms <= 0 || ms == m_bufDur) return;
    m_bufDur = ms;
    SDK_LOG(2, "audio talk buffer duration is %d\n", ms);
}

int AudioBufferManager::WriteAudioBuffer(const uint8_t* data, int length, int a, int b, int c) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (length < 1) SDK_LOG(2, "audio size %d\n", length);
    Chunk* chunk = TalkRecord(m_pool, kAudioRecordHeader, data, length, a, b, c);
    if (!chunk) return 1;  // the packet is dropped
    m_records.push_back(chunk);
    if (static_cast<int>(m_records.size()) > m_limit) {
        int dropped = 0;
        while (static_cast<int>(m_records.size()) > m_limit) {
            FreeOldest();
            ++dropped;
        }
        SDK_LOG(2, "audio talk drop %d audio in %d:%d\n", dropped,
                static_cast<int>(m_records.size()), m_limit);
    }
    return 1;
}

int AudioBufferManager::ReadAudioBuffer(uint8_t* destination, int capacity, int* value) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_records.empty()) return -1;
    Chunk* chunk = m_records.front();
    const int length = static_cast<int>(chunk_get_size(chunk)) - static_cast<int>(kAudioRecordHeader);
    if (length >= 0 && length < capacity) {
        if (length > 0) std::memcpy(destination, chunk_get_data(chunk) + kAudioRecordHeader, length);
        int64_t third = 0;
        chunk_get_info(chunk, nullptr, nullptr, &third);
        if (value) *value = static_cast<int>(third);
        FreeOldest();
        return length;
    }
    FreeOldest();
    SDK_LOG(2, "read audio buffer but size is %d:%d\n", length, capacity);
    return -1;
}

int AudioBufferManager::Count() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return static_cast<int>(m_records.size());
}

int AudioBufferManager::Limit() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_limit;
}

FifoBufferManager::~FifoBufferManager() {
    if (!m_initialised) return;
    while (!m_records.empty()) FreeOldest();
    chunk_pool_destroy(m_pool);
}

void FifoBufferManager::Init(int high, int low, uint32_t blockSize) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_initialised) return;
    if (chunk_pool_create(nullptr, &m_pool, blockSize, 0) != CHUNK_OK) return;
    m_high = high;
    m_low = low;
    m_initialised = true;
    SDK_LOG(2, "buffer count is %d:%d\n", high, low);
}

void FifoBufferManager::SetHeaderSize(uint32_t bytes) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_headerSize = bytes;
}

void FifoBufferManager::FreeOldest() {
    chunk_release(m_records.front());
    m_records.pop_front();
}

int FifoBufferManager::DataLength(Chunk* chunk) const {
    return static_cast<int>(chunk_get_size(chunk)) - static_cast<int>(m_headerSize);
}

void FifoBufferManager::ResetBuffer() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    while (!m_records.empty()) FreeOldest();
    SDK_LOG(2, "buffer reset\n");
}

void FifoBufferManager::ChangeBufferCount(int high, int low) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (high <= 0 || (high == m_high && low == m_low)) return;
    m_high = high;
    m_low = low;
    SDK_LOG(2, "buffer count is %d:%d\n", high, low);
}

int FifoBufferManager::WriteBuffer(const uint8_t* data, int length, int a, int b, int c) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    Chunk* chunk = TalkRecord(m_pool, m_headerSize, data, length, a, b, c);
    if (!chunk) return 1;  // the record is dropped
    m_records.push_back(chunk);
    if (static_cast<int>(m_records.size()) > m_high) {
        const int keep = m_low < m_high ? m_low : m_high;
        while (static_cast<int>(m_records.size()) > keep && !m_records.empty()) FreeOldest();
    }
    return 1;
}

int FifoBufferManager::ReadBufferInRange(uint8_t* destination, int length, int64_t start,
                                         int64_t end) {
    // A record shorter than its leading time cannot hold one.
    if (end < start || length < static_cast<int>(sizeof(int64_t))) return -1;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    while (!m_records.empty()) {
        Chunk* chunk = m_records.front();
        if (DataLength(chunk) != length) {
            FreeOldest();
            continue;
        }
        const uint8_t* data = chunk_get_data(chunk) + m_headerSize;
        int64_t time;
        std::memcpy(&time, data, sizeof time);
        if (time < start) {
            FreeOldest();
            continue;
        }
        if (time > end) return -1;  // stays for a later range
        std::memcpy(destination, data, static_cast<size_t>(length));
        FreeOldest();
        return length;
    }
    return -1;
}

int FifoBufferManager::ReadBuffer(uint8_t* destination, int capacity) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    while (!m_records.empty()) {
        Chunk* chunk = m_records.front();
        const int length = DataLength(chunk);
        if (length >= capacity) {
            FreeOldest();
            continue;
        }
        if (length > 0) std::memcpy(destination, chunk_get_data(chunk) + m_headerSize, length);
        FreeOldest();
        return length;
    }
    return -1;
}

bool FifoBufferManager::HasData() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return !m_records.empty();
}

int FifoBufferManager::Count() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return static_cast<int>(m_records.size());
}

#include "mp4/Mp4Cache.h"

#include <algorithm>
#include <cstring>

#include "src/base/src/Log.h"

namespace Mp4 {

CCacheBuffer::CCacheBuffer() {
    m_a.bytes.reset(new uint8_t[kCacheFrameBytes]());
    m_b.bytes.reset(new uint8_t[kCacheFrameBytes]());
}

CCacheBuffer::~CCacheBuffer() = default;

int CCacheBuffer::CachePut(const uint8_t* data, uint32_t length) {
    if (!data || length > kCacheMaxPut) {
        // A chunk has no room for it; storing part of a sample would shift
        // every later one.
        BASE_LOG(7, "cache put of %u bytes refused\n", length);
        return 0;
    }
    m_total += length;
    m_available += length;
    if (m_chain.empty()) {
        if (m_b.fill == 0 && m_a.fill + length <= kCacheFrameBytes) {
            std::memcpy(m_a.bytes.get() + m_a.fill, data, length);
            m_a.fill += length;
            return 1;
        }
        if (m_b.fill + length <= kCacheFrameBytes) {
            std::memcpy(m_b.bytes.get() + m_b.fill, data, length);
            m_b.fill += length;
            return 1;
        }
    }
    if (m_chain.empty() || m_chain.back().fill + length > kCacheMaxPut) {
        Chunk chunk;
        chunk.bytes.reset(new uint8_t[kCacheMaxPut]);
        m_chain.push_back(std::move(chunk));
    }
    Chunk& tail = m_chain.back();
    std::memcpy(tail.bytes.get() + tail.fill, data, length);
    tail.fill += length;
    m_chainBytes += length;
    return 1;
}

void CCacheBuffer::RefillFromChain(Frame* frame) {
    if (m_chain.empty()) return;
    Chunk& head = m_chain.front();
    std::memcpy(frame->bytes.get(), head.bytes.get(), head.fill);
    frame->fill = head.fill;
    frame->read = 0;
    frame->refilled = 1;
    m_chainBytes -= head.fill;
    m_chain.pop_front();
}

// A used-up A gives way to B, and B takes the oldest overflow chunk.
void CCacheBuffer::SwapIn() {
    if (m_b.fill > 0) {
        std::swap(m_a, m_b);
        m_b.fill = 0;
        m_b.read = 0;
        m_b.refilled = 0;
    } else {
        m_a.fill = 0;
        m_a.read = 0;
    }
    if (m_b.fill == 0) RefillFromChain(&m_b);
    // Nothing in B means the chain was empty too: A starts over.
    if (m_a.fill == 0 && m_b.fill > 0) SwapIn();
}

uint32_t CCacheBuffer::CacheGet(uint8_t* out, uint32_t length) {
    if (!out) return 0;
    if (m_available < length && !m_drain) return 0;
    uint32_t copied = 0;
    while (copied < length && m_available > 0) {
        uint32_t left = m_a.fill - m_a.read;
        if (left == 0) {
            SwapIn();
            left = m_a.fill - m_a.read;
            if (left == 0) break;
        }
        const uint32_t n = std::min(left, length - copied);
        std::memcpy(out + copied, m_a.bytes.get() + m_a.read, n);
        m_a.read += n;
        copied += n;
        m_available -= n;
    }
    return copied;
}

int CCacheBuffer::CacheAdvance() {
    if (m_a.read >= m_a.fill) SwapIn();
    return 1;
}

uint64_t CSampleIndex::IndexPush(int length, int nonSync, int64_t time1, int64_t time2) {
    m_entries.push_back({length, nonSync, time1, time2});
    return m_entries.size();
}

int CSampleIndex::IndexPeek(int* length, int* nonSync, int64_t* time1, int64_t* time2) const {
    if (m_entries.empty()) return 1;
    const IndexEntry& e = m_entries.front();
    if (length) *length = e.length;
    if (nonSync) *nonSync = e.nonSync;
    if (time1) *time1 = e.time1;
    if (time2) *time2 = e.time2;
    return 0;
}

void CSampleIndex::IndexPop() {
    if (!m_entries.empty()) m_entries.pop_front();
}

void CSampleIndex::IndexKeepFirst() {
    if (m_entries.size() > 1) m_entries.resize(1);
}

}  // namespace Mp4

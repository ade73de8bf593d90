// Interleaving caches for the recording manager: a cache buffer parks the
// bytes of one stream's samples and a sample index list describes each
// parked sample (length, sync flag, two times), so that sound and video can
// reach the packer in time order although they arrive on their own
// schedules. Two large frames keep the steady state free of allocation;
// bursts beyond them go to an overflow chain. No lock: the owner serialises
// every call.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>

namespace Mp4 {

// Bytes of data a frame holds, and the most one put may bring.
constexpr uint32_t kCacheFrameBytes = 2000000;
constexpr uint32_t kCacheMaxPut = 1999999;

class CCacheBuffer {
public:
    // Allocates and zeroes both frames.
    CCacheBuffer();
    ~CCacheBuffer();
    CCacheBuffer(const CCacheBuffer&) = delete;
    CCacheBuffer& operator=(const CCacheBuffer&) = delete;

    // 1; 0 (and nothing stored, logged) for a null pointer or more than
    // kCacheMaxPut bytes.
    int CachePut(const uint8_t* data, uint32_t length);
    // The bytes copied: 0 when fewer than asked are available and the
    // drain flag is not set; with it, what is left up to length.
    uint32_t CacheGet(uint8_t* out, uint32_t length);
    // Swaps in the next frame once the read frame is used up. 1.
    int CacheAdvance();
    uint64_t CacheAvailable() const { return m_available; }
    int CacheSetDrain() {
        m_drain = true;
        return 1;
    }
    uint32_t TotalPut() const { return m_total; }
    uint64_t OverflowChunks() const { return m_chain.size(); }

private:
    struct Frame {
        uint32_t fill = 0;
        uint32_t read = 0;
        uint8_t refilled = 0;
        std::unique_ptr<uint8_t[]> bytes;
    };
    struct Chunk {
        uint32_t fill = 0;
        std::unique_ptr<uint8_t[]> bytes;
    };
    void RefillFromChain(Frame* frame);
    void SwapIn();

    Frame m_a, m_b;
    std::deque<Chunk> m_chain;  // closed chunks, then the one being written
    uint64_t m_chainBytes = 0;
    uint32_t m_total = 0;
    uint64_t m_available = 0;
    bool m_drain = false;
};

struct IndexEntry {
    int length = 0;
    int nonSync = 0;
    int64_t time1 = 0;
    int64_t time2 = 0;
};

class CSampleIndex {
public:
    // The new count.
    uint64_t IndexPush(int length, int nonSync, int64_t time1, int64_t time2);
    // 0 with the head's fields, 1 when the list is empty.
    int IndexPeek(int* length, int* nonSync, int64_t* time1, int64_t* time2) const;
    // Drops the head (nothing when empty).
    void IndexPop();
    void IndexClear() { m_entries.clear(); }
    // Drops every entry after the first.
    void IndexKeepFirst();
    uint64_t Count() const { return m_entries.size(); }

private:
    std::deque<IndexEntry> m_entries;
};

}  // namespace Mp4

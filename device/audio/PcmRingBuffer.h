// A ring of PCM bytes between one writer thread (audio capture) and one
// reader thread (the AAC encoder), without a lock.
//
// The counters `in` and `out` count every byte ever written and read and
// wrap naturally; the size is a power of two, so positions are the
// counters masked. The writer advances only `in`, the reader only `out`,
// each reading the other's counter with acquire and publishing its own
// with release, so the bytes a counter covers are visible before it is.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

namespace Device {

class PcmRingBuffer {
public:
    // A ring of `size` bytes; null unless size is a power of two up to
    // 2^31.
    static std::unique_ptr<PcmRingBuffer> Create(uint32_t size);

    PcmRingBuffer(const PcmRingBuffer&) = delete;
    PcmRingBuffer& operator=(const PcmRingBuffer&) = delete;

    // Writer: copies min(length, free) bytes; the count. Bytes that do not
    // fit are dropped.
    uint32_t Put(const void* data, uint32_t length);
    // Reader: copies min(length, used) bytes out; the count.
    uint32_t Get(void* out, uint32_t length);
    // Reader: drops all but the newest n bytes.
    void KeepLast(uint32_t n);
    // Both sides idle only: empties the ring.
    void Reset();

    uint32_t Used() const;
    uint32_t Size() const { return m_size; }

private:
    explicit PcmRingBuffer(uint32_t size);

    std::unique_ptr<uint8_t[]> m_data;
    const uint32_t m_size;
    std::atomic<uint32_t> m_in{0};
    std::atomic<uint32_t> m_out{0};
};

}  // namespace Device

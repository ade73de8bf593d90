#include "device/audio/PcmRingBuffer.h"

#include <algorithm>
#include <cstring>

namespace Device {

std::unique_ptr<PcmRingBuffer> PcmRingBuffer::Create(uint32_t size) {
    if (size == 0 || (size & (size - 1)) != 0 || size > (1u << 31)) return nullptr;
    return std::unique_ptr<PcmRingBuffer>(new PcmRingBuffer(size));
}

PcmRingBuffer::PcmRingBuffer(uint32_t size) : m_data(new uint8_t[size]), m_size(size) {}

uint32_t PcmRingBuffer::Put(const void* data, uint32_t length) {
    const uint32_t in = m_in.load(std::memory_order_relaxed);
    const uint32_t out = m_out.load(std::memory_order_acquire);
    const uint32_t count = std::min(length, m_size - (in - out));
    if (count == 0) return 0;
    const uint32_t at = in & (m_size - 1);
    const uint32_t first = std::min(count, m_size - at);
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::memcpy(m_data.get() + at, bytes, first);
    std::memcpy(m_data.get(), bytes + first, count - first);
    m_in.store(in + count, std::memory_order_release);
    return count;
}

uint32_t PcmRingBuffer::Get(void* out, uint32_t length) {
    const uint32_t from = m_out.load(std::memory_order_relaxed);
    const uint32_t in = m_in.load(std::memory_order_acquire);
    const uint32_t count = std::min(length, in - from);
    if (count == 0) return 0;
    const uint32_t at = from & (m_size - 1);
    const uint32_t first = std::min(count, m_size - at);
    auto* bytes = static_cast<uint8_t*>(out);
    std::memcpy(bytes, m_data.get() + at, first);
    std::memcpy(bytes + first, m_data.get(), count - first);
    m_out.store(from + count, std::memory_order_release);
    return count;
}

void PcmRingBuffer::KeepLast(uint32_t n) {
    const uint32_t in = m_in.load(std::memory_order_acquire);
    if (in - m_out.load(std::memory_order_relaxed) > n) m_out.store(in - n, std::memory_order_release);
}

void PcmRingBuffer::Reset() {
    m_in.store(0, std::memory_order_relaxed);
    m_out.store(0, std::memory_order_relaxed);
}

uint32_t PcmRingBuffer::Used() const {
    return m_in.load(std::memory_order_acquire) - m_out.load(std::memory_order_acquire);
}

}  // namespace Device

// A growable byte buffer: up to 28 bytes live inside the object, more move
// to one heap block that grows in steps and never shrinks until Clear.
#pragma once

#include <cstdint>

namespace Base {

class CBuffer {
public:
    static constexpr int kInlineBytes = 28;
    static constexpr int kDefaultStep = 64;
    static constexpr int kMaxStep = 4096;

    // step: heap sizes are rounded up to a multiple of it. Below 1 gives
    // 64, above 4096 gives 4096.
    explicit CBuffer(int step = kDefaultStep);
    ~CBuffer();

    // Copies own their bytes (a copy of a heap buffer gets its own block of
    // the same capacity); moves take the block and leave the source empty.
    CBuffer(const CBuffer& other);
    CBuffer& operator=(const CBuffer& other);
    CBuffer(CBuffer&& other) noexcept;
    CBuffer& operator=(CBuffer&& other) noexcept;

    // Room for n bytes without changing the length; false when n is
    // negative or the memory cannot be had.
    bool Reserve(int n);
    // Sets the length to n; new bytes are not cleared. False as Reserve.
    bool Resize(int n);
    // Appends count bytes; returns count, or 0 for null data, a count
    // below 1 or no memory. data may point into this buffer.
    int Append(const void* data, int count);

    unsigned char* Data();
    const unsigned char* Data() const;
    int Size() const;
    // 28 while inline, else the heap block's size.
    int Capacity() const;
    bool Empty() const { return Size() == 0; }
    bool IsInline() const { return m_length >= 0; }
    // Frees the heap block and returns to an empty inline buffer.
    void Clear();

private:
    // Heap mode keeps (pointer, capacity, length) at the start of m_bytes.
    unsigned char* HeapData() const;
    int32_t HeapCapacity() const;
    int32_t HeapLength() const;
    void SetHeap(unsigned char* data, int32_t capacity, int32_t length);
    void SetHeapLength(int32_t length);
    bool Grow(int needed);
    void TakeFrom(CBuffer& other);
    void CopyFrom(const CBuffer& other);

    alignas(8) unsigned char m_bytes[kInlineBytes];
    int16_t m_length;  // inline length 0..28, or -1 in heap mode
    int16_t m_step;
};

static_assert(sizeof(CBuffer) == 32, "CBuffer keeps its 32-byte layout");

}  // namespace Base

// Reference-counted memory blocks and the packet handle that carries every
// media frame through the system.
//
// One block is one run of memory from a caller-supplied allocator:
//
//   +0    96-byte header: pointer to the operations table, private part
//   +96   info area (the caller's header, e.g. a media record), its size
//         rounded up to 16
//   ...   payload (capacity = allocated size - 96 - rounded info size)
//
// Copying a packet shares the block; the holder that drops the last
// reference hands the memory back through the release callback, on its own
// thread, exactly once.
//
// A lent block carries only the header and info area; its payload is
// memory of an owner (an encoder's output buffer), lent until the last
// reference goes, when the owner's return hook runs, on that holder's
// thread, exactly once, before the block's own memory is released.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Base {

struct IMemoryBlock;

// Allocator contract: receives the total size and the rounded payload size,
// returns memory of at least the total size (16-byte aligned) and writes
// the size it really provides to *allocated; null when out of memory.
typedef void* (*PacketAllocator)(int totalSize, int* allocated, int payloadSize);
// Receives the block (the start of the memory) and the allocated size.
typedef void (*PacketRelease)(void* memory, int allocated);
// Gives a lent payload back to its owner.
typedef void (*PacketPayloadReturn)(void* owner);

// The nine operations every block carries, in this order.
struct IMemoryBlockOps {
    int (*addref)(IMemoryBlock* thiz);
    int (*release)(IMemoryBlock* thiz);
    int (*capacity)(IMemoryBlock* thiz);
    int (*set_data_offset)(IMemoryBlock* thiz, int begin, int end);
    void (*get_data_offset)(IMemoryBlock* thiz, int* begin, int* end);
    uint8_t* (*data)(IMemoryBlock* thiz);
    int (*size)(IMemoryBlock* thiz);
    void* (*info)(IMemoryBlock* thiz);
    int (*info_size)(IMemoryBlock* thiz);
};

// The start of every block: one pointer to a shared operations table (a
// table per block would not fit the 96-byte header with 64-bit pointers).
struct IMemoryBlock {
    const IMemoryBlockOps* ops;
};

namespace Internal {

constexpr int kBlockHeaderSize = 96;
constexpr int kBlockAlign = 16;

inline constexpr int64_t RoundUp16(int64_t n) { return (n + 15) & ~int64_t{15}; }

int FixedPoolBlock_addref(IMemoryBlock* thiz);
// Returns the new count; the release callback runs when it drops 1 -> 0.
int FixedPoolBlock_release(IMemoryBlock* thiz);
int FixedPoolBlock_capacity(IMemoryBlock* thiz);
// A negative value keeps the current offset; -1 and no change when
// end < begin or end > capacity.
int FixedPoolBlock_set_data_offset(IMemoryBlock* thiz, int begin, int end);
void FixedPoolBlock_get_data_offset(IMemoryBlock* thiz, int* begin, int* end);
uint8_t* FixedPoolBlock_data(IMemoryBlock* thiz);
int FixedPoolBlock_size(IMemoryBlock* thiz);
void* FixedPoolBlock_info(IMemoryBlock* thiz);
int FixedPoolBlock_info_size(IMemoryBlock* thiz);

// A bare block with its count at 1, or null when the sizes are negative,
// too large, or the allocator has no memory.
IMemoryBlock* FixedPoolBlock_create(PacketAllocator alloc, PacketRelease release, int payloadSize,
                                    int infoSize);
// A block over `size` lent bytes at `data` (capacity and data range
// `size`), its count at 1; null, and the hook not run, when the arguments
// are bad or the allocator has no memory for the header.
IMemoryBlock* LentBlock_create(uint8_t* data, int size, PacketPayloadReturn giveBack, void* owner,
                               PacketAllocator alloc, PacketRelease release, int infoSize);

}  // namespace Internal

// Value handle on one block, or empty.
class CPacket {
public:
    CPacket() = default;
    CPacket(const CPacket& other);
    CPacket(CPacket&& other) noexcept : m_block(other.m_block) { other.m_block = nullptr; }
    CPacket& operator=(const CPacket& other);
    CPacket& operator=(CPacket&& other) noexcept;
    ~CPacket();

    // Takes over one reference the caller already holds (procedural code
    // that made the block with FixedPoolBlock_create).
    static CPacket Adopt(IMemoryBlock* block);
    // Gives up the reference without releasing it.
    IMemoryBlock* Detach();
    IMemoryBlock* Block() const { return m_block; }

    bool Empty() const { return m_block == nullptr; }
    explicit operator bool() const { return m_block != nullptr; }
    // Drops this handle's reference; the packet becomes empty.
    void Reset();

    // These forward to the block's operations; an empty packet answers 0,
    // null or -1.
    int Capacity() const;
    int SetDataOffset(int begin, int end);
    void GetDataOffset(int* begin, int* end) const;
    uint8_t* Data() const;
    int Size() const;
    void* Info() const;
    int InfoSize() const;

private:
    IMemoryBlock* m_block = nullptr;
};

// Payload rounded up to 16; asks the allocator for 96 + info rounded up to
// 16 + rounded payload. An empty packet when no memory is available.
CPacket CreatePacket(int payloadSize, int infoSize, PacketAllocator alloc, PacketRelease release);
inline bool CreatePacket(CPacket& out, int payloadSize, int infoSize, PacketAllocator alloc,
                         PacketRelease release) {
    out = CreatePacket(payloadSize, infoSize, alloc, release);
    return !out.Empty();
}

// A packet whose payload is `size` bytes of the owner's at `data`: no copy.
// `giveBack(owner)` runs once the last holder drops it. Header and info
// area come from the allocator. Empty, the hook not run, when the
// arguments are bad or there is no memory: the owner keeps its bytes.
CPacket CreateLentPacket(uint8_t* data, int size, PacketPayloadReturn giveBack, void* owner, int infoSize,
                         PacketAllocator alloc, PacketRelease release);

}  // namespace Base

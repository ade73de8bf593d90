#include "src/base/src/Packet.h"

#include <atomic>
#include <cassert>
#include <climits>
#include <cstring>
#include <new>

namespace Base {
namespace Internal {

namespace {

// The private part follows the operations pointer inside the 96 bytes.
struct PacketBlockPriv {
    IMemoryBlock base;
    PacketRelease release;
    std::atomic<int32_t> refs;
    int32_t allocated;
    int32_t infoSize;
    int32_t capacity;
    int32_t begin;
    int32_t end;
    // The payload: inside the block after the info area, or memory lent by
    // an owner that gets it back through giveBack (giveBack null: our own).
    uint8_t* payload;
    PacketPayloadReturn giveBack;
    void* owner;
};
static_assert(sizeof(PacketBlockPriv) <= kBlockHeaderSize, "block header exceeds 96 bytes");
static_assert(offsetof(PacketBlockPriv, base) == 0, "operations pointer must lead the block");
static_assert(std::atomic<int32_t>::is_always_lock_free, "reference count must be lock-free");

const IMemoryBlockOps kPacketBlockOps = {
    FixedPoolBlock_addref,   FixedPoolBlock_release,         FixedPoolBlock_capacity,
    FixedPoolBlock_set_data_offset, FixedPoolBlock_get_data_offset, FixedPoolBlock_data,
    FixedPoolBlock_size,     FixedPoolBlock_info,            FixedPoolBlock_info_size,
};

inline PacketBlockPriv* PacketPriv(IMemoryBlock* thiz) {
    assert(thiz);
    return reinterpret_cast<PacketBlockPriv*>(thiz);
}

// The header and info area of a block, its count at 1; the payload is left
// to the caller. Null when the sizes do not fit or the allocator has none.
PacketBlockPriv* PacketBlockMake(PacketAllocator alloc, PacketRelease release, int64_t payload, int infoSize) {
    if (!alloc || !release || payload < 0 || infoSize < 0) return nullptr;
    int64_t head = kBlockHeaderSize + RoundUp16(infoSize);
    if (head + payload > INT_MAX) return nullptr;

    int allocated = 0;
    void* mem = alloc(static_cast<int>(head + payload), &allocated, static_cast<int>(payload));
    if (!mem) return nullptr;
    if (allocated < head + payload) {
        // An allocator that breaks its contract gets its memory back.
        release(mem, allocated);
        return nullptr;
    }
    std::memset(mem, 0, kBlockHeaderSize);
    PacketBlockPriv* p = new (mem) PacketBlockPriv{};
    p->base.ops = &kPacketBlockOps;
    p->release = release;
    p->refs.store(1);
    p->allocated = allocated;
    p->infoSize = infoSize;
    p->capacity = static_cast<int32_t>(allocated - head);
    p->begin = 0;
    p->end = 0;
    p->payload = static_cast<uint8_t*>(mem) + head;
    return p;
}

}  // namespace

int FixedPoolBlock_addref(IMemoryBlock* thiz) {
    // seq_cst read-modify-write: full barriers on both sides.
    return PacketPriv(thiz)->refs.fetch_add(1) + 1;
}

int FixedPoolBlock_release(IMemoryBlock* thiz) {
    PacketBlockPriv* p = PacketPriv(thiz);
    int now = p->refs.fetch_sub(1) - 1;
    assert(now >= 0);
    if (now == 0) {
        // The lent payload first: its owner may reuse it once told.
        if (p->giveBack) p->giveBack(p->owner);
        PacketRelease release = p->release;
        int allocated = p->allocated;
        p->~PacketBlockPriv();
        release(p, allocated);
    }
    return now;
}

int FixedPoolBlock_capacity(IMemoryBlock* thiz) { return PacketPriv(thiz)->capacity; }

int FixedPoolBlock_set_data_offset(IMemoryBlock* thiz, int begin, int end) {
    PacketBlockPriv* p = PacketPriv(thiz);
    int b = begin < 0 ? p->begin : begin;
    int e = end < 0 ? p->end : end;
    if (e < b || e > p->capacity) return -1;
    p->begin = b;
    p->end = e;
    return 0;
}

void FixedPoolBlock_get_data_offset(IMemoryBlock* thiz, int* begin, int* end) {
    PacketBlockPriv* p = PacketPriv(thiz);
    if (begin) *begin = p->begin;
    if (end) *end = p->end;
}

uint8_t* FixedPoolBlock_data(IMemoryBlock* thiz) {
    PacketBlockPriv* p = PacketPriv(thiz);
    return p->payload + p->begin;
}

int FixedPoolBlock_size(IMemoryBlock* thiz) {
    PacketBlockPriv* p = PacketPriv(thiz);
    return p->end - p->begin;
}

void* FixedPoolBlock_info(IMemoryBlock* thiz) {
    return reinterpret_cast<uint8_t*>(PacketPriv(thiz)) + kBlockHeaderSize;
}

int FixedPoolBlock_info_size(IMemoryBlock* thiz) { return PacketPriv(thiz)->infoSize; }

IMemoryBlock* FixedPoolBlock_create(PacketAllocator alloc, PacketRelease release, int payloadSize,
                                    int infoSize) {
    if (payloadSize < 0) return nullptr;
    PacketBlockPriv* p = PacketBlockMake(alloc, release, RoundUp16(payloadSize), infoSize);
    return p ? &p->base : nullptr;
}

IMemoryBlock* LentBlock_create(uint8_t* data, int size, PacketPayloadReturn giveBack, void* owner,
                               PacketAllocator alloc, PacketRelease release, int infoSize) {
    if (!data || size < 0 || !giveBack) return nullptr;
    PacketBlockPriv* p = PacketBlockMake(alloc, release, 0, infoSize);
    if (!p) return nullptr;
    p->payload = data;
    p->capacity = size;
    p->end = size;
    p->giveBack = giveBack;
    p->owner = owner;
    return &p->base;
}

}  // namespace Internal

CPacket::CPacket(const CPacket& other) : m_block(other.m_block) {
    if (m_block) m_block->ops->addref(m_block);
}

CPacket& CPacket::operator=(const CPacket& other) {
    // Reference the new block before dropping the old: safe on self-assignment.
    IMemoryBlock* old = m_block;
    m_block = other.m_block;
    if (m_block) m_block->ops->addref(m_block);
    if (old) old->ops->release(old);
    return *this;
}

CPacket& CPacket::operator=(CPacket&& other) noexcept {
    if (this != &other) {
        IMemoryBlock* old = m_block;
        m_block = other.m_block;
        other.m_block = nullptr;
        if (old) old->ops->release(old);
    }
    return *this;
}

CPacket::~CPacket() { Reset(); }

CPacket CPacket::Adopt(IMemoryBlock* block) {
    CPacket p;
    p.m_block = block;
    return p;
}

IMemoryBlock* CPacket::Detach() {
    IMemoryBlock* b = m_block;
    m_block = nullptr;
    return b;
}

void CPacket::Reset() {
    IMemoryBlock* old = m_block;
    m_block = nullptr;
    if (old) old->ops->release(old);
}

int CPacket::Capacity() const { return m_block ? m_block->ops->capacity(m_block) : 0; }

int CPacket::SetDataOffset(int begin, int end) {
    return m_block ? m_block->ops->set_data_offset(m_block, begin, end) : -1;
}

void CPacket::GetDataOffset(int* begin, int* end) const {
    if (m_block) {
        m_block->ops->get_data_offset(m_block, begin, end);
        return;
    }
    if (begin) *begin = 0;
    if (end) *end = 0;
}

uint8_t* CPacket::Data() const { return m_block ? m_block->ops->data(m_block) : nullptr; }

int CPacket::Size() const { return m_block ? m_block->ops->size(m_block) : 0; }

void* CPacket::Info() const { return m_block ? m_block->ops->info(m_block) : nullptr; }

int CPacket::InfoSize() const { return m_block ? m_block->ops->info_size(m_block) : 0; }

CPacket CreatePacket(int payloadSize, int infoSize, PacketAllocator alloc, PacketRelease release) {
    return CPacket::Adopt(Internal::FixedPoolBlock_create(alloc, release, payloadSize, infoSize));
}

CPacket CreateLentPacket(uint8_t* data, int size, PacketPayloadReturn giveBack, void* owner, int infoSize,
                         PacketAllocator alloc, PacketRelease release) {
    return CPacket::Adopt(Internal::LentBlock_create(data, size, giveBack, owner, alloc, release, infoSize));
}

}  // namespace Base

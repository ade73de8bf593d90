#include "cloudstream/avpacket/av_ring.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t kAvRingTouchStride = 4096;  // no larger than a page

// A mark word is 4-aligned (packets start on multiples of 4, the mark 4
// before the slot's end); its last holder may set it from any thread.
uint32_t* AvRingMarkWord(const AvRing* ring, uint32_t at) {
    return reinterpret_cast<uint32_t*>(ring->data + at + kAvSlotMarkOffset);
}

uint32_t AvRingMark(const AvRing* ring, uint32_t at) {
    return __atomic_load_n(AvRingMarkWord(ring, at), __ATOMIC_ACQUIRE);
}

void AvRingSetMark(AvRing* ring, uint32_t at, uint32_t mark) {
    __atomic_store_n(AvRingMarkWord(ring, at), mark, __ATOMIC_RELEASE);
}

bool AvRingHolds(const AvRing* ring, const uint8_t* packet, uint32_t n) {
    return n >= kAvSlotSize && n <= ring->size && packet >= ring->data &&
           static_cast<uint32_t>(packet - ring->data) <= ring->size - n &&
           (packet - ring->data) % 4 == 0;
}

// Moves the head over the run of given-back packets that starts at it.
void AvRingAdvance(AvRing* ring) {
    while (ring->used > 0) {
        uint32_t at = ring->head;
        const bool wraps = ring->lapEnd != kAvNoLap && at == ring->lapEnd;
        if (wraps) at = 0;
        const uint32_t n = AvRingMark(ring, at);
        if (n == 0) break;
        AvRingSetMark(ring, at, 0);
        ring->head = at + n;
        if (wraps) {
            // The reader may still stand at the end of the old lap.
            if (ring->read == ring->lapEnd) ring->read = 0;
            ring->lapEnd = kAvNoLap;
        }
        ring->used -= n;
    }
    if (ring->used == 0) {
        ring->head = ring->read = ring->tail = 0;
        ring->lapEnd = kAvNoLap;
    }
}

// Zeroed pages of its own for a large ring, starting on a large-page
// boundary (the mapping is cut to the ring's pages); null without memory.
uint8_t* AvRingMap(uint32_t size, size_t* mapped) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t length = (static_cast<size_t>(size) + page - 1) / page * page;
    const size_t span = length + kAvRingLargePage;
    void* map = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return nullptr;
    uint8_t* const start = static_cast<uint8_t*>(map);
    uint8_t* const data = reinterpret_cast<uint8_t*>(
        (reinterpret_cast<uintptr_t>(start) + kAvRingLargePage - 1) & ~static_cast<uintptr_t>(kAvRingLargePage - 1));
    if (data > start) ::munmap(start, static_cast<size_t>(data - start));
    if (start + span > data + length) ::munmap(data + length, static_cast<size_t>(start + span - (data + length)));
#ifdef MADV_HUGEPAGE
    ::madvise(data, length, MADV_HUGEPAGE);  // advice only: without large pages the ring works the same
#endif
    *mapped = length;
    return data;
}

}  // namespace

bool av_ring_open(AvRing* ring, uint32_t size) {
    std::memset(ring, 0, sizeof *ring);
    ring->lapEnd = kAvNoLap;
    ring->reserved = kAvNoLap;
    ring->empty = 1;
    if (size < kAvSlotSize || size % 4 != 0) return false;
    ring->data = size >= kAvRingLargePage ? AvRingMap(size, &ring->mapped)
                                          : static_cast<uint8_t*>(std::calloc(1, size));
    if (!ring->data) return false;
    // A large ring is made resident before the first frame by a write to
    // every page (a few large pages where the system has them): the host's
    // put then takes no first-touch page fault on the first lap. A smaller
    // one is left to be touched as it is written: a ring its reader keeps
    // up with starts over at its front each time it empties, so most of it
    // would be resident for nothing.
    if (ring->mapped) {
        volatile uint8_t* touch = ring->data;
        for (uint32_t at = 0; at < size; at += kAvRingTouchStride) touch[at] = 0;
    }
    ring->size = size;
    return true;
}

void av_ring_close(AvRing* ring) {
    if (ring->mapped) {
        ::munmap(ring->data, ring->mapped);
    } else {
        std::free(ring->data);
    }
    std::memset(ring, 0, sizeof *ring);
    ring->lapEnd = kAvNoLap;
    ring->reserved = kAvNoLap;
}

uint8_t* av_ring_malloc(AvRing* ring, uint32_t n) {
    if (n == 0 || ring->size - ring->used < n) return nullptr;
    if (ring->tail < ring->head) {
        // Behind a wrap the tail stays short of the head: a tail at the old
        // lap's end could not be told from a reader still standing there.
        return ring->head - ring->tail > n ? ring->data + ring->tail : nullptr;
    }
    if (ring->tail == ring->head && ring->used != 0) return nullptr;  // full
    if (ring->size - ring->tail >= n) return ring->data + ring->tail;
    if (ring->head >= n) {
        ring->lapEnd = ring->tail;
        return ring->data;
    }
    return nullptr;
}

int av_ring_write(AvRing* ring, uint8_t* dst, const void* src, uint32_t n) {
    if (ring->size - ring->used < n || dst < ring->data ||
        static_cast<uint32_t>(dst - ring->data) > ring->size - n) {
        return -1;
    }
    if (n > 0) std::memcpy(dst, src, n);
    ring->tail = static_cast<uint32_t>(dst - ring->data) + n;
    ring->used += n;
    ring->empty = 0;
    return 0;
}

uint8_t* av_ring_reserve(AvRing* ring, uint32_t n) {
    if (ring->reserved != kAvNoLap) return nullptr;
    uint8_t* dst = av_ring_malloc(ring, n);
    if (!dst) return nullptr;
    ring->reserved = static_cast<uint32_t>(dst - ring->data);
    ring->tail = ring->reserved + n;
    ring->used += n;
    return dst;
}

void av_ring_publish(AvRing* ring) {
    if (ring->reserved == kAvNoLap) return;
    ring->reserved = kAvNoLap;
    ring->empty = 0;
}

int av_ring_read(AvRing* ring, uint8_t** packet) {
    if (ring->empty) return -1;
    if (ring->lapEnd != kAvNoLap && ring->read == ring->lapEnd) ring->read = 0;
    *packet = ring->data + ring->read;
    return 0;
}

void av_ring_read_done(AvRing* ring, uint32_t n) {
    ring->read += n;
    if (ring->read == ring->tail) {
        ring->empty = 1;
    } else if (ring->reserved != kAvNoLap) {
        // The reader stands at the reserved packet, maybe across the lap's end.
        const uint32_t at = ring->lapEnd != kAvNoLap && ring->read == ring->lapEnd ? 0 : ring->read;
        if (at == ring->reserved) ring->empty = 1;
    }
}

int av_ring_read_run(AvRing* ring, uint32_t* first, uint32_t* end, uint32_t* lapEnd) {
    if (ring->empty) return -1;
    if (ring->lapEnd != kAvNoLap && ring->read == ring->lapEnd) ring->read = 0;
    *first = ring->read;
    *end = ring->reserved != kAvNoLap ? ring->reserved : ring->tail;
    // The lap's end lies inside the run only while the reader is on the old
    // lap (with the ring full, the run's first and end are one offset).
    *lapEnd = ring->lapEnd != kAvNoLap && ring->read >= *end ? ring->lapEnd : kAvNoLap;
    ring->read = *end;
    ring->empty = 1;
    return 0;
}

void av_ring_free(AvRing* ring, uint8_t* packet, uint32_t n) {
    if (n > ring->used || !AvRingHolds(ring, packet, n)) return;
    AvRingSetMark(ring, static_cast<uint32_t>(packet - ring->data), n);
    AvRingAdvance(ring);
}

void av_ring_give_back(AvRing* ring, uint8_t* packet, uint32_t n) {
    if (!AvRingHolds(ring, packet, n)) return;
    AvRingSetMark(ring, static_cast<uint32_t>(packet - ring->data), n);
}

void av_ring_collect(AvRing* ring) { AvRingAdvance(ring); }

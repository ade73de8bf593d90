// The AV packet queue's byte ring. Packets are written one after another;
// a packet that does not fit behind the tail wraps to offset 0 when it fits
// before the head, and the reader follows the writer around the lap.
//
// Each packet begins with a slot of kAvSlotSize bytes whose last word the
// ring keeps for itself: a packet given back is marked there with its size,
// and the head moves only over a run of marked packets. Holders may so give
// packets back in any order without freeing bytes that an older packet
// still uses; given back in order, the ring behaves as a plain FIFO.
//
// A writer may also reserve a packet's bytes first and publish it once
// they are filled: the reserved bytes count as used, so no other packet
// takes them, but the reader does not reach them before the publish.
//
// A holder may also give a packet back without the queue's lock
// (av_ring_give_back): that only marks it, and the head moves over it at
// the next av_ring_collect, which runs under the lock like every other
// call. Marks are read and written as atomic words for that.
//
// No lock otherwise: the queue serialises every other call.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kAvSlotSize = 80;
constexpr uint32_t kAvSlotMarkOffset = kAvSlotSize - 4;

struct AvRing {
    uint32_t head;     // oldest byte still held
    uint32_t read;     // next packet to hand out
    uint32_t tail;     // behind the last written byte
    uint32_t used;     // bytes from head to tail along the ring
    uint32_t size;
    uint32_t lapEnd;   // where the previous lap ended while the head is on it; kAvNoLap
    uint8_t empty;     // 1 when every written packet has been read
    uint8_t* data;
    uint32_t reserved;  // start of the packet reserved and not yet published; kAvNoLap
    size_t mapped;      // bytes of a ring mapped on its own (a large one); 0: from the heap
};

constexpr uint32_t kAvNoLap = 0xFFFFFFFFu;

// A zeroed ring of `size` bytes (a multiple of 4); false without memory.
// A ring of kAvRingLargePage bytes or more is mapped on its own from a
// large-page boundary, asks for large pages where the system has them (the
// host's copy along it then walks a few page table entries instead of one
// per 4 KiB), and is resident from the start; a smaller one takes pages as
// it is written.
constexpr uint32_t kAvRingLargePage = 2u << 20;
bool av_ring_open(AvRing* ring, uint32_t size);
void av_ring_close(AvRing* ring);
// Reserves n bytes for one packet; null when they cannot be had.
uint8_t* av_ring_malloc(AvRing* ring, uint32_t n);
// Copies n bytes to dst (inside the ring) and moves the tail behind them;
// -1 when the ring cannot take them.
int av_ring_write(AvRing* ring, uint8_t* dst, const void* src, uint32_t n);
// Reserves n bytes for one packet and counts them as written, without
// letting the reader reach them; null when they cannot be had. One
// reservation at a time: av_ring_publish ends it.
uint8_t* av_ring_reserve(AvRing* ring, uint32_t n);
// The reserved packet is filled: the reader may take it.
void av_ring_publish(AvRing* ring);
// The next unread packet; -1 when every packet has been read.
int av_ring_read(AvRing* ring, uint8_t** packet);
// The packet just read took n bytes.
void av_ring_read_done(AvRing* ring, uint32_t n);
// Reads every published packet not yet read at once, without looking into
// them: the run lies from offset *first up to *lapEnd and on from 0 up to
// *end, or, with *lapEnd kAvNoLap, from *first up to *end (with the ring
// full of unread packets *first and *end are the same offset: a whole
// lap). The reader then walks it by the packets' own lengths; the run's
// bytes are its until it gives them back. -1 when every packet has been
// read.
int av_ring_read_run(AvRing* ring, uint32_t* first, uint32_t* end, uint32_t* lapEnd);
// Gives back the n bytes of the packet at `packet`; ignored unless
// 0 < n <= used and the packet lies inside the ring.
void av_ring_free(AvRing* ring, uint8_t* packet, uint32_t n);
// Marks the packet at `packet` (n bytes, as booked) given back, without
// moving the head: safe beside the other calls, once per packet, by its
// last holder. Ignored unless kAvSlotSize <= n <= size and the packet lies
// inside the ring.
void av_ring_give_back(AvRing* ring, uint8_t* packet, uint32_t n);
// Moves the head over the packets given back in front of it (and
// returns the ring to offset 0 when it runs empty).
void av_ring_collect(AvRing* ring);

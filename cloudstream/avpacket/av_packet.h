// The AV packet queue of a cloud session: the host's thread copies each
// frame into a preallocated byte ring and returns at once; the queue's
// thread "av_packet_process" hands the stored packets, in order, to the
// consumers attached by name (with inline on, a put that finds the queue
// idle hands its packet on itself). A stored packet stays in the ring
// until its last holder lets it go (av_packet_unref), in any order.
//
// Plain functions over a handle; results are ints, 0 is success.
#pragma once

#include <cstdint>

#include "bases/common/media_frame.h"

// Results of av_packet_put.
enum {
    kAvPacketNoQueue = -1001,
    kAvPacketNoHeader = -1002,
    kAvPacketNoData = -1003,
    kAvPacketZeroLength = -1004,
    kAvPacketNoSpace = -1005,
};

struct AvPacketQueue;

// A consumer's frame callback: (user value, the stored packet's record).
typedef int (*AvConsumerCallback)(void* user, MediaFrameHeader* packet);

// A consumer as attached: the queue keeps a copy.
struct AvConsumer {
    char name[16];  // NUL-terminated; sessions use "%d-%dL" (channel, stream index)
    uint32_t reserved;
    void* user;
    AvConsumerCallback callback;  // null: the consumer is skipped
};

// Extra bytes stored between a packet's record and its payload.
struct AvExtraBlock {
    const uint8_t* data;
    uint32_t length;
};

// A new queue with a ring of `size` bytes and a running thread; 0, or -1
// (nothing left behind) when memory or the thread cannot be had.
int av_packet_start(AvPacketQueue** out, uint32_t size);
// Stops and joins the thread and frees the queue; -1 for null.
int av_packet_stop(AvPacketQueue* queue);
// Appends a copy of the consumer; -1 for a null queue or consumer.
int av_packet_attach(AvPacketQueue* queue, const AvConsumer* consumer);
// Removes the first consumer whose name starts with `name`; once it
// returns, that consumer's callback is no longer running or called.
// 0 removed, -1 none or null arguments.
int av_packet_detach(AvPacketQueue* queue, const char* name);
// Copies one frame into the ring: the record, the extra block (when its
// data is not null), then the payload: the data pointer's bytes, or with
// `pieces` set the MediaFramePieces it designates (a piece that would pass
// the record's length is skipped; the stored length is what was copied).
// The caller's record is not changed. 0 or the codes above.
int av_packet_put(AvPacketQueue* queue, const MediaFrameHeader* frame, int pieces,
                  const AvExtraBlock* extra);
// With inline on, a put that finds the queue idle (nothing unread, and
// neither the queue's thread nor another put handing packets on) hands its
// own packet to the consumers before it returns, in the putting thread,
// and the thread is not woken for it. The thread still takes the packets
// put while it is busy, or while a put hands on: the ring keeps them in
// order and bounds them as before. Off at the start; 0, or -1 for a null
// queue.
int av_packet_set_inline(AvPacketQueue* queue, int on);
// Called from a consumer's callback: 1 when more packets wait to be handed
// on after the one in hand (stored and not yet handed to the consumers),
// else 0 (also for a null queue, and on any other thread than the one
// handing on: the queue's, or a put handing on its own packet). A consumer
// may so leave work it does once for a run of packets to the run's last.
int av_packet_more(AvPacketQueue* queue);
// One more holder of a stored packet; -1 for a null queue or packet.
int av_packet_ref(AvPacketQueue* queue, MediaFrameHeader* packet);
// One holder less; the last one gives the packet's bytes back to the ring.
// -1 for a null queue or packet.
int av_packet_unref(AvPacketQueue* queue, MediaFrameHeader* packet);

// Bytes the ring holds (written and not yet given back) and its size.
uint32_t av_packet_used(AvPacketQueue* queue);
uint32_t av_packet_capacity(AvPacketQueue* queue);

// The codec's four-character tag word ("hevc" for 8); 0 for codecs
// without one.
uint32_t av_packet_codec_fourcc(int codec);

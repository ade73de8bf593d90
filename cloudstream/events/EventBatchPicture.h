// The queue of AI events' batch pictures: each batch (an optional
// background and a list of thumbnails) is packed into one big-endian
// picture block with a compact JSON description, and waits until the
// session's sending loop takes it, once its event's start went out, as a
// relay message-command packet (command 8, one entry of type 12 holding
// "eventType", "dataInfo" and the block).
//
// Block: u32 1, u32 length of the rest, then per picture with bytes
// (background first, then thumbnails in order) u32 kind (1 background, 2
// thumbnail), u32 size, the bytes, u32 0.
//
// Results: 0, -1, or the named negative codes below.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "cloudstream/include/brook_stream.h"

class EventBatchPicture {
   public:
    enum { kMaxBatches = 10 };
    enum { kErrListFull = -5954 };
    // The most picture bytes of one batch.
    static constexpr int64_t kMaxPictureBytes = 2097152;

    // Queues a batch of the local event type. -1 without input, with no
    // picture bytes or more than kMaxPictureBytes, or without memory;
    // kErrListFull while kMaxBatches wait.
    int PushEventBatchPicture(int type, const BatchPictureInfo* info);
    // The local event type of the oldest batch; -1 when empty.
    int PeekFront();
    // Takes the oldest batch and builds its packet in a new buffer (freed
    // with ReleaseData): 0 with the buffer and the packet length. -1 when
    // empty, or when no packet could be built (a type without start code,
    // an encoding failure); the batch is gone either way.
    int PopFrontBatchPictureWithProtoBufFormat(uint8_t** buffer, int* length);
    static int ReleaseData(uint8_t* buffer);

   private:
    struct EventBatch {
        int type;
        std::string description;
        std::vector<uint8_t> block;
    };

    std::mutex m_lock;
    std::deque<EventBatch> m_batches;
};

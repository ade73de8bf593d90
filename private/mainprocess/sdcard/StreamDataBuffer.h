// The stream data buffer: a queue of encoded frames, each kept as its frame
// record, the payload and 0 to 3 zero bytes in one chunk of the buffer's own
// pool. It starts at a video key frame and, once it holds 16 frames or
// more, drops whole groups of pictures from the oldest end when the
// buffered time exceeds its duration. Frame threads write, one reader
// (the SD-card recorder's thread) reads; one mutex guards list and pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "bases/chunkpool/chunk_pool.h"
#include "bases/common/media_frame.h"

class StreamDataBuffer {
public:
    static constexpr int kDefaultMaxEntries = 1000;
    static constexpr int kDefaultDurationMs = 15000;
    // Pool blocks are the maximum frame length plus this much (record and
    // chunk header fit in it).
    static constexpr uint32_t kBlockReserve = 1024;

    StreamDataBuffer();
    ~StreamDataBuffer();
    StreamDataBuffer(const StreamDataBuffer&) = delete;
    StreamDataBuffer& operator=(const StreamDataBuffer&) = delete;

    // Sets the buffer up once (waiting for a key frame, a pool sized by the
    // maximum frame length); a second call does nothing. 0.
    int Init();
    // When initialised: releases every frame and frees the pool.
    void Uninit();
    // Values below 1 or equal to the current one are ignored.
    void SetBufDur(int durationMs);
    // Maximum entries = duration / msPerFrame; logged only, drops stay
    // time-based.
    void ChangeBufferCount(int msPerFrame);
    // Copies the record and its payload: 1 stored, 0 not stored (no record,
    // no data, empty or over the maximum frame length, waiting for a key
    // frame, no memory; all but the wait make the buffer wait for the next
    // key frame).
    int WriteStreamBuffer(const MediaFrameHeader* frame);
    // Takes the oldest frame. `out` carries the caller's buffer in data and
    // its capacity in length; on success it gets the stored record with data
    // pointing at that buffer and the payload length is returned. 0 when
    // empty or on a bad argument; -1 when the payload does not fit: the
    // frame is lost either way.
    int ReadStreamBuffer(MediaFrameHeader* out);
    // Releases every stored frame and waits for the next key frame.
    void ResetBuffer();

    // Time stamp kept with the frame at `position` (0 the oldest); 0 when
    // there is none.
    uint32_t GetTimeStamp(size_t position);
    // Whether the frame at `position` is a video key frame.
    bool IsKeyFrame(size_t position);
    // Bytes kept for the frame at `position`: record, payload and padding.
    uint32_t GetStoredSize(size_t position);
    // Newest minus oldest time stamp; 0 with fewer than two frames or when
    // the newest is not later.
    uint32_t GetTimeSpan();
    size_t FrameCount();
    // Frames the time limit dropped unread since the buffer was made.
    int64_t DroppedTotal();
    int GetBufDur();
    int GetMaxEntries();
    // Blocks of the pool (it never shrinks before Uninit) and their size.
    uint32_t PoolBlockCount();
    uint32_t PoolBlockSize();

private:
    void ReleaseOldest();
    void DropCheck(uint64_t newTimeMs);
    void ReleaseAll();
    Chunk* At(size_t position);

    std::mutex m_mutex;
    bool m_initialised = false;
    bool m_waitKeyFrame = true;
    int m_maxEntries = kDefaultMaxEntries;
    int m_durationMs = kDefaultDurationMs;
    std::deque<Chunk*> m_frames;  // arrival order, oldest first
    int64_t m_dropped = 0;
    ChunkPool m_pool{};
};

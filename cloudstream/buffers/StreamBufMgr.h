// The frame store of a cloud session: every encoded frame is stored once,
// as a small packet in a chunk pool that refers to the frame's record in
// the session's AV packet queue (whose ring keeps the payload). The
// consumers' packet lists hold counted references to these packets; the
// store's recursive lock guards the pool, the counts and every list on it.
#pragma once

#include <atomic>
#include <cstdint>

#include "cloudstream/buffers/StreamStoreLock.h"
#include "cloudstream/config/StreamConfig.h"
#include "bases/chunkpool/chunk_pool.h"
#include "bases/common/media_frame.h"

struct AvPacketQueue;
struct cg_event;
namespace BrookStream {
class IWorkLogManager;
}

// A stored packet; only the store reads its layout.
struct StreamPacket;

// What the intake tells about a frame it writes.
struct StreamFrameDesc {
    int mediaType;       // kMediaFrameAudio or kMediaFrameVideo
    int isKey;
    int span;            // ms the frame covers
    int length;          // payload bytes
    uint32_t startTime;  // relative stream ms
    uint32_t seq;
};

// A stored frame described for its readers.
struct StreamFrameInfo {
    int isKey;
    int isVideo;
    int64_t cameraTime;  // wall ms; video only
    uint8_t* payload;
    int length;
    uint32_t startTime;
    uint32_t endTime;
    uint32_t seq;
    MediaFrameHeader* record;
    int uploadMark;  // key frames only: 0 none, 1 relay, 2 direct
};

enum { kStreamPacketChunk = 2048 };

class StreamBufMgr {
   public:
    // Work-log lines go to `workLog` (null: the library's log 1).
    explicit StreamBufMgr(BrookStream::IWorkLogManager* workLog = nullptr);
    ~StreamBufMgr();
    StreamBufMgr(const StreamBufMgr&) = delete;
    StreamBufMgr& operator=(const StreamBufMgr&) = delete;

    // Once, with a non-zero block size that is a multiple of 4; 1 or 0.
    int Init(uint32_t blockSize);
    // The queue whose records the packets refer to (null: none).
    void SetAVQueue(AvPacketQueue* queue);

    // A new packet for the frame, held by the writer until it calls
    // ReleaseIfUnused (so a list that drops it within the same write cannot
    // release it under the writer); key frames also keep both
    // configurations and the version. Null when stopped or no chunk can be
    // had.
    StreamPacket* GetWriteStreamBuffer(MediaFrameHeader* record, const StreamFrameDesc& desc,
                                       const StreamVideoConfig* video,
                                       const StreamAudioConfig* audio, int version);
    // Mode 0 adds a reference, mode 1 drops one; a packet whose count
    // drops to (or is already) 0 is released.
    void RefPacket(StreamPacket* packet, int mode);
    // Lets go of the writer's hold: the packet is released when no list
    // took it. 1.
    int ReleaseIfUnused(StreamPacket* packet);

    // 1, or 0 (logged) for a packet without a frame record.
    int GetPktBufferPacket(StreamPacket* packet, StreamFrameInfo* out);
    // Key-frame packets only: the stored video configuration, the store's
    // current audio configuration and the version; true when the video
    // configuration holds parameter sets.
    bool GetPacketAVConfig(StreamPacket* packet, StreamVideoConfig* video,
                           StreamAudioConfig* audio, int* version);
    void UpdateAudioConfig(const StreamAudioConfig& audio);

    uint32_t GetStartTime(StreamPacket* packet);
    uint32_t GetEndTime(StreamPacket* packet);
    bool IsKeyFrame(StreamPacket* packet);
    int64_t GetCameraTime(StreamPacket* packet);
    int64_t GetKeyCameraTime(StreamPacket* packet);  // 0 for other frames
    int GetMediaLength(StreamPacket* packet);
    int GetUploadMark(StreamPacket* packet);  // 0 for other frames
    // Sets the mark unless one is set; the mark in force.
    int SetUploadMark(StreamPacket* packet, int mark);
    int GetRefCount(StreamPacket* packet);

    int StoredBytes();
    // Blocks the pool holds now.
    uint32_t PoolBlocks();

    // The store's lock; every packet list on the store takes it too.
    void Lock() { m_lock.lock(); }
    void Unlock();
    // Under the lock: a list's write event, set once the lock is left (so
    // the list's reader does not wake only to wait for it); Forget drops
    // it before the list destroys the event.
    void SetEventOnUnlock(cg_event* event) { m_lock.SetOnUnlock(event); }
    void ForgetEvent(cg_event* event) { m_lock.Forget(event); }
    // On the AV queue's thread after each frame it hands on, written or
    // refused: wake-ups that writes earlier in the run held back are set
    // when no more of the run follow (a run's last frame need not be
    // written).
    void SettleWakeups();

   private:
    MediaFrameHeader* Record(StreamPacket* packet, const char* caller);
    void Release(StreamPacket* packet);

    ChunkPool* m_pool = nullptr;
    StreamStoreLock m_lock;
    std::atomic<bool> m_wakeupsHeld{false};  // an unlock kept the run's wake-ups pending
    bool m_initialised = false;
    bool m_stopped = false;
    int m_storedBytes = 0;
    AvPacketQueue* m_queue = nullptr;
    bool m_queueLetGo = false;  // a queue was set and then taken away
    StreamAudioConfig m_audioConfig{};
    BrookStream::IWorkLogManager* m_workLog;
};

// Holds a store's lock for a scope.
class StreamBufLock {
   public:
    explicit StreamBufLock(StreamBufMgr& store) : m_store(store) { m_store.Lock(); }
    ~StreamBufLock() { m_store.Unlock(); }
    StreamBufLock(const StreamBufLock&) = delete;
    StreamBufLock& operator=(const StreamBufLock&) = delete;

   private:
    StreamBufMgr& m_store;
};

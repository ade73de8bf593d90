// The session's queue of face-detection results. A result enters with the
// pts (sequence) of the video frame the face was found in; the send loop
// asks for the faces of each video frame it sends (one face-information
// media package beside the frame) and the face-event sender takes whole
// results out in frame order, once the video has been sent up to their
// frame. At most 20 results are held, the oldest dropped. Nothing in this
// system feeds it yet: the queue is ready for a producer.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "cloudstream/include/brook_stream.h"

// One face of a frame inside the face-information payload (packed, 18
// bytes; the payload is one count byte and that many of these).
#pragma pack(push, 1)
struct StreamFaceInfo_t {
    uint32_t offset;
    uint8_t gender;
    uint8_t age;  // the real age truncated
    uint16_t height;
    uint16_t width;
    uint16_t x;
    uint16_t y;
    uint8_t reserved[4];
};
#pragma pack(pop)
static_assert(sizeof(StreamFaceInfo_t) == 18, "a face of the face-information payload is 18 bytes");

// A queued result: its time, offset and image id, and the face record
// whose picture and blocks point into the entry's own copies. Move-only:
// the copies move with it.
struct FaceDetectEntry {
    int64_t timeMs = 0;
    int offset = 0;
    int imgId = 0;
    StreamFaceRecord face{};
    std::vector<uint8_t> picture;
    std::vector<uint8_t> blocks[3];

    FaceDetectEntry() = default;
    FaceDetectEntry(FaceDetectEntry&&) noexcept = default;
    FaceDetectEntry& operator=(FaceDetectEntry&&) noexcept = default;
    FaceDetectEntry(const FaceDetectEntry&) = delete;
    FaceDetectEntry& operator=(const FaceDetectEntry&) = delete;
};

class FaceDetect {
   public:
    enum { kMaxEntries = 20, kFaceInfoMediaType = 13 };

    // Queues a copy of the record (its picture and blocks copied when the
    // picture-out flag is set); time 0 or negative: now (wall ms). 0.
    int OnFaceEvent(const StreamFaceRecord* face, int64_t timeMs, int offset);
    // The face-information package of the faces of frame pts, built into
    // buffer (*size bytes of room in, the package length out; 0 when there
    // is nothing to send or it could not be built). The entries stay queued.
    void CheckGetFaceInfo(uint32_t pts, uint8_t* buffer, int* size);
    // 0 with the oldest entry moved out; -1 when empty or, with the
    // face-in-stream flag set, while its frame has not been sent yet.
    int GetFaceEvent(FaceDetectEntry* out);
    // The send loop: the pts of the video frame it just sent.
    void SetTxVideoPts(uint32_t pts) { m_txVideoPts.store(pts); }
    void SetInsertFaceInfoFlag(bool flag);
    // A fresh copy of a record's picture and blocks (with the picture-out
    // flag) into out; its record points into them.
    static void CopyFaceInfo(const StreamFaceRecord& face, FaceDetectEntry* out);
    // Lets go of an entry's picture and blocks.
    static void FreeFaceInfo(FaceDetectEntry* entry);
    void Clear();
    int Count();

   private:
    std::mutex m_lock;
    std::deque<FaceDetectEntry> m_entries;
    bool m_insertFaceInfo = false;
    bool m_haveSeq = false;
    uint32_t m_lastSeq = 0;
    int m_seqCount = 1;
    // Written by the send loop, read under the lock by the face-event sender.
    std::atomic<uint32_t> m_txVideoPts{0};
};

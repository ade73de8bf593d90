// Partner face results already encoded as relay packets, waiting for the
// cloud session's sending loop (at most the buffer maximum, the oldest
// dropped), and the face boxes of the current video frame, written on
// request as an SEI NAL unit (payload type 5, user data unregistered) for
// the next video frame within 500 time-stamp units and one second.
//
// SEI unit: 00 00 00 01, NAL header (06 H.264, 4E 01 H.265), 05, the
// payload size S = 17 + 20 x count (FF repeated S / 255 times, then the
// rest), the 16-byte UUID, the count, the 20-byte boxes (x, y, width,
// height as little-endian u16, 12 zero bytes) with emulation prevention
// over the box bytes, 80.
//
// One lock guards the queue, the settings and the kept boxes.
// Results: 0, -1, or the named negative codes.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "cloudstream/events/ThirdFaceData.h"

// A face box of a video frame: its corners (of x1 and y1 only the low 16
// bits are used).
struct FrameFaceBox {
    int32_t x1, y1, x2, y2;
};

struct FrameFacePacket {
    int32_t faceCount;
    const FrameFaceBox* faces;
};

struct MixedThirdFaceRecord {
    int64_t time = 0;  // ms
    std::vector<uint8_t> packet;
};

class MixedThirdFace {
   public:
    enum { kErrNoInput = -5988, kErrNoMemory = -5991 };
    enum { kDefaultBufferMax = 30, kDefaultMaxSends = 10, kMaxFrameFaces = 255 };
    enum { kCodecH264 = 1, kCodecH265 = 8 };
    // A frame later than the boxes by more than this gets none.
    static constexpr uint32_t kFramePtsReach = 500;
    // Boxes older than this (monotonic ms) are dropped.
    static constexpr int64_t kFaceKeepMs = 1000;

    // Encodes the result and queues the packet(s): one packet for the
    // background and faces by upload mode (0 both, 1 background, 2 faces),
    // or with per-face packets one recognised-face packet per face. Time 0
    // or negative: the wall clock (ms). 0; kErrNoInput; kErrNoMemory when an
    // encoding or allocation failed (other faces are still queued).
    int OnThirdFaceEvent(const ThirdFaceInfo* info, int64_t timeMs, const char* mode, int uploadMode);
    // 0 with the oldest record; -1 when empty.
    int PopEvent(MixedThirdFaceRecord* out);
    static void FreeEventData(MixedThirdFaceRecord* record);
    void Clear();
    bool IsEmpty();
    void SetSendEnabled(bool on);
    bool IsSendEnabled();
    // The most records sent between two resets of the session's counter.
    void SetMaxDataNum(int count);
    int GetMaxDataNum();
    void SetBufferMax(int count);

    // Keeps the boxes of a frame (at most 255) with their pts, replacing
    // those kept. 0; -1 without input or faces; kErrNoMemory.
    int OnFrameFacePacket(const FrameFacePacket* packet, int32_t pts);
    // Writes the kept boxes as an SEI unit of the codec for a video frame
    // of the pts, once: 0 with *length the bytes written; -1 when nothing
    // is kept (or it expired), the frame is too late, the codec is neither
    // 1 nor 8, or the buffer (*length: its capacity) holds less than 3/2 of
    // the unit.
    int GetFrameFacePacketBuffer(uint8_t* buffer, int* length, uint32_t videoPts, int8_t codec);

   private:
    void PushLocked(int64_t time, std::vector<uint8_t>&& packet);

    std::mutex m_lock;
    std::deque<MixedThirdFaceRecord> m_records;
    bool m_sendEnabled = true;
    int m_maxSends = kDefaultMaxSends;
    int m_bufferMax = kDefaultBufferMax;
    // The kept boxes: 20-byte entries; none when empty.
    std::vector<uint8_t> m_boxes;
    int32_t m_facePts = 0;
    int32_t m_faceCount = 0;
    int64_t m_storedAt = 0;  // monotonic ms
};

// Media packets: the 72-byte frame record at the head of every audio or
// video packet, the size-class allocator behind them, and the creators the
// producers call.
#pragma once

#include <cstddef>
#include <cstdint>

#include "src/base/src/Packet.h"

// The allocator of media packets: the smallest size class whose cell holds
// the request (512, 4096, 8192, 16384, 32768, 81920, 122880, 245760, 524288,
// 1048576 bytes), or the heap at exactly the requested size above that. *allocated receives
// the cell size (or the request). Null when the heap is exhausted.
void* PoolAlloc(int size, int* allocated, int payloadSize);
// Gives memory from PoolAlloc back to the class its allocated size selects,
// or to the heap above the largest class.
void PoolFree(void* memory, int allocated);

namespace Stream {

// Producer of a frame: for video the encoder channel, for audio the audio
// stream (0 main, 2 second, 3 third).
enum StreamID : int {
    kStreamMain = 0,
    kStreamPicture = 1,
    kStreamSecond = 2,
    kStreamThird = 3,
};

enum MediaFormat : uint8_t {
    kMediaAudio = 1,
    kMediaVideo = 2,
    kMediaPicture = 4,
};

enum MediaFlags : uint8_t {
    kFlagKeyFrame = 0x01,  // the device producers use bit 0 for "new format"
    kFlagMedia = 0x06,     // always set by the creators
};

enum MediaCodec : uint8_t {
    kCodecH264 = 1,
    kCodecJpeg = 2,
    kCodecPcm = 3,
    kCodecAac = 4,
    kCodecG726 = 5,
    kCodecG711A = 6,
    kCodecG711U = 7,
    kCodecH265 = 8,
};

// The frame record; multi-byte fields are native (little-endian) words.
struct StreamInfo {
    int16_t streamId;      // StreamID of the producer
    int16_t streamNumber;  // a second number of the producer, carried as is
    uint32_t length;       // payload bytes
    uint64_t utcTime;      // wall clock in ms; 0 = not stamped yet
    uint64_t pts;          // the producer's time stamp
    uint32_t seq;          // sequence / packet value of the producer
    uint8_t format;        // MediaFormat
    uint8_t flags;         // MediaFlags
    uint8_t reserved30;
    uint8_t marker;        // bit 0 only
    uint8_t reserved32[4];
    uint8_t codec;         // MediaCodec, or the audio producer's code
    uint8_t type;          // frame type character: 'I', 'P', 'B'
    uint8_t reserved38[34];
};

static_assert(sizeof(StreamInfo) == 72, "media record is 72 bytes");
static_assert(offsetof(StreamInfo, streamId) == 0, "stream id at 0");
static_assert(offsetof(StreamInfo, streamNumber) == 2, "stream number at 2");
static_assert(offsetof(StreamInfo, length) == 4, "length at 4");
static_assert(offsetof(StreamInfo, utcTime) == 8, "UTC time at 8");
static_assert(offsetof(StreamInfo, pts) == 16, "time stamp at 16");
static_assert(offsetof(StreamInfo, seq) == 24, "sequence at 24");
static_assert(offsetof(StreamInfo, format) == 28, "media type at 28");
static_assert(offsetof(StreamInfo, flags) == 29, "flags at 29");
static_assert(offsetof(StreamInfo, reserved30) == 30, "reserved byte at 30");
static_assert(offsetof(StreamInfo, marker) == 31, "marker at 31");
static_assert(offsetof(StreamInfo, reserved32) == 32, "reserved bytes at 32");
static_assert(offsetof(StreamInfo, codec) == 36, "codec at 36");
static_assert(offsetof(StreamInfo, type) == 37, "frame type at 37");
static_assert(offsetof(StreamInfo, reserved38) == 38, "reserved tail at 38");

// The record of a media packet, or null for an empty packet.
inline StreamInfo* GetStreamInfo(const Base::CPacket& packet) {
    return static_cast<StreamInfo*>(packet.Info());
}

// A packet with a zeroed record and the given payload capacity from the
// size-class allocator; empty when no memory is available. The data range
// is (0, 0); the caller fills the record and payload and sets the range.
Base::CPacket& CreateMediaPacket(Base::CPacket& out, int payloadSize);
Base::CPacket CreateMediaPacket(int payloadSize);
// A packet with a zeroed record over `length` bytes the owner lends at
// `data` (data range (0, length)); only the header and record come from the
// size-class allocator. `giveBack(owner)` runs when the last holder drops
// it. Empty, the hook not run, on bad arguments or when no memory is left.
Base::CPacket CreateLentMediaPacket(uint8_t* data, int length, Base::PacketPayloadReturn giveBack, void* owner);

// Video frame of `length` bytes: record filled (media type 2, codec 1,
// flags 6 plus the key-frame bit), data range (0, length), payload left to
// the caller. Empty on failure.
Base::CPacket CreateVideoFrame(int length, int streamNumber, StreamID id, uint64_t pts,
                               bool keyFrame, bool marker, uint32_t seq, char frameType);
// The same, with the payload copied from data.
Base::CPacket CreateVideoFrame(const void* data, int length, int streamNumber, StreamID id,
                               uint64_t pts, bool keyFrame, bool marker, uint32_t seq,
                               char frameType);
// The same, marker clear.
Base::CPacket CreateVideoFrame(const void* data, int length, int streamNumber, StreamID id,
                               uint64_t pts, bool keyFrame, uint32_t seq, char frameType);

// Audio frame: media type 1, flags 6, the given codec; payload copied.
Base::CPacket CreateAudioFrame(const void* data, int length, int streamNumber, StreamID id,
                               int codec, uint64_t pts, int seq);

// Zero-fills the record of an existing packet and fills it for a JPEG
// picture (media type 2, codec 2, flags 6, type 'I'). False for an empty
// packet or one without room for the record.
bool FillJpegFrameInfo(Base::CPacket& packet, int length, int streamNumber, StreamID id);
Base::CPacket CreateJpegFrame(const void* data, int length, int streamNumber, StreamID id);

// Counters of the size-class allocator, for diagnostics and tests.
struct MediaPoolStats {
    int64_t poolBytes;    // heap bytes held by all cell pools of the process
    int64_t largeFrames;  // requests served by the heap since start
    int64_t largeLive;    // heap-served frames not yet released
};
MediaPoolStats GetMediaPoolStats();
// Free cells kept by the class of the given cell size; -1 when no class
// has that size.
int MediaPoolFreeCells(int cellSize);

}  // namespace Stream

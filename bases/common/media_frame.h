// The camera core's frame record: one encoded audio or video frame as it
// travels through the core, the cloud session, the stream data buffer and
// the SD-card recorder. A plain value: whoever keeps a frame copies the
// record and its payload together.
#pragma once

#include <cstddef>
#include <cstdint>

// Media types of the record.
constexpr uint8_t kMediaFrameAudio = 1;
constexpr uint8_t kMediaFrameVideo = 2;
constexpr uint8_t kMediaFramePicture = 4;

// Frame type of a video key frame (other pictures carry 'R', 'P' ...).
constexpr uint8_t kMediaFrameTypeKey = 'I';

struct MediaFrameHeader {
    uint16_t channel;        // cloud channel: 0 main, 1 second, 2 further
    uint16_t stream;         // stream number of the media packet
    uint64_t timeMs;         // wall clock in ms since the epoch; 0 = not given
    uint32_t timeStamp;      // the encoder's time stamp
    uint32_t packetValue;    // carried unchanged
    uint8_t mediaType;       // kMediaFrameAudio, kMediaFrameVideo, kMediaFramePicture
    uint8_t flags;           // bit 0 key frame, bits 1 and 2 from the media packet
    uint8_t marker;          // bit 0 only
    uint8_t* data;           // the payload (in the gather layout: the list of its pieces)
    uint32_t length;         // payload bytes
    uint32_t paddingLength;  // zero bytes a stored copy adds behind the payload
    uint32_t extra;          // carried unchanged; the cloud library's queued copy counts holders
    uint8_t codec;           // codec of the payload (audio and video only)
    uint8_t frameType;       // video: 'I' key frame; audio: first value of its description
    uint32_t codecParam1;    // video: width; audio: second value of its description
    uint32_t codecParam2;    // video: height; audio: third value of its description
};

// The gather layout of a payload: the record's data pointer designates this
// list, and the pieces are the payload in order.
struct MediaFramePieces {
    const uint8_t* const* pieces;
    const uint32_t* lengths;
    uint32_t count;
};

// A key frame is a video frame of type 'I'; the flags' bit 0 does not count.
inline bool MediaFrameIsKey(const MediaFrameHeader& frame) {
    return frame.mediaType == kMediaFrameVideo && frame.frameType == kMediaFrameTypeKey;
}

#if defined(__x86_64__)
static_assert(sizeof(MediaFrameHeader) == 64, "frame record is 64 bytes");
static_assert(offsetof(MediaFrameHeader, channel) == 0, "channel at 0");
static_assert(offsetof(MediaFrameHeader, stream) == 2, "stream at 2");
static_assert(offsetof(MediaFrameHeader, timeMs) == 8, "time at 8");
static_assert(offsetof(MediaFrameHeader, timeStamp) == 16, "time stamp at 16");
static_assert(offsetof(MediaFrameHeader, packetValue) == 20, "packet value at 20");
static_assert(offsetof(MediaFrameHeader, mediaType) == 24, "media type at 24");
static_assert(offsetof(MediaFrameHeader, flags) == 25, "flags at 25");
static_assert(offsetof(MediaFrameHeader, marker) == 26, "marker at 26");
static_assert(offsetof(MediaFrameHeader, data) == 32, "data at 32");
static_assert(offsetof(MediaFrameHeader, length) == 40, "length at 40");
static_assert(offsetof(MediaFrameHeader, paddingLength) == 44, "padding length at 44");
static_assert(offsetof(MediaFrameHeader, extra) == 48, "extra at 48");
static_assert(offsetof(MediaFrameHeader, codec) == 52, "codec at 52");
static_assert(offsetof(MediaFrameHeader, frameType) == 53, "frame type at 53");
static_assert(offsetof(MediaFrameHeader, codecParam1) == 56, "codec parameter 1 at 56");
static_assert(offsetof(MediaFrameHeader, codecParam2) == 60, "codec parameter 2 at 60");
#endif

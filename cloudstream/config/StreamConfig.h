// The stream configurations kept per (stream, channel) and with every key
// frame: the video parameter sets with the picture's size and rate, and the
// audio codec configuration. Plain records: they are copied whole, compared
// byte for byte and stored inside frame-store packets.
#pragma once

#include <cstdint>

enum { kStreamConfigBytes = 512 };

struct StreamVideoConfig {
    uint8_t paramSets[kStreamConfigBytes];  // each NAL unit with its start code
    int32_t paramLen;
    int32_t codec;  // codec tag word (EncodeFormatToMV2)
    int32_t width;
    int32_t height;
    int32_t bitrate;
    int32_t fps;
    // Bytes appended behind the parameter sets (the fisheye circle, 16);
    // sent as the span word of the video configuration package.
    uint16_t extraLen;
    uint16_t reserved;
};

struct StreamAudioConfig {
    uint8_t config[kStreamConfigBytes];  // AAC: the 2-byte audio specific config
    int32_t configLen;
    int32_t codec;  // codec tag word; 0: no audio
    int32_t channels;
    int32_t sampleRateIndex;
    int32_t bitsPerSample;
};

// Their place inside a stored key-frame packet is fixed by these sizes.
static_assert(sizeof(StreamVideoConfig) == 540, "video configuration record size");
static_assert(sizeof(StreamAudioConfig) == 532, "audio configuration record size");

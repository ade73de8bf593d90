// The video encoder service as its callers see it: stream formats, the
// parameter sets of each encoder channel, and the encoder settings that
// go on to the video manager.
#pragma once

#include <cstdint>

#include "src/base/src/Buffer.h"
#include "src/base/src/Packet.h"

namespace Device {

// Format of one encoder channel: {valid (1), width, height, codec number}.
struct VideoFormat {
    int32_t valid;
    int32_t width;
    int32_t height;
    int32_t value;
};

// Channel information: {valid (1), codec number, width, height}.
struct VideoInfo {
    uint8_t valid;
    int32_t codec;
    int32_t width;
    int32_t height;
};

// The adaptor's location record: 392 bytes this side does not interpret,
// then anchor and location in 1/10000 of the picture.
struct OsdLocation {
    uint8_t opaque[392];
    int32_t imageAnchorX;
    int32_t imageAnchorY;
    int32_t locationX;
    int32_t locationY;
};
static_assert(sizeof(OsdLocation) == 408, "location record is 408 bytes");

class IVideoEncoder {
public:
    // The encoder service, or null when flag is non-zero (callers pass
    // their channel: only channel 0 has an encoder).
    static IVideoEncoder* Instance(int flag);

    virtual ~IVideoEncoder() = default;
    virtual bool Start() = 0;
    virtual bool Stop() = 0;
    virtual int GetEncodeParam() { return 0; }
    // The video manager's table for channels 0 to 3; false above 3.
    virtual bool GetVideoInfo(int channel, VideoInfo& info) = 0;
    // Copy of the parameter sets of index 0..6 (empty before the first
    // frame); false above 6, the output untouched.
    virtual bool GetEncodeSpecific(int index, Base::CBuffer& out) = 0;
    virtual bool SetQuality(int channel, int quality) = 0;
    // 0 low, 1 normal, 2 high.
    virtual int GetQuality() = 0;
    virtual int SetPictureQuality() { return 0; }
    virtual bool SetExternalOsd(int command) = 0;
    virtual int CopyLastPicture() { return -1; }
    // Kilobits per second.
    virtual bool SetBitRate(int channel, int kbps) = 0;
    virtual bool SetMainBitRateAndQp(int bitrate, int maxQp, int minQp) = 0;
    virtual bool RequestIDR(int channel) = 0;
    // 0 H.264, 1 H.265: persisted, then the device reboots.
    virtual bool SetEncodeChange(int codecFlag) = 0;
    virtual bool GetVideoInfoFlag(int* value) {
        if (value) *value = 0;
        return true;
    }
    virtual int Reserved() { return -1; }
    virtual Base::CPacket GetLastFrame(int kind) = 0;
    virtual bool SetDynamicOsd(const OsdLocation& location) = 0;
    virtual bool SetLogoOsdLoc(const OsdLocation& location) = 0;
    virtual bool SetExtOsdLoc(const OsdLocation& location) = 0;
    virtual bool SetMulColOsdNameList(const void* list) = 0;
    virtual int Reserved2() { return 0; }

    // The media layer's view: channels 0 to 3 in use fill the format and
    // answer true; false for a channel without an encoder stream or above 3.
    virtual bool GetVideoFormat(int stream, VideoFormat& format) = 0;
};

}  // namespace Device

// The video encoder service as the media layer sees it: the format of an
// encoder stream.
//
// The service itself arrives with the encoder; until then there is no
// instance and callers answer "no encoder".
#pragma once

#include <cstdint>

namespace Device {

// Format of one encoder stream: {valid (1), width, height, a third value
// from the encoder's table}.
struct VideoFormat {
    int32_t valid;
    int32_t width;
    int32_t height;
    int32_t value;
};

class IVideoEncoder {
public:
    // The encoder service, or null when flag is non-zero (callers pass
    // their channel: only channel 0 has an encoder). Null while the
    // service is not built.
    static IVideoEncoder* Instance(int flag) {
        (void)flag;
        return nullptr;
    }

    virtual ~IVideoEncoder() = default;
    // Streams 0 to 3: fills the format and answers true; false above.
    virtual bool GetVideoFormat(int stream, VideoFormat& format) = 0;
};

}  // namespace Device

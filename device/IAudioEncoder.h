// The audio encoder service as the media layer sees it: the audio format
// of a stream.
//
// The service itself arrives with audio capture; until then there is no
// instance and callers answer "no encoder".
#pragma once

#include <cstdint>

namespace Device {

// Audio format of a stream, five values in this order.
struct AudioFormat {
    int32_t enabled;  // 0 or 1: the microphone is switched on
    int32_t codec;
    int32_t channels;
    int32_t sampleRate;
    int32_t bitWidth;
};

class IAudioEncoder {
public:
    // The encoder service, or null when flag is non-zero (callers pass
    // their channel). Null while the service is not built.
    static IAudioEncoder* Instance(int flag) {
        (void)flag;
        return nullptr;
    }

    virtual ~IAudioEncoder() = default;
    // Streams 0, 2 and 3: fills the format and answers true; false for
    // any other stream, the output left alone.
    virtual bool GetAudioFormat(int stream, AudioFormat& format) = 0;
};

}  // namespace Device

// The audio encoder service as its callers see it: start and stop of the
// audio pipeline, the audio format and AAC decoder configuration of a
// stream, and the speaker volume.
#pragma once

#include <cstdint>

#include "src/base/src/Buffer.h"

namespace Device {

// Audio format of a stream, five values in this order.
struct AudioFormat {
    int32_t enabled;  // 0 or 1: the microphone is switched on
    int32_t codec;    // Stream::MediaCodec of the payload
    int32_t channels;
    int32_t sampleRate;
    int32_t bitWidth;
};

class IAudioEncoder {
public:
    // The encoder service, or null when flag is non-zero (callers pass
    // their channel: only channel 0 has audio).
    static IAudioEncoder* Instance(int flag);

    virtual ~IAudioEncoder() = default;
    // Start and stop of audio capture; both true.
    virtual bool Start() = 0;
    virtual bool Stop() = 0;
    virtual bool IsAvailable() { return true; }
    // Streams 0, 2 and 3: fills the format and answers true; false for
    // any other stream, the output left alone.
    virtual bool GetAudioFormat(int stream, AudioFormat& format) = 0;
    // Streams 0, 2 and 3: replaces out with the AAC AudioSpecificConfig of
    // the configured rate and channels; false otherwise.
    virtual bool GetAudioSpecific(int stream, Base::CBuffer& out) = 0;
    // The speaker volume 0..100, or -1.
    virtual int GetVolume() = 0;
    virtual int SetVolume(int volume) = 0;
    virtual int Reserved1(int) { return 0; }
    virtual int Reserved2(int) { return 0; }
};

}  // namespace Device

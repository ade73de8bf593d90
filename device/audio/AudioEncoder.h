// The device layer's audio encoder service: starts and stops the audio
// manager, answers the audio format and AAC configuration of a stream from
// the platform settings read at construction, and sets the speaker volume.
// Read-only after construction.
#pragma once

#include <string>

#include "device/audio/IAudioEncoder.h"

namespace Device {

class CAudioEncoder : public IAudioEncoder {
public:
    // The product's one service, built on first use.
    static CAudioEncoder* Instance();

    CAudioEncoder();
    ~CAudioEncoder() override;
    CAudioEncoder(const CAudioEncoder&) = delete;
    CAudioEncoder& operator=(const CAudioEncoder&) = delete;

    bool Start() override;
    bool Stop() override;
    bool GetAudioFormat(int stream, AudioFormat& format) override;
    bool GetAudioSpecific(int stream, Base::CBuffer& out) override;
    int GetVolume() override;
    int SetVolume(int volume) override;

    // Codec of a payload text: "aac" 4, "g726" 5, "g711a" 6, "g711u" 7,
    // empty 6, anything else 3 (PCM).
    static int CodecOfPayload(const std::string& payload);

private:
    static bool HasAudio(int stream) { return stream == 0 || stream == 2 || stream == 3; }

    AudioFormat m_format;
    Base::CBuffer m_specific{64};
};

}  // namespace Device

// Sound detection on the microphone stream: the audio manager hands every
// captured PCM frame to it.
//
// Only the frame entry exists so far (device/absent_audio_detect.cpp); the
// detector itself, its callback, sensitivity and muting arrive with the
// speaker and detection services.
#pragma once

#include <cstdint>

namespace Device {

class CAudioDetect {
public:
    static CAudioDetect* Instance();

    // One captured frame of channel 0 (16-bit PCM), on the capture thread.
    void OnAiFrame(int channel, const uint8_t* data, int length);
};

}  // namespace Device

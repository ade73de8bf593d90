// The owning wrapper of the sound-level detector used by the audio
// detection service: signed 16-bit little-endian samples, rising mode.
#pragma once

class AmAudioAlert;

namespace Utils {

class CSoundDetect {
public:
    // Threshold 90 until a sensitivity is set.
    CSoundDetect();
    ~CSoundDetect();
    CSoundDetect(const CSoundDetect&) = delete;
    CSoundDetect& operator=(const CSoundDetect&) = delete;

    // s in 1..99 sets the threshold to 100 - s: 1; otherwise 0.
    int SetSensitivity(int s);
    // 1 when a loud sound started within the buffer.
    int Detect(const void* data, int length);

private:
    AmAudioAlert* core_;
};

}  // namespace Utils

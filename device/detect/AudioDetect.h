// Sound detection on the microphone stream: the audio manager hands every
// captured PCM frame to it; blocks of 1280 bytes go through the sound-level
// detector, the chip's crying detector is polled when configured, and hits
// reach one callback (the detection manager's). Muted for a while after a
// day/night switch so the IR-cut click is not reported.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "src/base/src/Function.h"
#include "src/common/src/audioalert/SoundDetect.h"

namespace Device {

class IFaceBoard;

class IAudioDetect {
public:
    enum DetectType { kDetectSound = 1, kDetectCrying = 2 };
    enum ActionType { kActionNone = 0 };
    using Callback = Base::TFunction4<void, DetectType, ActionType, uint64_t, int>;

    static IAudioDetect* Instance();
    virtual ~IAudioDetect() = default;

    virtual bool SetDetectCallback(const Callback& callback) = 0;
    virtual bool ClearDetectCallback(Callback callback) = 0;
    virtual bool Start() = 0;
    virtual bool Stop() = 0;
    // Maps 0..100 onto the detector's scale (table in the source).
    virtual bool SetSensitivity(int s) = 0;
    virtual int Reserved1(int) { return 0; }
    virtual int Reserved2(int) { return 0; }
    // The detector's own scale, limited to 1..99.
    virtual bool SetSensitivityReal(int s) = 0;
};

class CAudioDetect : public IAudioDetect {
public:
    // What detection asks of the rest of the device; Instance() wires the
    // device box's settings, the face board and the chip's crying detector.
    struct Links {
        std::function<bool(const char* section, const char* key, std::string* value)> config;
        std::function<IFaceBoard*()> faceBoard;
        std::function<int()> cryingResult;
    };

    static CAudioDetect* Instance();
    explicit CAudioDetect(Links links);
    ~CAudioDetect() override;

    bool SetDetectCallback(const Callback& callback) override;
    bool ClearDetectCallback(Callback callback) override;
    bool Start() override;
    bool Stop() override;
    bool SetSensitivity(int s) override;
    bool SetSensitivityReal(int s) override;
    int GetSensitivity() const { return m_sensitivity.load(); }

    // One captured frame of channel 0 (16-bit PCM), on the capture thread.
    void OnAiFrame(int channel, const uint8_t* data, int length);
    // Drops frames for ms milliseconds of the monotonic clock from now.
    bool DisableMoment(int ms);

private:
    void Report(DetectType type);

    std::mutex m_callbackMutex;
    Callback m_callback;
    std::atomic<int> m_sensitivity{40};
    std::vector<uint8_t> m_block;  // capture thread only
    int m_blockSize = 1280;
    std::mutex m_detectorMutex;
    Utils::CSoundDetect m_detector;
    std::atomic<int64_t> m_muteUntil{0};
    std::atomic<bool> m_stopped{false};
    std::atomic<bool> m_crying{false};
    Links m_links;
};

}  // namespace Device

// The detection manager: takes the detection callbacks of the device layer
// (the video detection hub, the sound detector and the device box), turns
// each report into the event filter's numbering and feeds the filter or
// publishes a direct notice. The filter runs exactly while the manager is
// both started and enabled.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "device/detect/AudioDetect.h"
#include "device/DeviceBox.h"
#include "device/detect/VideoDetect.h"
#include "src/manager/DetectManager.h"

namespace Manager {

class EventFilter;

class CDetectManager : public IDetectManager {
public:
    // The collaborators the product's manager uses.
    CDetectManager();
    // Any of the detectors may be null (not attached).
    CDetectManager(EventFilter& filter, Device::IVideoDetect* video, Device::IAudioDetect* audio,
                   Device::IDeviceBox* box);
    ~CDetectManager() override;

    bool Start() override;
    bool Stop() override;
    bool Enable(int on) override;
    bool SetCombineInterval(int milliseconds) override;
    bool PutDetectEvent(uint64_t timeMs, int type, int action) override;

    void OnVideoDetect(Device::IVideoDetect::DetectType type,
                       Device::IVideoDetect::ActionType action, uint64_t timeMs, int value,
                       void* detail);
    void OnAudioDetect(Device::IAudioDetect::DetectType type,
                       Device::IAudioDetect::ActionType action, uint64_t timeMs, int value);
    void OnDeviceDetect(int code, int action, uint64_t timeMs, int value, void* detail);

private:
    void ApplyFilterState();  // m_mutex held
    void Filter(int type, int action, uint64_t timeMs, int value);

    EventFilter& m_filter;
    Device::IVideoDetect* m_video;
    Device::IAudioDetect* m_audio;
    Device::IDeviceBox* m_box;
    // Start, Stop and Enable come from the run loop and the adaptor.
    std::mutex m_mutex;
    bool m_started = false;
    std::atomic<bool> m_enabled{false};
};

// Registers the manager's factory under "Manager::DetectManager" once;
// passes its argument through.
int InitDetectManagerLibrary(int previous);

}  // namespace Manager

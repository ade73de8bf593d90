// The motion detector: one process-wide object; the video manager starts it
// with its loop and pauses its events around picture changes.
//
// Only the entry points exist so far (device/absent_motion_detect.cpp);
// the detector arrives with the detection services.
#pragma once

namespace Device {

class CMotionDetect {
public:
    static CMotionDetect* Instance();

    bool Start();
    bool Stop();
    // Suppresses motion events for that many milliseconds from now.
    void DisableMoment(int milliseconds);
    // Selects the parameter row of the mode.
    void SetDayNight(bool night, bool day);
};

}  // namespace Device

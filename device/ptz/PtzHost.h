// What the pan-tilt head needs from the rest of the camera: the motion
// window, the end-of-travel report, the microphone volume, the boot cause
// and the config folder. The product's host (device/PtzHost.cpp, beside
// the device box, which fills it) reaches the real services; tests hand the
// controller their own.
#pragma once

#include <cstdint>
#include <string>

#include "src/base/src/Packet.h"

namespace Device {
namespace Internal {

// What a continuous move that reached its end reports to the device box
// (event 271, "ptzStatus"): {1, direction code, 0, 0, client id}.
struct PtzTravelEndRecord {
    int kind;
    int code;  // 3 x increasing, 2 x decreasing, 0 y increasing, 1 y decreasing
    int reserved1;
    int reserved2;
    char* clientId;
};

// One panorama picture for the detection hub ("PanoPicture"): index from 1
// to pictures, the JPEG's size and bytes, and the caller's value.
struct PtzPanoramaRecord {
    int index;
    int pictures;
    int size;
    int value;
    void* data;
};

// What the head's workers call back on the controller.
class IPtzControl {
public:
    virtual ~IPtzControl() = default;
    // Set while a user, tracking or worker move runs.
    virtual void SetMoving(bool moving) = 0;
    // Lowers the microphone for the coming move.
    virtual void WakeMuteCheck() = 0;
    virtual int StopMove() = 0;
    // 1 busy, 0 idle.
    virtual int GetPtzStatus() = 0;
};

class CPtzHost {
public:
    virtual ~CPtzHost() = default;

    // Motion events are ignored for that many milliseconds; 0 ends the window.
    virtual void DisableMoment(int milliseconds);
    // The device box's NotifyDetect.
    virtual int NotifyDetect(int state, uint64_t timeMs, void* extra);
    // The microphone input volume; false when the microphone is not up.
    virtual bool GetMicVolume(int* volume);
    virtual void SetMicVolume(int volume);
    // The device box's "RebootType": "power", "none", "watchdog", ...
    virtual std::string RebootType();
    // The device box's configuration folder (a device path).
    virtual std::string ConfigPath();
    // Shows or hides the text overlays of a stream.
    virtual void ShowOsd(int stream, bool on);
    // The newest snapshot picture (JPEG); empty when there is none.
    virtual Base::CPacket LastPicture();
    // Hands a panorama picture to the detection hub; the data is only
    // valid during the call.
    virtual void NotifyPanorama(const PtzPanoramaRecord& record);
};

}  // namespace Internal
}  // namespace Device

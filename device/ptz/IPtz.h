// The pan-tilt head as the registry offers it ("Device::IPtz").
//
// Every operation has a default body (0, or 1 where callers expect "done"),
// so a board without a head, or a controller that overrides only part of
// the interface, answers sensibly. The angle getters' 0 means "not known";
// callers leave such an angle out.
#pragma once

#include "src/base/src/FactoryManager.h"

namespace Device {

// Normalised position: x and y in [-1, 1]; zoom is not used by this head.
struct PtzPosition {
    float x;
    float y;
    float zoom;
};

// A user cruise point, normalised like PtzPosition.
struct PtzCruisePoint {
    int id;
    double tilt;
    double pan;
};

class IPtz {
public:
    // Index 0 names the head; any other index has none.
    class IFactory : public Base::Detail::TIndexFactory<IPtz> {
    public:
        using TIndexFactory::TIndexFactory;
    };

    virtual ~IPtz() = default;

    virtual int Start() { return 1; }
    virtual int Stop() { return 1; }
    virtual int MoveRelatively(const PtzPosition&) { return 0; }
    virtual int MoveContinuously(const PtzPosition&, const char* /*clientId*/) { return 0; }
    virtual int StopMove() { return 0; }
    virtual int MoveAbsolutely(const PtzPosition&) { return 0; }
    virtual int GetPosition(PtzPosition&) { return 0; }
    virtual int GotoHomePosition() { return 1; }
    virtual int Unused1() { return 0; }
    // Panorama angle between two pictures.
    virtual int SetRotationAngle(int /*degrees*/) { return 1; }
    virtual int SetPanoStatus(int /*on*/, int /*value*/, int /*direction*/) { return 1; }
    // The configured lens and travel angles in degrees; 0 when not known.
    virtual int GetLensLevelAngle() { return 0; }
    virtual int GetLensVerticalAngle() { return 0; }
    virtual int GetLensElevationAngle() { return 0; }
    virtual int GetLensDepressionAngle() { return 0; }
    virtual int GetMaxLevelAngle() { return 0; }
    virtual int GetPanoOnceAngle() { return 0; }
    // Whether the picture is turned over (degrees mod 360 == 180).
    virtual int ImageRotation(int /*degrees*/) { return 1; }
    virtual int IsImageRotated() { return 0; }
    virtual int SetPrivacy(int /*on*/) { return 1; }
    virtual int SetAutoCruisePoint(const PtzCruisePoint* /*points*/, int /*count*/) { return 1; }
    // on = 1 starts cruising; otherwise stops it, deleting the stored points
    // when remove is set.
    virtual int SetAutoCruise(int /*on*/, int /*remove*/) { return 1; }
    virtual int SetCruiseFlag(int) { return 1; }
    virtual int GetCruiseFlag() { return 0; }
    virtual int SetCruiseMode(int /*mode*/) { return 1; }
    virtual int SetCruiseSpeed(int /*speed*/) { return 1; }
    virtual int SetCruiseInterval(int /*minutes*/) { return 1; }
    virtual int SetCruiseInterrupt() { return 1; }
    virtual int MoveTrack(int /*directionBits*/, int /*xSteps*/, int /*ySteps*/) { return 0; }
    // 1 busy, 0 idle.
    virtual int GetPtzStatus() { return 0; }
    virtual int Unused2() { return 1; }

    // The device box's names of the same operations.
    int SetCruise(int on, int value) { return SetAutoCruise(on, value); }
    int GetLensLevelFieldAngle() { return GetLensLevelAngle(); }
    int GetLensVerticalFieldAngle() { return GetLensVerticalAngle(); }
    int GetPanoOnceDefaultAngle() { return GetPanoOnceAngle(); }
};

}  // namespace Device

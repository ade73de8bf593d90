#include "device/ptz/PtzMovePlan.h"

#include <cmath>

#include "device/ptz/PtzGeometry.h"

namespace Device {
namespace Internal {

namespace {
// Amounts this close to 0 ask for no move on that axis.
constexpr float kPtzMoveDeadZone = 1e-6f;

int PtzAxisBits(float amount, int upBit, int downBit) {
    if (amount > kPtzMoveDeadZone) return upBit;
    if (amount < -kPtzMoveDeadZone) return downBit;
    return 0;  // NaN lands here too
}
}  // namespace

bool PlanPtzRelativeMove(float x, float y, int hRange, int vRange, bool rotated, PtzMove* out) {
    PtzMove m;
    if (!PtzRelativeSteps(x, hRange, &m.x) || !PtzRelativeSteps(y, vRange, &m.y)) return false;
    m.bits = PtzAxisBits(x, kPtzDirXUp, kPtzDirXDown) | PtzAxisBits(y, kPtzDirYUp, kPtzDirYDown);
    if (rotated) {
        m.x = -m.x;
        m.y = -m.y;
    }
    *out = m;
    return true;
}

bool PlanPtzContinuousMove(float x, float y, int hRange, int vRange, bool rotated, PtzMove* out) {
    if (hRange <= 0 || vRange <= 0) return false;
    PtzMove m;
    int xb = PtzAxisBits(x, kPtzDirXUp, kPtzDirXDown);
    int yb = PtzAxisBits(y, kPtzDirYUp, kPtzDirYDown);
    m.x = xb == kPtzDirXUp ? hRange : (xb == kPtzDirXDown ? -hRange : 0);
    m.y = yb == kPtzDirYUp ? vRange : (yb == kPtzDirYDown ? -vRange : 0);
    m.bits = xb | yb;
    if (rotated) {
        m.x = -m.x;
        m.y = -m.y;
    }
    *out = m;
    return true;
}

int PtzEndOfTravelCode(int bits, int x, int y, const PtzLimits& limits) {
    if ((bits & (kPtzDirXDown | kPtzDirXUp)) && (x == limits.maxH || x == limits.minH))
        return (bits & kPtzDirXUp) ? 3 : 2;
    if ((bits & (kPtzDirYUp | kPtzDirYDown)) && (y == limits.maxV || y == limits.minV))
        return (bits & kPtzDirYUp) ? 0 : 1;
    return -1;
}

}  // namespace Internal
}  // namespace Device

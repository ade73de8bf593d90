// How a normalised move request becomes motor direction bits and steps,
// and which end of travel a continuous move has reached. Direction bits:
// 1 = x decreasing, 2 = x increasing, 4 = y increasing, 8 = y decreasing.
#pragma once

namespace Device {
namespace Internal {

constexpr int kPtzDirXDown = 1;
constexpr int kPtzDirXUp = 2;
constexpr int kPtzDirYUp = 4;
constexpr int kPtzDirYDown = 8;

struct PtzMove {
    int bits = 0;
    int x = 0;  // steps (relative) or target (continuous); negated on a turned picture
    int y = 0;
};

// Relative move by amounts (clamped to [-2, 2], NaN counts as 0): steps =
// |amount| x range x 0.5. False for a range of 0 or less.
bool PlanPtzRelativeMove(float x, float y, int hRange, int vRange, bool rotated, PtzMove* out);

// Continuous move towards the end of travel in the amounts' directions:
// targets +-range. False for a range of 0 or less.
bool PlanPtzContinuousMove(float x, float y, int hRange, int vRange, bool rotated, PtzMove* out);

struct PtzLimits {
    int minH, maxH, minV, maxV;
};

// The code the client hears when a continuous move with these bits stands
// at (x, y): 3 x increasing, 2 x decreasing, 0 y increasing, 1 y
// decreasing; the horizontal axis is judged first. -1 while not at an end.
int PtzEndOfTravelCode(int bits, int x, int y, const PtzLimits& limits);

}  // namespace Internal
}  // namespace Device

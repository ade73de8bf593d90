// Step arithmetic of the pan-tilt head: normalised positions in [-1, 1]
// per axis against motor steps in [0, range]. Inputs come from the cloud
// and from "ptz.cfg", so out-of-range values are clamped and NaN never
// reaches a float-to-integer conversion.
#pragma once

namespace Device {
namespace Internal {

// Steps of an absolute target: (normalised + 1) x range x 0.5, truncated,
// with normalised clamped to [-1, 1]. False (steps untouched) for a NaN or
// a range of 0 or less (no calibration yet, or broken motor settings).
bool PtzAbsoluteSteps(float normalised, int range, int* steps);

// Step count of a relative or continuous amount: |amount| x range x 0.5,
// with amount clamped to [-2, 2] and a NaN counted as 0. False for a range
// of 0 or less.
bool PtzRelativeSteps(float amount, int range, int* steps);

// Normalised value of a step position: steps x 2 / range - 1. False for a
// range of 0 or less.
bool PtzNormalise(int steps, int range, float* normalised);

// The amount clamped to [lo, hi]; a NaN stays NaN.
float PtzClamp(float value, float lo, float hi);

}  // namespace Internal
}  // namespace Device

#include "device/ptz/PtzGeometry.h"

#include <cmath>

namespace Device {
namespace Internal {

float PtzClamp(float value, float lo, float hi) {
    if (std::isnan(value)) return value;
    return value < lo ? lo : (value > hi ? hi : value);
}

bool PtzAbsoluteSteps(float normalised, int range, int* steps) {
    if (range <= 0 || std::isnan(normalised)) return false;
    float x = PtzClamp(normalised, -1.0f, 1.0f);
    // Double keeps (1 + 1) x range x 0.5 exact for every int range.
    *steps = static_cast<int>((static_cast<double>(x) + 1.0) * range * 0.5);
    return true;
}

bool PtzRelativeSteps(float amount, int range, int* steps) {
    if (range <= 0) return false;
    float a = std::isnan(amount) ? 0.0f : PtzClamp(amount, -2.0f, 2.0f);
    *steps = static_cast<int>(std::fabs(static_cast<double>(a)) * range * 0.5);
    return true;
}

bool PtzNormalise(int steps, int range, float* normalised) {
    if (range <= 0) return false;
    *normalised = static_cast<float>(static_cast<double>(steps) * 2.0 / range - 1.0);
    return true;
}

}  // namespace Internal
}  // namespace Device

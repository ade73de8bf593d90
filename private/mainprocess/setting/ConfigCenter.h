// The configuration centre: the device profile the cloud keeps for the
// device replaces the local one, then the service's view of the device's
// supported items and description is brought up to date.
#pragma once

#include <functional>

struct CloudSessionFace;

// Loads it, the profile read and the support saved through `cloud`: 1 on
// success, 0 on failure (the local profile and its support attributes stay
// as they were). Once the cloud's profile is taken, `recoverOffStatus` (the
// firmware update's, when set) brings back a camera the profile left off.
int config_center_load_profile(const CloudSessionFace& cloud, const std::function<int()>& recoverOffStatus);

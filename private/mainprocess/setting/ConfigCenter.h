// The configuration centre: the device profile the cloud keeps for the
// device replaces the local one, then the service's view of the device's
// supported items and description is brought up to date.
#pragma once

// Loads it: 1 on success, 0 on failure (the local profile and its support
// attributes stay as they were).
int config_center_load_profile();
// What the core's state machine calls: the same.
int ConfigCenterLoadSupportProfile();

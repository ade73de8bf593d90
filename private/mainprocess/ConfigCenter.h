// The configuration centre: the support profile the cloud keeps for the
// device.
#pragma once

// Loads it: non-zero on success, 0 on failure.
int ConfigCenterLoadSupportProfile();

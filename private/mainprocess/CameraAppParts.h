// The operations of the application table that decide themselves: the
// core's start and stop. The event entry (event/EventEntry.h) and the SD-card
// recording control (sdcard/sdcard_control.h) are handed the product's
// links by the table (CameraApp.cpp).
#pragma once

#include <cstdint>

#include "sdk/api/cc_api.h"
#include "bases/common/media_frame.h"

// Start and stop of the core (with the state machine).
int CameraAppCameraStart();
int CameraAppCameraStop();

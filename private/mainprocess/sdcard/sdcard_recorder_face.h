// The recorder's real face over its flat functions: what the product's Core
// hands its modules (Core::ProductLinks).
#pragma once

#include "private/mainprocess/cloud/CardRecorderFace.h"
#include "private/mainprocess/sdcard/sdcard_recorder.h"

// The recorder's own flat functions as a face.
SDCardRecorderFace SDCardRealRecorderFace();

// The recorder's face over a recorder: what the Core hands its modules over
// its own recorder, and what a test or a tool hands over one it made.
#pragma once

#include "private/mainprocess/cloud/CardRecorderFace.h"
#include "private/mainprocess/sdcard/sdcard_recorder.h"

// The recorder's functions on `recorder` as a face; it must not outlive the
// recorder. Over none (null) it answers as the functions do without one,
// and still frees the writers, readers and lists handed back to it.
SDCardRecorderFace SDCardRecorderFaceOf(CSDCardRecorder* recorder);

// The recorder's real face over its flat functions, and the process's face,
// which only the flat interface reaches (it hands it to the Core it makes):
// the living CSDCardRecorderReach's (a test's), else the real one.
#pragma once

#include "private/mainprocess/basics/FaceReach.h"
#include "private/mainprocess/cloud/CardRecorderFace.h"
#include "private/mainprocess/sdcard/sdcard_recorder.h"

// The recorder's own flat functions as a face.
SDCardRecorderFace SDCardRealRecorderFace();

// The face the core's modules reach the recorder through (see CFaceReach).
struct SDCardRecorderRealReach {
    static SDCardRecorderFace Face() { return SDCardRealRecorderFace(); }
    static const char* Name() { return "recorder reach"; }
};
using CSDCardRecorderReach = CFaceReach<SDCardRecorderFace, SDCardRecorderRealReach>;

// What the flat interface calls: CSDCardRecorderReach::Face().
inline const SDCardRecorderFace& SDCardRecorder() { return CSDCardRecorderReach::Face(); }

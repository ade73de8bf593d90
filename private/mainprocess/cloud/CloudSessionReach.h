// The process's cloud session face, which only the flat interface reaches
// (it hands it to the Core it makes; the Core's modules are handed the
// Core's): the living CCloudSessionReach's (a test's), else the library's
// own (see CFaceReach).
#pragma once

#include "private/mainprocess/basics/FaceReach.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"

struct CloudSessionRealReach {
    static CloudSessionFace Face() { return CloudSessionRealFace(); }
    static const char* Name() { return "cloud session reach"; }
};
using CCloudSessionReach = CFaceReach<CloudSessionFace, CloudSessionRealReach>;

// What the flat interface calls: CCloudSessionReach::Face().
inline const CloudSessionFace& CloudSession() { return CCloudSessionReach::Face(); }

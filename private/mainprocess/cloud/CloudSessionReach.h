// The cloud session face the core's modules reach by CloudSession() while
// they do not yet receive it as a link: the living CCloudSessionReach's (a
// test's), else the library's own (see CFaceReach).
#pragma once

#include "private/mainprocess/basics/FaceReach.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"

struct CloudSessionRealReach {
    static CloudSessionFace Face() { return CloudSessionRealFace(); }
    static const char* Name() { return "cloud session reach"; }
};
using CCloudSessionReach = CFaceReach<CloudSessionFace, CloudSessionRealReach>;

// What the core calls: CCloudSessionReach::Face().
inline const CloudSessionFace& CloudSession() { return CCloudSessionReach::Face(); }

// A work-log line through the reach's face (see the face-taking one in
// cloud/CloudSessionFace.h).
int CloudSessionWriteWorkLog(int log, int level, const char* actionId, const char* word, const char* format, ...);

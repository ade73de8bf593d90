// A recording SD-card recorder: every function of the recorder's flat
// interface, each call recorded as one line ("SDCardGetSectionList
// 1000 2000 50"), with a scripted status and scripted timeline sections.
// Linking it in place of the recorder's stand-in makes the core talk to it.
#pragma once

#include <string>
#include <vector>

#include "private/mainprocess/sdcard/sdcard_recorder.h"

namespace TestSupport {

struct SdRecorderDouble {
    // The calls so far, oldest first.
    static std::vector<std::string> Calls();
    static void Reset();
    // SDCardGetStatus answers this (default 1, stopped); the section list
    // is given only while it is 3.
    static void SetStatus(int status);
    static void SetSections(const std::vector<SDCardSectionInfo>& sections);
    // Section lists handed out and not yet freed.
    static int OpenSectionLists();
    // SDCardStartRead answers this handle (default null); SDCardReadData
    // hands out these frames in order, then answers -1.
    static void SetReadHandle(SDCardReadHandle* handle);
    static void SetReadFrames(const std::vector<SDCardReadFrame>& frames);
};

}  // namespace TestSupport

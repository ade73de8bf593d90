// A recording SD-card recorder: every function of the recorder's flat
// interface, each call recorded as one line ("SDCardGetSectionList
// 1000 2000 50"), with a scripted status and scripted timeline sections.
// Linking it in place of the recorder's stand-in makes the core talk to it.
#pragma once

#include <cstdint>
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
    // Recording: SDCardGetRecordMode answers the mode (default 3),
    // GetEventStatus the event status (default 0), SDCardGetFreeSize the
    // size (default 0), SDCardWriteData the result (default 0; "-1 after n"
    // with failAfter: n frames succeed, then -1 once). SDCardGetRecordFormat
    // answers the format of the last SDCardStart (default 2).
    static void SetRecordMode(int mode);
    static void SetEventStatus(int status);
    static void SetFreeSize(uint64_t size);
    static void FailWriteAfter(int frames);
    // Writers SDCardStartWriteData handed out (while the status is 3) and
    // not yet stopped (kept over Reset); frames written, as "writer seq"
    // lines, writers numbered from 1 after each Reset.
    static int OpenWriters();
    // The callbacks of the last SDCardSetCallbacks (null before).
    static void (*Thumbnail())(void*);
    static void (*DeletionNotifier())(int64_t);
    static std::vector<std::string> Frames();
};

}  // namespace TestSupport

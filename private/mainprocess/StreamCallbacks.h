// The host callbacks the bridge registers with the cloud library, and the
// records the library hands them. Results as the library expects: 1 handled
// and 0 unknown for notices, 0 unless said for queries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bases/common/media_frame.h"

// Notice 22: the online flag and the time of the last key frame sent.
struct StreamOnlineNotice {
    int32_t online;
    int64_t lastKeyMs;
};

// Room of the text answers of queries 52, 66 and 87.
constexpr size_t kStreamQueryTextSize = 512;

int SetConfigCb(int type, void* value);
int GetConfigCb(int type, void* out);
// Playback over the SD-card recorder: a read handle or null, the next frame
// (0, -1 at the end).
void* MediaOpen(int channel, int type, int64_t startMs, int64_t endMs);
int MediaReadFrame(void* handle, MediaFrameHeader* frame);
// The card's recorded sections of a range (an SDCardSectionList in
// *result), and its release.
int CallbackTimeline(int channel, int64_t startMs, int64_t endMs, int pageSize, void* result);
void CallbackTimelineFree(void* result);
// The cloud library's timeline query: type 0 fills *list with the SD card's
// sections of the range and page (SDCardSectionList), type 2 frees a list
// given earlier; 0.
int timeline_callback(int type, int channel, int64_t startMs, int64_t endMs, int64_t pageSize,
                      void** list);
// An event snapshot (StreamSnapshot): 0 taken, 1 failed, 2 not supported;
// its release answers the product's result, -1 for none.
int EventSnapshot(int event, int flag, int64_t timeMs, void* picture);
int EventSnapshotRelease(void* picture);

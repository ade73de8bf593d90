// The core with a recorder that never started: the timeline and the lists
// answer empty, and every output is set.
#include <gtest/gtest.h>

#include "private/mainprocess/StreamCallbacks.h"
#include "private/mainprocess/sdcard/sdcard_recorder.h"

namespace {

TEST(DeviceCallbackStoppedRecorder, TimelineAndListsAreEmpty) {
    EXPECT_EQ(kSDCardStopped, SDCardGetStatus(nullptr));
    void* list = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(0, timeline_callback(0, 0, 1000, 2000, 10, &list));
    EXPECT_EQ(nullptr, list);
    EXPECT_EQ(0, timeline_callback(2, 0, 0, 0, 0, &list));
    EXPECT_EQ(nullptr, SDCardStartWriteData(nullptr));
    EXPECT_EQ(nullptr, SDCardStartRead(nullptr, 0, 0));
    EXPECT_EQ(-1, SDCardReadData(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(-1, SDCardWriteSyncEvent(nullptr, nullptr));
    SDCardEventInfo* events = reinterpret_cast<SDCardEventInfo*>(0x1);
    int count = 4;
    SDCardGetEventList(nullptr, &events, &count);
    EXPECT_EQ(nullptr, events);
    EXPECT_EQ(0, count);
}

}  // namespace

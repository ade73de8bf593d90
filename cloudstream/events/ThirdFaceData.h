// The queue of partner face results (a background picture and the face
// crops with their boxes and attribute texts) between the camera core and
// the event reporter's thread, at most 30 records, the oldest dropped.
//
// Results: 0, or the named negative codes below.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

struct ThirdFacePicture {
    const uint8_t* data;
    int32_t size;
    uint32_t value;  // carried unchanged
    int32_t width;
    int32_t height;
};

struct ThirdFace {
    const uint8_t* data;
    int32_t size;
    uint32_t value;  // carried unchanged
    int32_t width;
    int32_t height;
    int32_t pos[4];
    const char* attribute;  // JSON text or null
};

struct ThirdFaceInfo {
    const ThirdFacePicture* background;  // may be null
    int32_t faceCount;
    const ThirdFace* faces;  // may be null
    int8_t perFacePackets;   // read by the relay face queue only
};

// Owned copies of the input.
struct ThirdFaceCopy {
    std::vector<uint8_t> data;
    uint32_t value = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t pos[4] = {0, 0, 0, 0};
    std::string attribute;  // empty: none
};

struct ThirdFaceRecord {
    int64_t time = 0;
    bool hasBackground = false;
    ThirdFaceCopy background;
    std::vector<ThirdFaceCopy> faces;
};

class ThirdFaceData {
   public:
    enum { kMaxRecords = 30, kDefaultMaxSends = 10 };
    enum { kErrNoInput = -5988, kErrNoMemory = -5991 };

    // Time 0 or negative: stamped with the wall clock (ms).
    int OnThirdFaceEvent(const ThirdFaceInfo* info, int64_t timeMs);
    // 0 with the oldest record; -1 when empty.
    int PopFront(ThirdFaceRecord* out);
    static void FreeRecord(ThirdFaceRecord* record);
    void Clear();
    bool IsEmpty();
    bool IsEnabled();
    void SetMaxDataNum(int count);
    int GetMaxDataNum();

   private:
    std::mutex mutex_;
    std::deque<ThirdFaceRecord> records_;
    bool enabled_ = true;
    int maxSends_ = kDefaultMaxSends;
};

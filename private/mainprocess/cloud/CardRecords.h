// The records the SD-card recorder hands out and takes in: its status
// codes, the event, section, key-frame, thumbnail and frame records of the
// reading side and the opaque read and write handles. The recorder
// (sdcard/sdcard_recorder.h) and the face its users reach it by
// (CardRecorderFace.h) share them.
#pragma once

#include <cstdint>

// Recorder status.
constexpr int kSDCardStopped = 1;
constexpr int kSDCardFailed = 2;
constexpr int kSDCardRunning = 3;

struct SDCardRecordParams {
    int32_t mp4Dur;            // seconds per MP4 file
    int32_t rawDur;            // seconds per raw file
    int32_t leftSizeToDelete;  // MB of free space below which old data goes
    int32_t deleteCount;       // files removed per folder pass
};

struct SDCardExceptionCounts {
    int32_t createFailures;
    int32_t readFailures;
    int32_t writeFailures;
};

struct SDCardSyncEventInfo {
    int64_t start;
    int64_t end;
    int32_t eventType;
    const uint8_t* jpeg;
    int32_t jpegLength;
};

struct SDCardEventInfo {
    int64_t start;
    int64_t end;
    int32_t eventType;
};

struct SDCardEventList {
    int32_t count;
    uint8_t hasMore;
    SDCardEventInfo* events;  // malloc, `count` entries
};

struct SDCardSectionInfo {
    int64_t start;
    int64_t end;
    int64_t reserved;
};

struct SDCardSectionList {
    uint32_t count;
    uint8_t hasMore;
    SDCardSectionInfo* sections;  // new[] for the whole page
};

// The key frames of the raw files in a time range ("old device" GOP list).
struct SDCardGopInfo {
    int64_t utcMs;  // of the key frame
    int32_t offset;  // of its block in the raw file
    int32_t size;  // bytes up to the next key frame
};
struct SDCardGopFile {
    char* path;  // the raw file (cg allocator)
    int64_t start;
    int64_t end;
    int32_t gopCount;
    SDCardGopInfo* gops;  // up to 30 (cg allocator)
};
struct SDCardGopList {
    int32_t fileCount;
    SDCardGopFile* files;  // up to 20 (cg allocator)
};

struct SDCardThumbData {
    uint8_t* data;  // malloc
    int32_t length;
};

struct SDCardReadFrame {
    int16_t channel;
    int16_t stream;
    uint32_t length;
    int64_t utcMs;
    uint32_t pts;
    uint32_t sequence;
    uint8_t mediaType;
    uint8_t codec;
    uint8_t frameType;
    uint32_t keyInfo;
    const uint8_t* data;  // valid until the next read
    uint8_t scrambled;
};

struct SDCardReadHandle;
// A writer of the current record format (raw files or MP4), opaque here.
using SDCardWriterHandle = void;

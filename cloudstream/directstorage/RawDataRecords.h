// Text records of closed raw-data files: the file description the raw-data
// saver gives (RawFileInfo) and the result of an object-storage upload
// (RawUploadResult). Fixed-width character fields, zero-filled and
// NUL-terminated; the relay builders send them as property values.
#pragma once

struct RawFileInfo {
    char span[16];
    char begintime[16];
    char endtime[16];
    char size[16];
    char res[32];  // width "x" height
    char filetype[16];
    char path[260];  // never sent
    char gopnum[16];
    char staticgopnum[16];
};

struct RawUploadResult {
    char dvrDays[16];
    char cost[16];        // upload duration in ms
    char objectKey[260];  // sent as the storage index's "idx"
    char rawdatapath[260];
    char encodeType[16];
    char key[260];  // scramble key, empty when off
};

#include <cstddef>
#include <cstdint>

// A raw-data file: 16-byte record headers, each followed by its payload.
// It opens with an index record whose 1024-byte block (rewritten at close)
// lists where every key frame's records begin. Little-endian throughout.
enum RawDataRecordKind {
    RAW_RECORD_AUDIO = 1,
    RAW_RECORD_VIDEO = 2,
    RAW_RECORD_AUDIO_CONFIG = 3,
    RAW_RECORD_VIDEO_CONFIG = 4,
    RAW_RECORD_INDEX = 5,
};

enum {
    kRawSyncFrame = 0,
    kRawSyncKey = 1,
    kRawSyncStatic = 3,
    kRawFrameSpan = 33,
    kRawHeaderBytes = 16,
    kRawIndexBlockBytes = 1024,
    kRawIndexEntriesMax = 126,
    kRawFileHeadBytes = kRawHeaderBytes + kRawIndexBlockBytes,
};

struct RawDataRecordHeader {
    uint8_t kind;
    uint8_t sync;
    uint16_t span;
    uint32_t length;
    uint32_t time;  // ms after the file's base time
    uint32_t seq;
};
static_assert(sizeof(RawDataRecordHeader) == kRawHeaderBytes, "record header is 16 bytes");

// The header's bytes as the file holds them, and back.
void RawHeaderEncode(const RawDataRecordHeader& header, uint8_t out[kRawHeaderBytes]);
RawDataRecordHeader RawHeaderDecode(const uint8_t in[kRawHeaderBytes]);

// The index block: size, span and count, then (offset, time) per key frame.
struct RawDataIndexBlock {
    uint32_t size;
    uint32_t span;
    uint32_t count;
    struct Entry {
        uint32_t offset;
        uint32_t time;
    } entries[kRawIndexEntriesMax];
    void Encode(uint8_t out[kRawIndexBlockBytes]) const;
};

// A closed file as the saver describes it to its uploaders.
struct RawFileRecord {
    uint32_t span;      // ms from the base time to the end
    int64_t begintime;  // UTC ms of the opening key frame (the file's name)
    int64_t endtime;
    int32_t size;
    int32_t width;
    int32_t height;
    char filetype[16];  // "H264", "H265" or "UNKNOWN"
    char path[260];
    int32_t gopnum;        // index entries
    int32_t staticgopnum;  // static flags that replaced a key frame
};

// The text form, each field cut to its width and NUL-terminated.
void RawFileInfoFromRecord(const RawFileRecord& record, RawFileInfo* out);

// Codes of those callbacks and the records they carry. Saver: a file was
// closed (RawFileRecord), whether to write a GOP (RawGopQuery), a start time
// (RawGopQuery), a file failed to open or a write came up short (none).
// Relay uploader: a file (RawFileInfo) sent or failed. Direct uploader: a
// file (RawUploadResult) uploaded or failed, and the two storage checks.
enum RawDataCode {
    kRawSaveFileReady = 1,
    kRawSaveAskGop = 2,
    kRawSaveAskStart = 3,
    kRawSaveWriteFailed = 4,
    kRawUploadDone = 101,
    kRawUploadFailed = 102,
    kRawUploadCheckSecond = 103,
    kRawUploadCheckFirst = 104,
    kRawRelaySent = 201,
    kRawRelayFailed = 202,
    kRawImageFirst = 301,
};

// The saver's question about a GOP (kRawSaveAskGop) or a start time
// (kRawSaveAskStart): the session writes the answer into it.
struct RawGopQuery {
    int64_t gopTime;    // wall ms of the GOP's key frame
    int64_t startTime;  // out: the recording's start
    int write;          // out: 1 write the GOP
};

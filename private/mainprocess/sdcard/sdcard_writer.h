// One raw recording on the card: cuts the frame stream into raw record files
// of about the file duration, each opened on a video key frame, writes the
// index line of every key frame, keeps the timeline section list, compacts
// the section and sync lists, stores repeated key frames of a static scene
// as tag blocks and scrambles payloads when the product asks for it.
//
// Only what reached the card counts: a file is named finished once its data
// is synced; a failed write, flush or close cuts it back to the groups of
// pictures that reached the card, or leaves it ".tmp" for the recovery when
// even that fails. A section of the timeline ends at the last frame that
// reached the card; a failed write or a backward step of the clock starts a
// new one with the next file, a pause in the frames (the clock stepped
// forward too) one with the next key frame, even when a sound frame or a
// picture inside a group showed the pause first.
//
// WriteData runs on the frame queue's thread and StopWrite on the core's;
// one mutex serialises them. Results: 1 success (also a frame dropped by
// rule), 0 failure.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "private/mainprocess/sdcard/sdcard_format.h"
#include "src/cg/unix/cg_file.h"

class SDCardManager;

// What the cloud stream library says of a key frame of a static scene.
struct SDCardStaticAnswer {
    uint32_t videoWriteType;  // 0 store, 1 tag after the key frame, 2 tag instead of it
    uint32_t tagSpan;
};
// 0 with the answer filled, anything else: not static.
using SDCardStaticCheck = std::function<int(int channel, int64_t utcMs, int isNew, SDCardStaticAnswer* out)>;

// A list is compacted at most once in this long.
constexpr int64_t kSDCardCompactEveryMs = 18000000;
// A pause in the frames longer than this starts a new section.
constexpr int64_t kSDCardSectionGapMs = 10000;
// A section longer than this is continued by a new one at the next file.
constexpr int64_t kSDCardSectionMaxMs = 1800000;
// More invalid records than this at the head of a list are dropped.
constexpr int kSDCardCompactAfter = 10;

// Named points inside a write, for tests and benchmarks: a crash test stops
// the writer at one to kill the process there, a benchmark times the
// key-frame flush. The points:
//   "key flush"        before the flush of the open file at a key frame
//   "index line"       the key frame's index line synced, its block not written
//   "block prefix"     a block's length and header written, its payload not
//   "scrambled piece"  a scrambled piece written, more of the payload to come
//   "rotation"         the finished file closed and renamed, the next not made
//   "section append"   a new section record written, not yet flushed
//   "compaction"       the compacted list synced, not yet renamed over the old
// The hook, given at construction, runs on the writing thread with the
// writer's lock held; the product's writer has none.
using SDCardWriterPointHook = void (*)(const char* point);

class SDCardWriter {
public:
    // `check` decides static scenes; without one every key frame is stored
    // whole. `point` is told of each named point a write passes.
    explicit SDCardWriter(SDCardManager& manager, SDCardStaticCheck check = nullptr,
                          SDCardWriterPointHook point = nullptr);
    virtual ~SDCardWriter();
    SDCardWriter(const SDCardWriter&) = delete;
    SDCardWriter& operator=(const SDCardWriter&) = delete;

    int StartWrite();
    // Seconds per file, 60 at least.
    void SetDuration(int seconds);
    // The header as the interface built it (scrambled still 0).
    int WriteData(const SDCardFrameHeader& header, const uint8_t* payload, int channel);
    int StopWrite();

    bool WriteErrorSeen() const { return m_writeError; }

private:
    void Point(const char* name) const {
        if (m_point) m_point(name);
    }
    bool CreateRecord(int64_t t);
    // Syncs and closes the open file and names it finished; a flush, sync or
    // close that fails cuts it back as a failed write does.
    void CloseRecord();
    bool CheckCreateFolder(int64_t t);
    // Ends the open section at its last frame on the card and appends a new
    // one starting at `start`.
    void StartSection(int64_t start);
    bool AddTimelineSection(int64_t start);
    bool UpdateLastSectionEndtime(int64_t end);
    void CheckRemoveInvalidSections(int64_t* lastTime, const std::string& path);
    int WriteStaticTag(const SDCardFrameHeader& keyHeader);
    bool WriteBytes(const void* data, size_t length);
    // The groups of pictures before a key frame reach the kernel.
    bool FlushGroups();
    int WriteFailed(const char* message, int length);
    // A block at t written with `result`: a written frame extends the section.
    int Written(int64_t t, int result);
    void BreakRecord();
    void CutBack();

    SDCardManager& m_manager;
    SDCardStaticCheck m_staticCheck;
    const SDCardWriterPointHook m_point;
    std::mutex m_mutex;

    cg_file* m_raw = nullptr;
    cg_file* m_index = nullptr;
    std::string m_rawPath;  // ends in ".tmp"
    std::string m_folder;
    std::string m_sectionPath;
    std::string m_syncPath;

    uint32_t m_offset = 0;
    // Whole groups of pictures known to be in the kernel: raw and index
    // lengths at the last key frame's successful flush, and the section's
    // last frame among them.
    uint32_t m_goodOffset = 0;
    int64_t m_goodIndex = 0;
    int64_t m_goodSection = 0;
    int64_t m_goodSectionLast = 0;
    int64_t m_fileStart = 0;
    int64_t m_lastFrame = 0;
    // The newest video frame: video comes in order, so an older key frame
    // means the clock stepped back.
    int64_t m_lastVideo = 0;
    bool m_started = false;
    int m_duration = 60;
    // The section this recording extends (its start, 0: none) and the
    // newest frame of it written to the open file (0: none yet).
    int64_t m_section = 0;
    int64_t m_sectionLast = 0;
    // The newest end stamped in the list for the section.
    int64_t m_sectionEnd = 0;
    // A pause was seen on a frame inside a group of pictures: the section
    // takes no frame after it, and the next key frame starts a new one.
    bool m_sectionPaused = false;
    int64_t m_lastSectionCompact = 0;
    int64_t m_lastSyncCompact = 0;
    bool m_writeError = false;

    bool m_staticMode = false;
    SDCardStaticAnswer m_static{};
    bool m_new = true;
    uint32_t m_tagSequence = 0;
    uint32_t m_lastKeyOffset = 0;

    std::vector<uint8_t> m_work;  // scrambling pieces, made by StartWrite
    std::vector<char> m_fileBuffer;  // the raw file's stream buffer, made with the first file
};

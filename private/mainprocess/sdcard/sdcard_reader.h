// Reads raw recordings back: finds the file covering a time, starts at the
// nearest earlier key frame through the index, returns frame after frame
// across files and hour folders, expands static tags into their key frames,
// restores scrambled payloads and reads both file versions.
//
// Card contents are outside input: a block that would not fit the frame
// buffer, a short codec block or a tag pointing at no key frame ends the
// read as a read failure; nothing is written past the buffer.
// Results: 1 success, 0 failure or the end of the recordings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "private/mainprocess/sdcard/sdcard_format.h"
#include "private/mainprocess/sdcard/sdcard_recorder.h"
#include "src/cg/unix/cg_file.h"

class SDCardManager;

class SDCardReader {
public:
    explicit SDCardReader(SDCardManager& manager);
    virtual ~SDCardReader();
    SDCardReader(const SDCardReader&) = delete;
    SDCardReader& operator=(const SDCardReader&) = delete;

    int StartRead(int64_t startMs);
    int ReadData(SDCardReadFrame* out);
    // Clears the reading state, frees the frame buffer and closes the file.
    void Reset();

    // Timeline sections overlapping [start, end], newest first, at most a
    // page (0: 1000); the record and its new[] array in *out. 1, or 0 when
    // the section list cannot be read (*out untouched).
    int GetSectionList(int pageSize, int64_t start, int64_t end, SDCardSectionList** out);
    // The start of the first valid section (0 without a list).
    int64_t GetEarliestRawfileTime();
    // The key frames of the raw files in [start, end]: at most a page (up
    // to 20) of files, 30 GOPs each. Non-zero when any file was read.
    int GetGopMateList(int pageSize, int64_t start, int64_t end, SDCardGopList* out);

    // The hour folder holding recordings of t, or "".
    std::string GetFolderPathByStartTime(int64_t t);
    // The raw file covering t: its path and start; false when none.
    bool GetFilePathByStarttime(int64_t t, std::string* path, int64_t* start);
    // Closed raw files of a folder by start time, ascending.
    bool GetFileNameList(const std::string& folder, std::vector<int64_t>* starts);

private:
    bool CollectGops(const std::string& folder, int64_t start, int64_t end, int page, SDCardGopList* out);
    bool CheckIsRightFolder(const std::string& folder, int64_t t);
    bool KeyFrameAtOrBefore(const std::string& rawPath, int64_t t, int64_t* utc, uint32_t* offset);
    bool OpenRaw(const std::string& path, uint32_t offset);
    void CloseRaw();
    // One frame block into the buffer (version 1 blocks turned into version
    // 2 headers); *end set at the end of the file.
    bool GetNextDataBlock(SDCardFrameHeader* header, bool* end);
    bool ReadBlockAt(uint32_t offset, size_t room, SDCardFrameHeader* header, uint8_t* into);
    // Up to n bytes of the open file at offset (fewer at its end): what the
    // look-ahead holds is copied from it, the rest is read in one call
    // together with the next look-ahead, straight into `into`.
    size_t ReadUpTo(uint64_t offset, void* into, size_t n);
    // Exactly n bytes at offset; false when the file holds fewer.
    bool ReadAt(uint64_t offset, void* into, size_t n);
    bool GetNextFilePath(std::string* next);
    int HandleKeyDataForTag(SDCardReadFrame* out);
    bool ReadFailed();

    SDCardManager& m_manager;
    cg_file* m_file = nullptr;
    std::string m_path;
    uint32_t m_size = 0;
    uint32_t m_offset = 0;
    int m_version = 2;
    uint8_t m_v1Video = 0;
    uint8_t m_v1Audio = 0;
    int64_t m_startKeyUtc = 0;
    uint32_t m_ptsBase = 0;
    int64_t m_utcOffset = 0;
    bool m_firstOfFile = false;
    bool m_haveLast = false;  // m_lastUtc and m_lastPts hold the last block read
    int64_t m_lastUtc = 0;
    uint32_t m_lastPts = 0;
    bool m_needKey = false;
    std::vector<uint8_t> m_buffer;  // the camera core's maximum frame length
    // The bytes of the open file behind the last payload read: the next
    // block's prefix and the small audio blocks after it.
    std::vector<uint8_t> m_ahead;
    uint64_t m_aheadAt = 0;
    size_t m_aheadLength = 0;
};

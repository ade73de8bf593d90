// The MP4 recording manager: records the frame stream of one recording as
// MP4 files below the MP4 root, one file per mp4Dur seconds (of the
// monotonic clock, so a clock set back never holds a file open),
// each opened on a video key frame in the folder of its local day and hour
// and named after its minute ("07.mp4", "07_1.mp4" for a second file of
// that minute), with ".tmp" until it is closed. While a file is open it is
// registered with the MP4 folders, so the removal pass leaves it alone; at
// every key frame (at most once a second) the samples written so far are
// made durable with a movie box, so a crash loses at most one GOP. A file
// whose closing fails keeps its ".tmp" name for the recovery; one whose
// opening fails is removed.
//
// Results: 1 success, 0 failure (the packer's negative codes from the
// opening steps). One lock (m_mutex) guards everything; the frame queue's
// thread writes, the camera core's thread destroys.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "mp4/Mp4Nal.h"
#include "mp4/Mp4Packer.h"
#include "private/mainprocess/cloud/CardRecords.h"

class CMp4Folders;
class CSDCardRecorder;

namespace Mp4 {
class CCacheBuffer;
class CSampleIndex;
}  // namespace Mp4

struct Mp4MuxVideoParam {
    int32_t valid;       // > 0
    uint32_t codecWord;  // SDCardCodecTagWord of the frame's codec id
    int32_t width;
    int32_t height;
};

struct Mp4MuxAudioParam {
    int32_t valid;
    uint32_t codecWord;
    int32_t channels;
    int32_t sampleRate;
    int32_t bitsPerSample;
};

// What a manager is given beside its frames.
struct Mp4MuxLinks {
    // The MP4 folders the open file is registered with (the card manager's;
    // the recorder hands its own in). Null: no file is registered.
    std::shared_ptr<CMp4Folders> folders;
    // The MP4 root (device path); empty: the folders' root.
    std::string root;
    // Called at the writer's crash points ("checkpoint header", "sample",
    // "close") with the file's device path; tests stop a process there.
    std::function<void(const char* point, const std::string& path)> point;
    // Interleaving caches (not owned); drained into the file before it is
    // closed. Null: samples reach the file as they arrive.
    Mp4::CCacheBuffer* videoCache = nullptr;
    Mp4::CSampleIndex* videoIndex = nullptr;
    Mp4::CCacheBuffer* audioCache = nullptr;
    Mp4::CSampleIndex* audioIndex = nullptr;
    // Durable movie boxes at key frames.
    bool checkpoints = true;
};

class Mp4MuxManager {
public:
    explicit Mp4MuxManager(Mp4MuxLinks links = {});
    virtual ~Mp4MuxManager();
    Mp4MuxManager(const Mp4MuxManager&) = delete;
    Mp4MuxManager& operator=(const Mp4MuxManager&) = delete;

    // 1 when the clock is synchronised, else 0.
    int StartWrite();
    int StopWrite();
    void SetDuration(int32_t mp4Dur);

    int SetVideoParam(const Mp4MuxVideoParam* p);
    int SetAudioParam(const Mp4MuxAudioParam* p);
    // pts and endPts in ms (32-bit, wrapping); key marks a key frame.
    int WriteVideo(const uint8_t* data, int length, uint32_t pts, uint32_t endPts, int key);
    int WriteAudio(const uint8_t* data, int length, uint32_t pts, uint32_t endPts);

    // Closes the current file and names it; the next key frame opens one.
    void CloseAll();

    bool HasAudio() const;
    bool HasVideo() const;
    // The device path of the open file ("" when none).
    std::string CurrentPath() const;

private:
    int Mp4MuxCheck(int key);
    int CreateRecord();
    bool CheckCreateFolder(int64_t nowMs);
    int Mp4MuxOpenPacker();
    void Mp4MuxClosePacker();
    void Mp4MuxDropFile();
    void Mp4MuxAbandonFile();
    void CloseAllLocked();
    void DrainCaches();
    int WriteVideoSampleLocked(const uint8_t* data, int length, int nonSync, int64_t start, int64_t end);
    int64_t SampleTime(uint32_t pts) const;
    void Point(const char* name);

    Mp4MuxLinks m_links;
    mutable std::mutex m_mutex;
    std::unique_ptr<Mp4::CMP4MFPacker> m_packer;
    int m_packerOpen = 0;
    uint32_t m_packerFlags = 2;
    int m_hasVideo = 0;
    int m_hasAudio = 0;
    int m_fileHasAudio = 0;  // the open file has a sound track
    Mp4::VideoParamRecord m_video;
    Mp4::AudioParamRecord m_audio;
    int m_videoMode = 0;  // 0 H.264, 1 H.265
    std::unique_ptr<Mp4::AnalyserContext> m_analyser;
    int64_t m_defaultDuration = 400000;
    uint32_t m_currentPts = 0;
    uint32_t m_referencePts = 0;
    int64_t m_openTimeMs = 0;
    int64_t m_openMonotonicMs = 0;
    int64_t m_lastCheckpointMs = 0;
    int m_started = 0;
    int32_t m_mp4Dur = 0;
    std::string m_filePath;
    std::string m_hourFolder;
};

// SDCardStartWriteData for record format 1 with the manager's collaborators
// given: a handle for SDCardWriteData and SDCardStopWriteData, or null
// (status not running, clock not synchronised).
SDCardWriterHandle* SDCardStartWriteMp4(CSDCardRecorder* recorder, Mp4MuxLinks links);

// An SD-card recorder for tests of the core's modules: Face() is a recorder
// face whose entries record each call as one line named after the
// recorder's function ("SDCardGetSectionList 1000 2000 50") and answer
// a scripted status, mode, free size and timeline. A test makes one and
// hands its face to the modules it drives, made before them and dropped
// after.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "private/mainprocess/sdcard/sdcard_recorder_face.h"

namespace TestSupport {

class CRecordingRecorder {
public:
    CRecordingRecorder() = default;
    CRecordingRecorder(const CRecordingRecorder&) = delete;
    CRecordingRecorder& operator=(const CRecordingRecorder&) = delete;

    // Entries over this object.
    SDCardRecorderFace Face();

    // The calls so far, oldest first.
    std::vector<std::string> Calls() const;
    // Back to the first state; writers still open stay counted.
    void Reset();
    // get_status answers this (default 1, stopped); the section list is
    // given only while it is 3.
    void SetStatus(int status);
    void SetSections(const std::vector<SDCardSectionInfo>& sections);
    // Section lists handed out and not yet freed.
    int OpenSectionLists() const;
    // start_read answers this handle (default null); read_data hands out
    // these frames in order, then answers -1.
    void SetReadHandle(SDCardReadHandle* handle);
    void SetReadFrames(const std::vector<SDCardReadFrame>& frames);
    // Recording: get_record_mode answers the mode (default 3),
    // get_event_status the event status (default 0), get_free_size the size
    // (default 0), write_data the result (default 0; "-1 after n" with
    // failAfter: n frames succeed, then -1 once, and the status becomes
    // statusAfter unless it is 0), get_key_writes the video
    // key frames written. get_record_format answers the format of the last
    // start (default 2).
    void SetRecordMode(int mode);
    void SetEventStatus(int status);
    void SetFreeSize(uint64_t size);
    void FailWriteAfter(int frames, int statusAfter = 0);
    // While held, write_data waits (a card that takes its time);
    // WaitingWrites counts the writes waiting.
    void HoldWrites(bool hold);
    int WaitingWrites() const;
    // Writers start_write_data handed out (while the status is 3) and not
    // yet stopped; frames written, as "writer seq" lines, writers numbered
    // from 1 after each Reset.
    int OpenWriters() const;
    std::vector<std::string> Frames() const;
    // The callbacks of the last set_callbacks (null before).
    void (*Thumbnail() const)(void*);
    void (*DeletionNotifier() const)(int64_t);

private:
    template <class... Args>
    void Record(const char* name, Args... args);

    mutable std::mutex m_mutex;
    mutable std::mutex m_holdMutex;
    std::condition_variable m_holdCond;
    bool m_holdWrites = false;
    int m_waitingWrites = 0;
    std::vector<std::string> m_calls;
    int m_status = kSDCardStopped;
    std::vector<SDCardSectionInfo> m_sections;
    int m_openLists = 0;
    SDCardReadHandle* m_readHandle = nullptr;
    std::vector<SDCardReadFrame> m_readFrames;
    size_t m_readNext = 0;
    int m_mode = 3;
    int m_eventStatus = 0;
    uint64_t m_freeSize = 0;
    int m_format = 2;
    int m_failAfter = -1;
    int m_statusAfterFailure = 0;
    int64_t m_keyWrites = 0;
    int m_writerIds = 0;
    int m_openWriters = 0;
    std::vector<std::string> m_frames;
    void (*m_thumbnail)(void*) = nullptr;
    void (*m_notifier)(int64_t) = nullptr;
};

}  // namespace TestSupport

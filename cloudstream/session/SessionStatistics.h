// The session's stream statistics: per medium three counter sets (the
// stream report's, the 15 s window's and the totals since the video
// configuration changed), the video frame interval estimate the intake
// stamps on frames, the timing watch of frame time stamps, the media the
// event thread found missing, and the online statistics behind the
// connection report; and the status report's text.
// Writers: the intake thread ("av_packet_process") for frames, the write
// thread for online changes. Reader: the event thread ("CHECK_EVENT").
// Lock order: m_lock and SessionOnlineStats::m_lock are leaves, never held
// together; a report reads and resets under one of them, so no report
// mixes two periods.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "cloudstream/include/brook_stream.h"

struct StreamRateCounters {
    int64_t bytes = 0;
    int64_t frames = 0;
};

// A closed 15 s window: the rates of the window and of the totals.
struct StreamWindowSummary {
    int span = 33;
    int64_t videoKbps = 0;
    int64_t videoKbpsTotal = 0;
    int64_t audioKbps = 0;
    int64_t audioKbpsTotal = 0;
    double videoFps = 0;
    double videoFpsTotal = 0;
    double audioFps = 0;
    double audioFpsTotal = 0;
};

class SessionStatistics {
   public:
    static constexpr int kDefaultSpan = 33;
    static constexpr int64_t kWindowMs = 15000;
    static constexpr int64_t kVideoGapMs = 800;

    // lastVideoMs: the time (monotonic ms, 0 none) of the last video frame
    // of the process, shared by every session.
    explicit SessionStatistics(std::atomic<int64_t>& lastVideoMs) : m_lastVideo(lastVideoMs) {}

    // A frame of bytes at nowMs (monotonic). True when it closed a window;
    // *summary then holds its rates and the new frame interval.
    bool AddFrame(bool video, int64_t bytes, int64_t nowMs, StreamWindowSummary* summary);
    // The video configuration changed: window and totals start now.
    void Restart(int64_t nowMs);
    // A frame too large to keep: the next window's estimate is void.
    void InvalidateSpan();
    // The stream report's counters, cleared.
    void TakeReportCounters(StreamRateCounters* video, StreamRateCounters* audio);

    // The event thread's media watch: a medium missing for the next status
    // report; Take clears the marks.
    void MarkMissing(bool video) { (video ? m_videoMissing : m_audioMissing) = 1; }
    void TakeMissing(bool* video, bool* audio);

    // kbit/s (integer, 1024 bits each) and frames per second over ms.
    static int64_t Kbps(int64_t bytes, int64_t ms) { return ms > 0 ? bytes * 8000 / ms / 1024 : 0; }
    static double Fps(int64_t frames, int64_t ms) { return ms > 0 ? frames * 1000.0 / ms : 0; }

   private:
    struct Medium {
        StreamRateCounters report;
        StreamRateCounters window;
        StreamRateCounters total;
    };
    std::mutex m_lock;
    Medium m_video;
    Medium m_audio;
    int64_t m_windowStart = 0;
    int64_t m_totalStart = 0;
    bool m_started = false;
    bool m_spanValid = true;
    std::atomic<int64_t>& m_lastVideo;
    std::atomic<uint8_t> m_videoMissing{0};
    std::atomic<uint8_t> m_audioMissing{0};
};

// The timing watch of one session's frames (the intake thread's alone).
class StreamTimingWatch {
   public:
    struct Finding {
        int code;
        StreamTimingReport record;
    };
    // A frame's findings, in report order: 2 (a key frame's wall time more
    // than 10 s off now), 4 (a step above 200 ms, backwards too), 3 (a step
    // backwards), 5 (audio other than G.711).
    std::vector<Finding> Check(const MediaFrameHeader& frame, int64_t nowWallMs);

   private:
    bool m_seen[2] = {false, false};
    uint32_t m_last[2] = {0, 0};
};

// The online statistics the write thread keeps and the connection report
// reads.
class SessionOnlineStats {
   public:
    static constexpr int64_t kLongOfflineMs = 600000;
    static constexpr int kMaxTransitions = 4;

    // Logged in at nowWallMs: a reconnection after more than 600 s offline
    // is latched for the next report.
    void NoteOnline(int64_t nowWallMs);
    void NoteOffline(int64_t nowWallMs);
    // The connection report's findings (codes 13 and 14 with the record as
    // it stood), its counters reset.
    std::vector<std::pair<int, StreamOnlineReport>> TakeReport(int64_t nowWallMs);
    StreamOnlineReport Snapshot();

   private:
    std::mutex m_lock;
    StreamOnlineReport m_stats{};
};

// The status report's items, in the report's order.
struct StreamStatusItems {
    int channel = 0;
    bool videoMissing = false;
    bool audioMissing = false;
    int largeFrames = 0;
    int unsync = 0;
    int mute = 0;
    int longEvents = 0;
    int sdCreateFail = 0;
    int sdReadFail = 0;
    int sdWriteFail = 0;

    bool AnyToReport() const;
};

// The direct-upload report's counters of one period.
struct DirectUploadQos {
    int64_t directTick = 0;  // ms spent writing for the direct path
    int type = 7;            // the direct uploader's type (7: none)
    int succNum = 0;
    int succSpan = 0;
    int failNum = 0;
    int upFailNum = 0;
    int failSpan = 0;
    int failIo = 0;
    int switchNum = 0;
    int rawRelayFile = 0;
    int directFail = 0;
    int idxFail = 0;
    int rawRelayFail = 0;
};

// "directtick,N" and the items that apply; empty without direct-writing
// time.
std::string BuildDirectUploadQosText(const DirectUploadQos& qos);

// Appends "|name,value" when the text stays below 256 characters.
void AppendStatusItem(std::string* text, const char* name, int value);
// The status report's text: "chn,N" and the items that apply.
std::string BuildStatusText(const StreamStatusItems& items);

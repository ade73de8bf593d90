// The session's record window and static tracking. Events open the window
// (the first one sets both ends, later ones move the start back) and their
// ends move its end on; the write thread keeps the recording flag of the
// timeline it sends and the low-power host's event-window notice; the
// SD-card recorder asks, key frame by key frame, whether a frame opens or
// lies inside a static period. Owner: the write thread ("REAL_WRITPROC");
// the host's threads and the event thread move the window through the
// events. The lock is taken under the events' lock; under it only the GOP
// record's own lock is taken.
#pragma once

#include <atomic>
#include <cstdint>

#include "cloudstream/buffers/StreamGopInfo.h"
#include "cloudstream/session/SessionLock.h"

class SessionRecords {
   public:
    // session: the owning session, named in log lines; gopInfo: the GOP
    // record the static periods are read from.
    SessionRecords(const void* session, StreamGopInfo& gopInfo) : m_session(session), m_gopInfo(gopInfo) {}

    // An event started at timeMs: with no other event active (first) the
    // window starts and ends there, else an earlier start moves it back.
    void MarkStart(int64_t timeMs, bool first);
    // An event ended at timeMs: a later end moves the window's end on
    // (logged when logged is set).
    void MarkStop(int64_t timeMs, bool logged);
    int64_t WindowStart() const;
    int64_t WindowStop() const;

    // The timeline's recording flag; Set returns the one before.
    bool SetRecording(bool on) { return m_recording.exchange(on ? 1 : 0) != 0; }
    bool Recording() const { return m_recording != 0; }
    // Whether the low-power host was last told a frame lies in an event's
    // window; Set returns the one before.
    bool SetEventWindowOpen(bool open) { return m_windowOpen.exchange(open ? 1 : 0) != 0; }

    // Whether a key frame of timeMs starts (out[0] 1) or lies inside (2) a
    // static period, with its span in out[1] (out[2] 0); reset restarts the
    // tracking. Without static support (supported false) out is all 0.
    void CheckStaticByKey(int64_t timeMs, bool reset, bool supported, int staticKeySpan, int32_t out[3]);

   private:
    const void* m_session;
    StreamGopInfo& m_gopInfo;
    mutable RankedMutex m_lock{SessionLockRank::kRecords, "records"};
    int64_t m_windowStart = 0;  // wall ms
    int64_t m_windowStop = 0;
    StaticSendRecord m_staticQuery{};  // the tracking between the recorder's calls
    std::atomic<uint8_t> m_recording{0};
    std::atomic<uint8_t> m_windowOpen{0};
};

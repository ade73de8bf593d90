// The session's event slots: one per event type (0..49), which the camera
// core and the server's commands start and stop, the write thread turns
// into event messages once per round, the event thread ("CHECK_EVENT")
// ends when they are pulses, and a reconnect announces again. Beside them
// the record durations and intervals of each type (the server's list or
// the host's table) and whether the server keeps only events' windows.
// Owner: the host's threads start and stop events; the write thread
// ("REAL_WRITPROC") reads and marks them sent. An event's start and end
// move the record window (SessionRecords), whose lock is taken under this
// one; nothing of the session is called under it and the host's snapshot
// is taken before it. Beside the slots, lock-free: the call event and its
// answer watch, the time events and live may still run until, and the
// event thread's ("CHECK_EVENT") own state.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cloudstream/session/SessionLock.h"

class SessionRecords;

class SessionEvents {
   public:
    enum { kSlots = 50 };
    // One event slot's times, as the events side keeps them.
    struct Slot {
        int64_t llstarttime;
        int64_t llendtime;
        int bActive;
        int bSent;
        int bPulse;
        int type;
        int64_t lloffsetstarttime;
        int64_t llpausetime;
        int notify;
        int64_t llkeytime;
        std::string extraInfo;  // sent once as "event_info"
        // The action image sent with the event's next message, and the
        // purpose the action setting gives it.
        std::vector<uint8_t> actionImage;
        std::string imagePurpose;
    };
    // Record durations (-1 always, 0 never, else seconds) and the least
    // seconds between two starts, by slot.
    struct Durations {
        int duration[kSlots];
        int interval[kSlots];
    };
    // A start or stop of a slot's event.
    struct Change {
        int type;
        bool start;
        bool pulse;
        int64_t timeMs;   // the slot's time (a start already moved to its key frame)
        int64_t keyTime;  // a start's key frame: the record window opens there
        int notify;
        const char* extra;      // a start's "event_info" (null: none)
        bool imageAsked;        // the action setting asks for an image ...
        std::vector<uint8_t> image;  // ... this one (empty: the host gave none)
        std::string purpose;
        int64_t nowMs;  // wall
    };
    // What one round's event messages need of the session.
    struct Round {
        int64_t nowMs;  // wall
        int64_t motionSpan;  // the server's resend spans of motion and sound
        int64_t soundSpan;
        bool newEvents;    // every type uses the start and stop codes
        int wakeEventId;   // the wake-up notification's id (0: none) and type
        int wakeType;
    };

    // session: the owning session, named in log lines; records: the record
    // window the events move.
    SessionEvents(const void* session, SessionRecords& records);

    // The code a slot's start or end is sent with (0: not sent).
    static uint32_t Code(int type, bool start, bool newEvents);

    void SetSpecialStorage(bool on) { m_specialStorage = on ? 1 : 0; }
    bool SpecialStorage() const { return m_specialStorage != 0; }
    // Runs edit over the durations under the lock; edit only computes and logs.
    void EditDurations(const std::function<void(Durations*)>& edit);
    int Duration(int type) const;
    int Interval(int type) const;

    // False when a slot's start or end is to be ignored (logged): an end of
    // an event that is not on, or, while only events' windows are kept, a
    // start within the type's interval or an end within its duration.
    bool Admit(int type, bool start, int64_t timeMs);
    // Actions 100 and 101: the slot's pause time set or cleared.
    void Pause(int type, bool pause, int64_t timeMs);
    bool Active(int type) const;
    // Applies a start or stop: 1 the event began, -1 it ended, 0 it was
    // already so (its times are still taken).
    int Apply(Change* change);
    // The round's event messages into out (*length: room in, bytes out);
    // false when an encoding failed. *wakeUsed: a message went out, so the
    // wake-up id is spent.
    bool BuildMessages(const Round& round, uint8_t* out, int* length, bool* wakeUsed);
    // The send thread's resend times of motion and sound start afresh.
    void ResetResendTimes();
    // Ends pulse events that ran their span (spanMs, plus a grace) or whose
    // span a sent key frame (lastKeyMs) passed; how many ended.
    int EndPulses(int64_t nowMs, int64_t spanMs, int64_t lastKeyMs);
    // The types whose record duration has passed (logged).
    std::vector<int> DueForStop(int64_t nowMs);
    // A reconnect: old pulses are dropped, the others are told again.
    void ResetForReconnect(int64_t nowMs);
    void StopAll(bool freeImages, int64_t nowMs);
    // Events that are not pulses and run for over ten minutes.
    int CountLong(int64_t nowMs) const;
    // Whether timeMs lies in an event's record window, with margin ms after
    // its duration (forced: the duration plus margin still counts).
    bool InWindow(int64_t timeMs, int64_t marginMs, bool forced) const;
    // Whether the type's event is over and ended more than windowMs before wallMs.
    bool EndedBefore(int type, int64_t wallMs, int64_t windowMs) const;
    int ActiveCount() const { return m_activeCount.load(); }
    // Whether the type's start went out (its bSent).
    bool Sent(int type) const;
    // Ends the type's event without an end message: times, sent and
    // active marks, pause time and action image cleared; counted down when
    // it was active. False when it was not active.
    bool ClearQuietly(int type);
    // A start of motion (0) or people (23) went out; it stays set.
    bool MotionEventSent() const { return m_bMotionEventSent != 0; }

    void SetImage(int type, const uint8_t* data, int size);
    void DropImage(int type);

    Slot Get(int type) const;
    void Set(int type, const Slot& slot);

    // The call event (36): one open at a time. OpenCall is false while
    // another is open; CallTimedOut ends an open call older than timeoutMs
    // once (true: the host is to be told).
    bool OpenCall(int64_t timeMs);
    void EndCall() { m_callStart = 0; }
    bool CallTimedOut(int64_t nowMs, int64_t timeoutMs);
    // The host's call answer arms a watch for a viewer: CheckCallAnswer
    // disarms it once a viewer came (viewer) and is true when none came in
    // 15 s (the host is to be told).
    void ArmCallAnswer(int64_t nowMs);
    bool CallAnswerArmed() const { return m_callAnswerArmed != 0; }
    bool CheckCallAnswer(int64_t nowMs, bool viewer, int64_t* waitedMs);

    // The monotonic ms until which events and live may still run; Extend
    // moves it on only (true when it moved).
    bool ExtendFinish(int64_t untilMs);
    int64_t FinishTick() const { return m_finishTick.load(); }

    // The event thread's ("CHECK_EVENT") own state. The P2P live viewers:
    // true when the count to tell the host changed; the live mark (wall ms
    // of the last viewer, 0 none) stays spanMs after the last one.
    bool NoteViewers(int count, int64_t nowMs, int64_t spanMs);
    int64_t P2pLiveMark() const { return m_p2pLiveMark.load(); }
    // An idle round: true for the first of a run (logged once).
    bool NoteIdle(bool idle);
    // The minute's media watch: true when a check is due (the first round
    // only sets the first).
    bool MediaCheckDue(int64_t nowTick, int64_t periodMs);

   private:
    void DropImageLocked(int type);
    void CountDown();

    const void* m_session;
    SessionRecords& m_records;
    mutable RankedMutex m_lock{SessionLockRank::kEvents, "events"};
    Slot m_slots[kSlots] = {};
    Durations m_durations{};
    std::atomic<int> m_activeCount{0};  // changed under the lock
    std::atomic<uint8_t> m_specialStorage{0};
    std::atomic<uint8_t> m_bMotionEventSent{0};  // set by the write thread
    int64_t m_lastStopTime = 0;
    int64_t m_nextMotionTime = 0;  // the write thread's resend times
    int64_t m_nextSoundTime = 0;
    // Lock-free: compared and swapped by whoever ends or opens.
    std::atomic<int64_t> m_callStart{0};
    std::atomic<uint8_t> m_callAnswerArmed{0};
    std::atomic<int64_t> m_callAnswerTime{0};
    std::atomic<int64_t> m_finishTick{0};
    std::atomic<int64_t> m_p2pLiveMark{0};
    // The event thread's alone.
    int m_p2pViewers = 0;
    bool m_idleNotified = false;
    int64_t m_nextMediaCheck = 0;
};

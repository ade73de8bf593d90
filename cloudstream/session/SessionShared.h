// What every cloud session of the process shares: the a/v out-of-sync run
// and the time of its last report and the measured audio frame span (the
// intake's), the time of the last video frame (the statistics'), the time
// of the last card thumbnail handled (the send round's: the sessions share
// the card) and of the last AI data step, and the counter of web-interface
// request ids. The sessions' intake and write
// threads touch them without a lock: each mark is an atomic, and a mark
// that one session takes for itself (a report, a round) is taken by a
// compare-and-swap. The product's sessions share Process(); tests give
// their sessions one of their own.
#pragma once

#include <atomic>
#include <cstdint>

class SessionShared {
   public:
    // The product's one, made on first use and never destroyed.
    static SessionShared& Process();

    // --- a/v sync watch --------------------------------------------------
    // A frame within the sync limit ends the out-of-sync run.
    void EndUnsyncRun() { m_unsyncRun = 0; }
    // A frame past it: the run's length with it.
    int CountUnsyncRun() { return ++m_unsyncRun; }
    // True for the one caller that reports at nowMs: the first report, or
    // the first gapMs or more after the last one.
    bool TakeUnsyncReport(int64_t nowMs, int64_t gapMs);

    // The measured audio frame span in ms (40 until an audio pair came).
    int AudioFrameSpan() const { return m_audioSpan.load(); }
    void SetAudioFrameSpan(int ms) { m_audioSpan = ms; }

    // The monotonic ms of the last video frame of any stream (0: none).
    std::atomic<int64_t>& LastVideoMs() { return m_lastVideoMs; }

    // --- the send round's pacing ------------------------------------------
    // Whether a card thumbnail may be handled at nowMs: none was yet, or
    // the last one is spacingMs or more ago.
    bool CardThumbDue(int64_t nowMs, int64_t spacingMs) const {
        return !m_thumbHandled || nowMs - m_lastThumbMs >= spacingMs;
    }
    void NoteCardThumb(int64_t nowMs) {
        m_lastThumbMs = nowMs;
        m_thumbHandled = true;
    }
    // True for the one caller whose AI data step runs at nowMs: the first,
    // or the first spanMs or more after the last (a clock that went back
    // lets it run).
    bool TakeAiRound(int64_t nowMs, int64_t spanMs);

    // --- web-interface requests -------------------------------------------
    // The counter of the next request id: 1, 2, ... 9999, 1, ...; one step
    // per call, from any thread.
    int NextRequestCounter();

   private:
    std::atomic<int> m_unsyncRun{0};
    std::atomic<int64_t> m_unsyncReportMs{0};
    std::atomic<int> m_audioSpan{40};
    std::atomic<int64_t> m_lastVideoMs{0};
    std::atomic<int64_t> m_lastThumbMs{0};
    std::atomic<bool> m_thumbHandled{false};
    std::atomic<int64_t> m_lastAiRoundMs{0};
    std::atomic<int> m_requestCounter{0};
};

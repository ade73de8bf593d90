// Fault injection's gap in the relay stream: at a key frame the injector
// may open a gap of 20 to 70 s of frame time; the frames of the gap are
// held back and sending resumes at the first video key frame past it. The
// session sends a record-end flag when a gap opens.
#pragma once

#include <cstdint>

class StreamFaultInjector;

class StreamSendGap {
   public:
    enum Verdict { kSend, kHold, kOpened };

    explicit StreamSendGap(StreamFaultInjector& faults) : faults_(faults) {}

    // One frame the send loop is about to send: its key and video flags,
    // its wall time, and when the session came online (wall ms, 0 not).
    Verdict Judge(bool key, bool video, int64_t frameTimeMs, int64_t onlineSinceMs, int64_t nowMs);
    // The open gap's length in ms; 0 none.
    int Length() const { return length_; }
    int64_t Start() const { return start_; }
    // A new connection starts without a gap.
    void Reset() {
        length_ = 0;
        start_ = 0;
    }

   private:
    StreamFaultInjector& faults_;
    int length_ = 0;
    int64_t start_ = 0;
};

// The relay's fault-injection switch: a pong's `flags` (bits 16 to 20)
// arm five faults that the senders of every session then ask about:
// bit 0 delays live key frames, bit 1 talk-back blocks, bit 2 opens a gap
// in the relay stream, bit 3 a gap in the SD-card recording, bit 4 drops a
// window of frames from one GOP. Each armed fault fires at most once per
// interval (drawn anew each time), after the caller's elapsed time passes
// it.
//
// A relay server must not be able to degrade a product camera's recording
// and live view: the flags are taken only on a camera whose product setting
// "cloud_fault_injection" is 1 (default 0); otherwise SetFlags ignores them.
#pragma once

#include <cstdint>
#include <mutex>

class StreamFaultInjector {
   public:
    enum { kFaults = 5 };

    // The process's injector; the product setting decides whether flags
    // are taken.
    static StreamFaultInjector& Instance();
    // The board's product setting "cloud_fault_injection" is 1.
    static bool ProductAllows();
    explicit StreamFaultInjector(bool flagsAllowed);

    // Keeps bits 16..20 as the enable bits 0..4 and arms each enabled
    // fault that has no interval yet.
    void SetFlags(uint32_t flags);
    uint32_t EnabledBits();

    // Milliseconds to delay or withhold, 0 when the fault does not fire.
    // The argument is the caller's elapsed time in seconds.
    int KeyFrameDelay(int64_t elapsedS);  // bit 0: 2000..4000
    int TalkDelay(int64_t elapsedS);      // bit 1: 2000..4000
    int SendGap(int64_t elapsedS);        // bit 2: 20000..70000
    int SdGap(int64_t elapsedS);          // bit 3: 20000..90000
    // Bit 4: when it fires, first becomes 3..8 and last first + 2..5 (the
    // GOP's frames first..last are dropped); otherwise both stay.
    void StreamPause(int64_t elapsedS, int* first, int* last);

   private:
    bool Fires(int bit, int64_t elapsedS);

    const bool flagsAllowed_;
    std::mutex mutex_;
    uint32_t enabled_ = 0;
    int intervalS_[kFaults] = {};
    int64_t deadlineMs_[kFaults] = {};
};

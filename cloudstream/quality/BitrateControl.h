// Two small controllers of a session that watch its relay list's buffered
// span. The bitrate controller asks the host to halve the encoder's bit
// rate while the span stays long and to raise it step by step while the
// list stays nearly empty; the audio-first manager switches the sender to
// key frames and audio while the span stays long, and back once it has
// stayed short.
//
// Threads: both are driven by the intake thread; the audio-first mode is
// also read by the write thread, so it is atomic.
//
// Results: none; host records that make no sense are logged and ignored.
#pragma once

#include <atomic>
#include <cstdint>

#include "cloudstream/include/brook_stream.h"

enum {
    kBitrateQueryCode = 54,  // pfGetConfigCB: a BitrateRecord, the host fills the last three
    kBitrateSetCode = 55,    // pfSetConfigCB: a BitrateRecord with the new current value
    kQualityHoldOffMs = 2000,
};

// The bit-rate record exchanged with the host (bps).
struct BitrateRecord {
    int streamIndex;
    int channel;
    int current;
    int minimum;
    int maximum;
};

class CBitrateControl {
   public:
    enum Mode { kModeMaximum = 0, kModeHalve = 1, kModeStepUp = 2 };

    explicit CBitrateControl(const StreamCallbackParam& host);
    void SetIdentity(int streamIndex, int channel);

    void StartDetect();
    // Hands the maximum bit rate back to the host.
    void StopDetect();
    bool Detecting() const { return m_detecting; }
    void SetMode(int mode);
    // The list's buffered span after a write.
    void Detect(int spanMs);
    void OnFrameDropped();

   private:
    bool QueryRecord(BitrateRecord* record);

    const StreamCallbackParam& m_host;
    bool m_detecting = false;
    int64_t m_holdOff = 0;    // monotonic ms
    int64_t m_downStart = 0;  // 0: not running
    int64_t m_upStart = 0;
    int m_streamIndex = -1;
    int m_channel = -1;
    const int m_largeMs = 4000;
    const int m_smallMs = 200;
    const int m_keepLargeMs = 500;
    const int m_keepSmallMs = 10000;
    const int m_stepBps = 50000;
};

class AudioFirstManager {
   public:
    enum Mode { kModeNormal = 0, kModeAudioFirst = 1 };

    void StartDetect();
    // Back to normal mode.
    void StopDetect();
    void Detect(int spanMs);
    void OnFrameDropped();
    void SetMode(int mode);
    int GetMode() const { return m_mode.load(); }

   private:
    bool m_detecting = false;
    int64_t m_holdOff = 0;  // monotonic ms
    std::atomic<int> m_mode{kModeNormal};
    int64_t m_largeStart = 0;  // 0: not running
    int64_t m_smallStart = 0;
};

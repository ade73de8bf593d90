// The video rate watch (QoS and bitrate): the intake thread counts each
// minute's video bytes, closes the minute on a key frame and keeps the
// rates of the limit's window; when every kept minute is above the limit
// the stream is rate-limited, when every one is below it again it is not,
// and either change leaves a notice the write thread sends once. The host
// sets the limits (running setting 9) as one record. Owner: the
// intake thread ("av_packet_process"). The lock is a leaf.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>

#include "cloudstream/session/SessionLock.h"

class SessionRateWatch {
   public:
    struct Limits {
        int staticBps;   // once motion has been over for the window
        int dynamicBps;  // otherwise
        int windowSeconds;
    };
    enum Notice { kNoticeNone = 0, kNoticeAbnormal = 1, kNoticeNormal = 2 };

    void SetLimits(const Limits& limits);
    Limits GetLimits() const;
    // A new stream: its minute starts afresh.
    void Restart();
    // Counts a video frame; true when it closed a minute, whose rate
    // (kbit/s) goes into *rate; the caller then judges it with Judge.
    bool AddVideo(int bytes, bool key, int64_t wallMs, int* rate);
    // Compares the window's minutes with the limit that applies now (only
    // once the window is full, with a limit, while online).
    void Judge(int limit, bool online);
    bool Limited() const { return m_limited != 0; }
    // The pending notice, taken once (kNoticeNone: none).
    int TakeNotice() { return m_notice.exchange(kNoticeNone); }

   private:
    bool AllAbove(int limit);
    bool AllBelow(int limit);

    mutable RankedMutex m_lock{SessionLockRank::kRateWatch, "rate watch"};
    Limits m_limits{0, 0, 0};
    int64_t m_windowStart = 0;  // wall ms; 0: the next frame opens a minute
    int64_t m_windowBytes = 0;
    std::deque<int> m_rates;  // closed minutes, kbit/s
    size_t m_keep = 0;        // minutes the window holds
    std::atomic<uint8_t> m_limited{0};
    std::atomic<int> m_notice{kNoticeNone};
};

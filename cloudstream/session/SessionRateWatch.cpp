#include "cloudstream/session/SessionRateWatch.h"

#include <mutex>

#include "bases/common/sdk_log.h"

namespace {

constexpr int64_t kRateWatchMinuteMs = 60000;
constexpr int64_t kRateWatchBitsPerKbitMinute = 61440;

}  // namespace

void SessionRateWatch::SetLimits(const Limits& limits) {
    std::lock_guard<RankedMutex> lock(m_lock);
    m_limits = limits;
}

SessionRateWatch::Limits SessionRateWatch::GetLimits() const {
    std::lock_guard<RankedMutex> lock(m_lock);
    return m_limits;
}

void SessionRateWatch::Restart() {
    std::lock_guard<RankedMutex> lock(m_lock);
    m_windowBytes = 0;
    m_windowStart = 0;
}

bool SessionRateWatch::AddVideo(int bytes, bool key, int64_t wallMs, int* rate) {
    std::lock_guard<RankedMutex> lock(m_lock);
    if (m_windowStart == 0) {
        m_windowStart = wallMs;
        m_windowBytes = bytes;
        return false;
    }
    m_windowBytes += bytes;
    if (wallMs - m_windowStart <= kRateWatchMinuteMs || !key) return false;
    *rate = static_cast<int>(m_windowBytes * 8 / kRateWatchBitsPerKbitMinute);
    m_keep = m_limits.windowSeconds > 0 ? static_cast<size_t>(m_limits.windowSeconds / 60) : 0;
    m_rates.push_back(*rate);
    while (m_rates.size() > m_keep) m_rates.pop_front();
    m_windowStart = wallMs;
    m_windowBytes = 0;
    return true;
}

void SessionRateWatch::Judge(int limit, bool online) {
    std::lock_guard<RankedMutex> lock(m_lock);
    if (m_keep == 0 || m_rates.size() != m_keep || limit <= 0 || !online) return;
    bool changed = false;
    if (!m_limited) {
        if (AllAbove(limit)) {
            SDK_LOG(2, "video rate out of range!!!\n");
            m_limited = 1;
            changed = true;
        }
    } else if (AllBelow(limit)) {
        SDK_LOG(2, "video rate recover to normal level\n");
        m_limited = 0;
        changed = true;
    } else {
        SDK_LOG(2, "video rate out of range!!!\n");
    }
    if (!changed) return;
    // The notice goes out on the write thread's next round: one thread
    // writes to a relay connection.
    const bool normal = m_limited == 0;
    SDK_LOG(2, "rate limit status notify:%s\n", normal ? "normal" : "abnormal");
    m_notice = normal ? kNoticeNormal : kNoticeAbnormal;
}

bool SessionRateWatch::AllAbove(int limit) {
    for (size_t i = 0; i < m_rates.size(); ++i) {
        SDK_LOG(2, "video rate[%d]:%d kbps\n", static_cast<int>(i), m_rates[i]);
        if (m_rates[i] <= limit) return false;
    }
    return true;
}

bool SessionRateWatch::AllBelow(int limit) {
    for (size_t i = 0; i < m_rates.size(); ++i) {
        SDK_LOG(2, "video rate[%d]:%d kbps\n", static_cast<int>(i), m_rates[i]);
        if (m_rates[i] >= limit) return false;
    }
    return true;
}

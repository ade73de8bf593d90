#include "cloudstream/session/SessionRecords.h"

#include <mutex>

#include "bases/common/sdk_log.h"

namespace {

unsigned RecordsId(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

void SessionRecords::MarkStart(int64_t timeMs, bool first) {
    std::lock_guard<RankedMutex> lock(m_lock);
    if (first) {
        m_windowStart = timeMs;
        m_windowStop = timeMs;
        SDK_LOG(2, "%x:event record start [%lld:%lld]\n", RecordsId(m_session), static_cast<long long>(timeMs),
                static_cast<long long>(timeMs));
    } else if (timeMs < m_windowStart) {
        m_windowStart = timeMs;
        SDK_LOG(2, "%x:event record change start [%lld:%lld]\n", RecordsId(m_session), static_cast<long long>(timeMs),
                static_cast<long long>(m_windowStop));
    }
}

void SessionRecords::MarkStop(int64_t timeMs, bool logged) {
    std::lock_guard<RankedMutex> lock(m_lock);
    if (timeMs <= m_windowStop) return;
    m_windowStop = timeMs;
    if (logged) {
        SDK_LOG(2, "%x:event record change stop [%lld:%lld]\n", RecordsId(m_session),
                static_cast<long long>(m_windowStart), static_cast<long long>(timeMs));
    }
}

int64_t SessionRecords::WindowStart() const {
    std::lock_guard<RankedMutex> lock(m_lock);
    return m_windowStart;
}

int64_t SessionRecords::WindowStop() const {
    std::lock_guard<RankedMutex> lock(m_lock);
    return m_windowStop;
}

void SessionRecords::CheckStaticByKey(int64_t timeMs, bool reset, bool supported, int staticKeySpan,
                                      int32_t out[3]) {
    std::lock_guard<RankedMutex> lock(m_lock);
    if (reset) m_staticQuery = StaticSendRecord{};
    out[0] = out[1] = out[2] = 0;
    if (!supported) return;
    out[1] = m_gopInfo.UpdateSendedStaticParam(timeMs, &m_staticQuery);
    if (m_gopInfo.CheckStaticSpan(&m_staticQuery, timeMs, staticKeySpan)) {
        out[0] = 2;
    } else if (m_staticQuery.isStatic) {
        out[0] = 1;  // this key frame opens the static span: it is written whole
    }
}

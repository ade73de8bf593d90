#include "cloudstream/buffers/StaticTagManager.h"

#include "bases/common/sdk_log.h"
#include "src/cg/board/clock.h"

namespace {

// A no-motion report stands for the time up to this long after it.
constexpr int64_t kStaticReportReachMs = 400;
// How far behind a report a frequent report's static time lies.
constexpr int64_t kStaticReportLagMs = 250;
// Static without a report for this long: the feed has stopped.
constexpr int64_t kStaticStaleMs = 3000;

}  // namespace

StaticTagManager::StaticTagManager(int32_t firstTag) : m_tag(firstTag == 0 ? 1 : firstTag) {}
StaticTagManager::~StaticTagManager() = default;

void StaticTagManager::ResetLocked() {
    m_static = false;
    m_start = 0;
    m_lastChange = 0;
    m_previousReport = 0;
    m_lastStaticTime = 0;
}

void StaticTagManager::ResetParam() {
    std::lock_guard<std::mutex> lock(m_lock);
    ResetLocked();
    SDK_LOG(2, "static engine stopped, reset now!\n");
}

void StaticTagManager::SetOnoff(bool on) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (on) {
        SDK_LOG(2, "static engine config is on\n");
    } else {
        ResetLocked();
        SDK_LOG(2, "static engine config is off, reset now!\n");
    }
    m_on = on;
}

void StaticTagManager::SetStaticStatus(int state) {
    if (state == 0) {
        ResetParam();
        SDK_LOG(2, "static engine stopped.\n");
        return;
    }
    const int64_t now = Board::Clock::WallMs();
    if (now <= kClockUnsetMs) return;
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_on) return;
    if (m_start == 0) {
        m_start = m_lastChange = now;
        SDK_LOG(2, "static engine started after time sync and get first value.\n");
    }
    if (state == 1) {
        if (now - m_start > kStaticAfterMs && !m_static) {
            // Wraps past the largest number; 0 names no period.
            m_tag = static_cast<int32_t>(static_cast<uint32_t>(m_tag) + 1u);
            if (m_tag == 0) m_tag = 1;
            SDK_LOG(2, "static engine detect no motion after %lldms(%lldms), tag=%d.\n",
                    static_cast<long long>(now - m_lastChange), static_cast<long long>(now - m_start), m_tag);
            m_lastChange = now;
            m_static = true;
        }
        if (m_previousReport != 0) {
            const int64_t reach = m_previousReport + kStaticReportReachMs;
            m_lastStaticTime = reach >= now ? now - kStaticReportLagMs : reach;
        }
        m_previousReport = now;
        return;
    }
    m_start = now;
    if (m_static) {
        SDK_LOG(2, "static engine detect motion after %lldms.\n", static_cast<long long>(now - m_lastChange));
        m_lastChange = now;
    }
    m_previousReport = 0;
    m_static = false;
    m_lastStaticTime = 0;
}

void StaticTagManager::GetVideoStatic(StaticVideoState* out) {
    const int64_t now = Board::Clock::WallMs();
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_static && m_lastStaticTime + kStaticStaleMs < now) {
        ResetLocked();
        SDK_LOG(2, "static engine exception, reset now!\n");
    }
    if (!out) return;
    out->isStatic = m_static ? 1 : 0;
    out->tag = m_tag;
    out->lastStaticTime = m_lastStaticTime;
}

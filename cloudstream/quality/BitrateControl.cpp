#include "cloudstream/quality/BitrateControl.h"

#include <algorithm>

#include "bases/common/sdk_log.h"
#include "src/cg/board/clock.h"

namespace {
constexpr int kAudioFirstLargeMs = 4000;
constexpr int kAudioFirstSmallMs = 500;
constexpr int kAudioFirstKeepLargeMs = 501;
constexpr int kAudioFirstKeepSmallMs = 8001;

bool BitrateRecordValid(const BitrateRecord& r) {
    return r.current > 0 && r.minimum > 0 && r.current >= r.minimum && r.maximum >= 1 &&
           r.maximum >= r.current;
}
}  // namespace

CBitrateControl::CBitrateControl(const StreamCallbackParam& host) : m_host(host) {
    SDK_LOG(2, "ctrl param: large %dms, small %dms, keep_large %dms, keep_small %dms, step %dbps.\n",
            m_largeMs, m_smallMs, m_keepLargeMs, m_keepSmallMs, m_stepBps);
}

void CBitrateControl::SetIdentity(int streamIndex, int channel) {
    m_streamIndex = streamIndex;
    m_channel = channel;
}

void CBitrateControl::StartDetect() {
    if (m_detecting) return;
    SDK_LOG(2, "tracepoint\n");
    m_detecting = true;
    m_holdOff = Board::Clock::MonotonicMs() + kQualityHoldOffMs;
}

void CBitrateControl::StopDetect() {
    if (!m_detecting) return;
    SDK_LOG(2, "tracepoint\n");
    m_downStart = m_upStart = 0;
    m_detecting = false;
    SetMode(kModeMaximum);
}

bool CBitrateControl::QueryRecord(BitrateRecord* record) {
    if (!m_host.pfGetConfigCB || !m_host.pfSetConfigCB) {
        SDK_LOG(7, "invalid callback!\n");
        return false;
    }
    *record = BitrateRecord{m_streamIndex, m_channel, 0, 0, 0};
    m_host.pfGetConfigCB(kBitrateQueryCode, record);
    if (!BitrateRecordValid(*record)) {
        SDK_LOG(7, "invalid bps info cur:%d, min:%d, max:%d\n", record->current, record->minimum,
                record->maximum);
        return false;
    }
    return true;
}

void CBitrateControl::SetMode(int mode) {
    m_downStart = m_upStart = 0;
    if (!m_host.pfGetConfigCB || !m_host.pfSetConfigCB) {
        SDK_LOG(7, "invalid callback!\n");
        return;
    }
    if (mode < kModeMaximum || mode > kModeStepUp) {
        SDK_LOG(7, "invalid mode %d!\n", mode);
        return;
    }
    BitrateRecord record{};
    if (!QueryRecord(&record)) return;
    int target = record.maximum;
    if (mode == kModeHalve) {
        target = std::max(record.current >> 1, record.minimum);
    } else if (mode == kModeStepUp) {
        // Widened: a current value near INT_MAX must not wrap.
        target = static_cast<int>(
            std::min<int64_t>(static_cast<int64_t>(record.current) + m_stepBps, record.maximum));
        if (target < 1) return;
    }
    SDK_LOG(2, "bps info cur:%d, min:%d, max:%d, mode:%d, will switch to:%d\n", record.current,
            record.minimum, record.maximum, mode, target);
    if (target == record.current) return;
    BitrateRecord change = record;
    change.current = target;
    m_host.pfSetConfigCB(kBitrateSetCode, &change);
}

void CBitrateControl::Detect(int spanMs) {
    if (!m_detecting) return;
    const int64_t now = Board::Clock::MonotonicMs();
    if (now < m_holdOff) return;
    if (spanMs > m_largeMs) {
        m_upStart = 0;
        if (m_downStart == 0) {
            m_downStart = now;
        } else if (now - m_downStart > m_keepLargeMs) {
            SetMode(kModeHalve);
            SDK_LOG(3, "down, span %d\n", spanMs);
        }
    } else if (spanMs < m_smallMs) {
        m_downStart = 0;
        if (m_upStart == 0) {
            m_upStart = now;
        } else if (now - m_upStart > m_keepSmallMs) {
            SetMode(kModeStepUp);
            SDK_LOG(3, "up, span %d\n", spanMs);
        }
    } else {
        m_downStart = m_upStart = 0;
    }
}

void CBitrateControl::OnFrameDropped() {
    if (!m_detecting) return;
    const int64_t now = Board::Clock::MonotonicMs();
    if (now < m_holdOff) return;
    m_downStart = m_upStart = 0;
    SetMode(kModeHalve);
    SDK_LOG(3, "down, dropped\n");
    m_holdOff = now + kQualityHoldOffMs;
}

// --- AudioFirstManager -------------------------------------------------------

void AudioFirstManager::StartDetect() {
    if (m_detecting) return;
    SDK_LOG(2, "tracepoint\n");
    m_detecting = true;
    m_holdOff = Board::Clock::MonotonicMs() + kQualityHoldOffMs;
}

void AudioFirstManager::StopDetect() {
    if (!m_detecting) return;
    SDK_LOG(2, "tracepoint\n");
    m_detecting = false;
    SetMode(kModeNormal);
    m_largeStart = m_smallStart = 0;
}

void AudioFirstManager::SetMode(int mode) {
    if (m_mode.exchange(mode) != mode) SDK_LOG(3, "audio first mode switch to %d\n", mode);
}

void AudioFirstManager::Detect(int spanMs) {
    if (!m_detecting) return;
    const int64_t now = Board::Clock::MonotonicMs();
    if (now < m_holdOff) return;
    if (spanMs > kAudioFirstLargeMs) {
        m_smallStart = 0;
        if (m_largeStart == 0) {
            m_largeStart = now;
        } else if (now - m_largeStart >= kAudioFirstKeepLargeMs) {
            SetMode(kModeAudioFirst);
        }
    } else if (spanMs < kAudioFirstSmallMs) {
        m_largeStart = 0;
        if (m_smallStart == 0) {
            m_smallStart = now;
        } else if (now - m_smallStart >= kAudioFirstKeepSmallMs) {
            SetMode(kModeNormal);
        }
    } else {
        m_largeStart = m_smallStart = 0;
    }
}

void AudioFirstManager::OnFrameDropped() {
    if (!m_detecting) return;
    const int64_t now = Board::Clock::MonotonicMs();
    if (now < m_holdOff) return;
    SetMode(kModeAudioFirst);
    m_holdOff = now + kQualityHoldOffMs;
}

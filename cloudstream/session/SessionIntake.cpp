#include "cloudstream/session/SessionIntake.h"

#include <mutex>

#include "bases/common/sdk_log.h"
#include "cloudstream/relay/StreamFaultInjector.h"
#include "cloudstream/session/SessionShared.h"
#include "cloudstream/session/UploadState.h"
#include "src/cg/board/clock.h"

namespace {

constexpr int kIntakeMarksSyncLimitMs = 500;
constexpr int kIntakeMarksSyncFramesBeforeCount = 15;
constexpr int64_t kIntakeMarksSyncReportGapMs = 15000;
constexpr int kIntakeMarksAudioSpanMin = 15;
constexpr int kIntakeMarksAudioSpanMax = 90;

}  // namespace

bool SessionIntake::StartListener() {
    if (m_listener.exchange(1) == 1) return false;
    m_dropToKey = 1;
    return true;
}

bool SessionIntake::StopListener() { return m_listener.exchange(0) == 1; }

bool SessionIntake::Admit(bool keyI, int64_t length, int64_t largeLimit, bool* large) {
    *large = false;
    std::lock_guard<RankedMutex> lock(m_lock);
    if (m_dropToKey && keyI) {
        SDK_LOG(2, "write again!\n");
        m_dropToKey = 0;
    }
    if (length >= largeLimit) {
        if (!m_dropToKey) SDK_LOG(2, "start to drop to next key frame %d!\n", static_cast<int>(length));
        m_dropToKey = 1;
        ++m_largeFrames;
        *large = true;
    }
    return m_dropToKey == 0;
}

bool SessionIntake::InjectedLoss(bool key, int64_t onlineSeconds) {
    std::lock_guard<RankedMutex> lock(m_lock);
    if (key) {
        m_gopFramePos = 0;
        m_lossFirst = m_lossLast = 0;
    }
    ++m_gopFramePos;
    if (m_lossLast == 0) {
        m_faults.StreamPause(onlineSeconds, &m_lossFirst, &m_lossLast);
        if (m_lossLast > 0) SDK_LOG(2, "drop frames %d to %d of this gop\n", m_lossFirst, m_lossLast);
    }
    return m_lossLast > 0 && m_gopFramePos >= m_lossFirst && m_gopFramePos <= m_lossLast;
}

int SessionIntake::CountFrame(bool key, bool video) {
    int gopFrames = 0;
    if (key) {
        gopFrames = m_framesSinceKey;
        m_framesSinceKey = 0;
    }
    if (video) ++m_framesSinceKey;
    return gopFrames;
}

void SessionIntake::NoteAudioTs(int ts) {
    const int last = m_audioTs;
    if (last) {
        int span = static_cast<uint16_t>(static_cast<uint32_t>(ts) - static_cast<uint32_t>(last));
        if (span < kIntakeMarksAudioSpanMin) span = kIntakeMarksAudioSpanMin;
        if (span > kIntakeMarksAudioSpanMax) span = kIntakeMarksAudioSpanMax;
        m_shared.SetAudioFrameSpan(span);
    }
    m_audioTs = ts;
}

int SessionIntake::AudioFrameSpan() const { return m_shared.AudioFrameSpan(); }

bool SessionIntake::WatchAvSync(bool audio, int* delta, int* videoTs, int* audioTs) {
    *audioTs = m_audioTs;
    *videoTs = m_videoTs;
    if (*audioTs <= 0 || *videoTs <= 0 || !audio) return false;
    *delta = *audioTs > *videoTs ? *audioTs - *videoTs : *videoTs - *audioTs;
    if (*delta <= kIntakeMarksSyncLimitMs) {
        m_shared.EndUnsyncRun();
        return false;
    }
    if (m_shared.CountUnsyncRun() <= kIntakeMarksSyncFramesBeforeCount) return false;
    ++m_unsyncCount;
    // One session of the process reports an episode's frame.
    return m_shared.TakeUnsyncReport(Board::Clock::MonotonicMs(), kIntakeMarksSyncReportGapMs);
}

bool SessionIntake::NoteKeyUploadMark(int mark) {
    const int before = m_keyUploadMark.exchange(mark);
    return before == kUploadPathRelay && mark == kUploadPathDirect;
}

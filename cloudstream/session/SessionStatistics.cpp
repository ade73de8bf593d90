#include "cloudstream/session/SessionStatistics.h"

#include <algorithm>

#include "bases/common/media_frame.h"

namespace {

constexpr int kStatisticsSpanMin = 25;
constexpr int kStatisticsSpanMax = 500;
constexpr int64_t kTimingWallSlackMs = 10000;
constexpr uint32_t kTimingStepMs = 200;
constexpr int kTimingCodeWallClock = 2;
constexpr int kTimingCodeBackwards = 3;
constexpr int kTimingCodeStep = 4;
constexpr int kTimingCodeCodec = 5;
constexpr uint8_t kTimingG711A = 6;
constexpr uint8_t kTimingG711U = 7;
constexpr int kOnlineCodeFlapping = 13;
constexpr int kOnlineCodeLongOffline = 14;
constexpr int64_t kOnlineFirstValidWallMs = 1458214674000LL;
constexpr size_t kStatusTextLimit = 256;

void StatisticsAdd(StreamRateCounters* counters, int64_t bytes) {
    counters->bytes += bytes;
    ++counters->frames;
}

}  // namespace

bool SessionStatistics::AddFrame(bool video, int64_t bytes, int64_t nowMs, StreamWindowSummary* summary) {
    // Another stream's frames count too: the encoder stalled only when no
    // video came at all.
    const int64_t last = video ? m_lastVideo.exchange(nowMs) : 0;
    std::lock_guard<std::mutex> lock(m_lock);
    if (last != 0 && nowMs - last > kVideoGapMs) m_spanValid = false;
    if (!m_started) {
        m_started = true;
        m_windowStart = m_totalStart = nowMs;
        m_video.window = m_video.total = m_audio.window = m_audio.total = StreamRateCounters{};
    }
    Medium& medium = video ? m_video : m_audio;
    StatisticsAdd(&medium.report, bytes);
    StatisticsAdd(&medium.window, bytes);
    StatisticsAdd(&medium.total, bytes);
    const int64_t windowMs = nowMs - m_windowStart;
    const int64_t totalMs = nowMs - m_totalStart;
    if (windowMs < kWindowMs || totalMs < kWindowMs) return false;

    int span = kDefaultSpan;
    if (m_spanValid && m_video.window.frames > 0) {
        const int64_t estimate = windowMs / m_video.window.frames;
        span = static_cast<int>(std::min<int64_t>(std::max<int64_t>(estimate, kStatisticsSpanMin), kStatisticsSpanMax));
    }
    summary->span = span;
    summary->videoKbps = Kbps(m_video.window.bytes, windowMs);
    summary->videoKbpsTotal = Kbps(m_video.total.bytes, totalMs);
    summary->audioKbps = Kbps(m_audio.window.bytes, windowMs);
    summary->audioKbpsTotal = Kbps(m_audio.total.bytes, totalMs);
    summary->videoFps = Fps(m_video.window.frames, windowMs);
    summary->videoFpsTotal = Fps(m_video.total.frames, totalMs);
    summary->audioFps = Fps(m_audio.window.frames, windowMs);
    summary->audioFpsTotal = Fps(m_audio.total.frames, totalMs);

    m_windowStart = nowMs;
    m_spanValid = true;
    m_video.window = m_audio.window = StreamRateCounters{};
    return true;
}

void SessionStatistics::Restart(int64_t nowMs) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_started = true;
    m_windowStart = m_totalStart = nowMs;
    m_video.window = m_video.total = m_audio.window = m_audio.total = StreamRateCounters{};
}

void SessionStatistics::InvalidateSpan() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_spanValid = false;
}

void SessionStatistics::TakeReportCounters(StreamRateCounters* video, StreamRateCounters* audio) {
    std::lock_guard<std::mutex> lock(m_lock);
    *video = m_video.report;
    *audio = m_audio.report;
    m_video.report = m_audio.report = StreamRateCounters{};
}

void SessionStatistics::TakeMissing(bool* video, bool* audio) {
    *video = m_videoMissing.exchange(0) != 0;
    *audio = m_audioMissing.exchange(0) != 0;
}

std::vector<StreamTimingWatch::Finding> StreamTimingWatch::Check(const MediaFrameHeader& frame, int64_t nowWallMs) {
    std::vector<Finding> found;
    const bool video = frame.mediaType == kMediaFrameVideo;
    const int64_t frameTime = static_cast<int64_t>(frame.timeMs);
    if (video && frame.frameType == 'I') {
        const int64_t off = frameTime - nowWallMs;
        if (off > kTimingWallSlackMs || off < -kTimingWallSlackMs) {
            Finding f{kTimingCodeWallClock, StreamTimingReport{}};
            f.record.frameTimeMs = frameTime;
            f.record.nowMs = nowWallMs;
            f.record.medium = 1;
            found.push_back(f);
        }
    }
    const int m = video ? 1 : 0;
    if (m_seen[m]) {
        const uint32_t step = frame.timeStamp - m_last[m];
        if (step > kTimingStepMs) {
            StreamTimingReport record{};
            record.frameTimeMs = frameTime;
            record.previousTs = m_last[m];
            record.currentTs = frame.timeStamp;
            record.medium = m;
            found.push_back(Finding{kTimingCodeStep, record});
            if (static_cast<int32_t>(step) < 0) found.push_back(Finding{kTimingCodeBackwards, record});
        }
    }
    m_seen[m] = true;
    m_last[m] = frame.timeStamp;
    if (!video && frame.codec != kTimingG711A && frame.codec != kTimingG711U) {
        Finding f{kTimingCodeCodec, StreamTimingReport{}};
        f.record.frameTimeMs = frameTime;
        f.record.codec = frame.codec;
        found.push_back(f);
    }
    return found;
}

void SessionOnlineStats::NoteOnline(int64_t nowWallMs) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_stats.onlineState) {
        m_stats.onlineState = 1;
        ++m_stats.onlineTransitions;
    }
    if (m_stats.longOfflineReconnect) return;
    if (m_stats.offlineTime > kOnlineFirstValidWallMs && nowWallMs - m_stats.offlineTime >= kLongOfflineMs) {
        m_stats.longOfflineReconnect = 1;
        m_stats.longOfflineReconnectTime = nowWallMs;
    } else {
        m_stats.longOfflineReconnectTime = 0;
        m_stats.offlineTime = 0;
    }
}

void SessionOnlineStats::NoteOffline(int64_t nowWallMs) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_stats.onlineState) return;
    m_stats.onlineState = 0;
    ++m_stats.onlineTransitions;
    if (!m_stats.longOfflineReconnect) m_stats.offlineTime = nowWallMs;
}

std::vector<std::pair<int, StreamOnlineReport>> SessionOnlineStats::TakeReport(int64_t nowWallMs) {
    std::vector<std::pair<int, StreamOnlineReport>> found;
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_stats.onlineTransitions > kMaxTransitions) found.emplace_back(kOnlineCodeFlapping, m_stats);
    m_stats.onlineTransitions = 0;
    if (m_stats.longOfflineReconnect) {
        found.emplace_back(kOnlineCodeLongOffline, m_stats);
        m_stats.offlineTime = 0;
        m_stats.longOfflineReconnectTime = 0;
        m_stats.longOfflineReconnect = 0;
    } else if (m_stats.offlineTime > kOnlineFirstValidWallMs && nowWallMs - m_stats.offlineTime > kLongOfflineMs) {
        found.emplace_back(kOnlineCodeLongOffline, m_stats);
    }
    return found;
}

StreamOnlineReport SessionOnlineStats::Snapshot() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_stats;
}

bool StreamStatusItems::AnyToReport() const {
    return videoMissing || audioMissing || largeFrames || unsync || mute || longEvents || sdCreateFail ||
           sdReadFail || sdWriteFail;
}

void AppendStatusItem(std::string* text, const char* name, int value) {
    const std::string item = "|" + std::string(name) + "," + std::to_string(value);
    if (text->size() + item.size() < kStatusTextLimit) *text += item;
}

std::string BuildDirectUploadQosText(const DirectUploadQos& q) {
    if (q.directTick == 0) return std::string();
    std::string text = "directtick," + std::to_string(q.directTick);
    if (q.type != 7) AppendStatusItem(&text, "type", q.type);
    const std::pair<const char*, int> counts[] = {
        {"succnum", q.succNum},    {"succspan", q.succSpan},         {"failnum", q.failNum},
        {"upfailnum", q.upFailNum}, {"failspan", q.failSpan},        {"failio", q.failIo},
        {"switchnum", q.switchNum}, {"rawrelayfile", q.rawRelayFile}, {"directfail", q.directFail},
        {"idxfail", q.idxFail},    {"rawrelayfail", q.rawRelayFail},
    };
    for (const auto& c : counts) {
        if (c.second > 0) AppendStatusItem(&text, c.first, c.second);
    }
    return text;
}

std::string BuildStatusText(const StreamStatusItems& items) {
    std::string text = "chn," + std::to_string(items.channel);
    if (items.videoMissing) AppendStatusItem(&text, "video", 0);
    if (items.audioMissing) AppendStatusItem(&text, "audio", 0);
    if (items.largeFrames) AppendStatusItem(&text, "largegop", items.largeFrames);
    if (items.unsync) AppendStatusItem(&text, "unsync", items.unsync);
    if (items.mute) AppendStatusItem(&text, "mute", items.mute);
    if (items.longEvents) AppendStatusItem(&text, "longevt", items.longEvents);
    if (items.sdCreateFail) AppendStatusItem(&text, "sdcreatefail", items.sdCreateFail);
    if (items.sdReadFail) AppendStatusItem(&text, "sdreadfail", items.sdReadFail);
    if (items.sdWriteFail) AppendStatusItem(&text, "sdwritefail", items.sdWriteFail);
    return text;
}

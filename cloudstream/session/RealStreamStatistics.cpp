// The session's stream statistics and its reports: rates and the frame
// interval measured in the intake, the status, stream and connection
// reports the event thread writes.
#include "cloudstream/session/RealStream.h"

#include "bases/common/sdk_log.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/devicelog/IWorkLogManager.h"
#include "src/cg/board/clock.h"

namespace {

constexpr int kStatisticsLowFps = 5;
constexpr int kStatisticsReportLowFps = 8;
constexpr int kStatisticsQuerySdFailures = 73;
constexpr int kStatisticsStatusLevel = 11;
constexpr int kStatisticsStreamLevel = 12;
constexpr int64_t kStatisticsConnectionSpanMs = 600000;

// A period's turn: the first run only starts it (*write false); later runs
// come every span with the elapsed time.
bool StatisticsPeriodDue(bool* started, int64_t* last, int64_t span, int64_t now, bool* write, int64_t* elapsed) {
    if (span <= 0) return false;
    if (!*started) {
        *started = true;
        *last = now;
        *write = false;
        *elapsed = 0;
        return true;
    }
    if (now - *last < span) return false;
    *elapsed = now - *last;
    *last = now;
    *write = true;
    return true;
}

}  // namespace

void RealStream::HandleStatistics(const MediaFrameHeader& frame) {
    const bool video = frame.mediaType == kMediaFrameVideo;
    StreamWindowSummary s;
    if (!m_stats.AddFrame(video, frame.length, Board::Clock::MonotonicMs(), &s)) return;
    m_intake.SetVideoFrameSpan(s.span);
    SDK_LOG(2, "[%d,%d] (c/a) v(%lld/%lld)kbps (%.2f/%.2f)fps a(%lld/%lld)kbps (%.2f/%.2f)fps, span %d\n",
            m_channel, m_streamIndex, static_cast<long long>(s.videoKbps),
            static_cast<long long>(s.videoKbpsTotal), s.videoFps, s.videoFpsTotal,
            static_cast<long long>(s.audioKbps), static_cast<long long>(s.audioKbpsTotal), s.audioFps,
            s.audioFpsTotal, s.span);
    const StreamCallbackParam& host = config_.CallbackParam();
    if (s.videoFps < kStatisticsLowFps && host.pfStatusReportCB) {
        int32_t fps = static_cast<int32_t>(s.videoFps);
        host.pfStatusReportCB(kStatisticsReportLowFps, &fps);
    }
}

void RealStream::CheckStreamTiming(const MediaFrameHeader& frame) {
    const StreamCallbackParam& host = config_.CallbackParam();
    if (!host.pfStatusReportCB) return;
    for (StreamTimingWatch::Finding& f : m_timing.Check(frame, Board::Clock::WallMs())) {
        host.pfStatusReportCB(f.code, &f.record);
    }
}

void RealStream::ReportStatus(bool videoMissing, bool audioMissing, bool write) {
    StreamStatusItems items;
    items.channel = m_channel;
    items.videoMissing = videoMissing;
    items.audioMissing = audioMissing;
    items.largeFrames = m_intake.TakeLargeFrameCount();
    items.unsync = m_intake.TakeUnsyncCount();
    items.mute = m_settings.On(SessionSettings::kMute) ? 1 : 0;
    items.longEvents = CountLongEvents();
    const StreamCallbackParam& host = config_.CallbackParam();
    if (host.pfGetConfigCB) {
        int32_t sd[3] = {0, 0, 0};
        host.pfGetConfigCB(kStatisticsQuerySdFailures, sd);
        items.sdCreateFail = sd[0];
        items.sdReadFail = sd[1];
        items.sdWriteFail = sd[2];
    }
    if (!write || !items.AnyToReport() || !workLog_) return;
    workLog_->WriteWorkLog(kStatisticsStatusLevel, "dsts", "status", "%s", BuildStatusText(items).c_str());
}

void RealStream::ReportStreamRates(int64_t elapsedMs, bool write) {
    StreamRateCounters video;
    StreamRateCounters audio;
    m_stats.TakeReportCounters(&video, &audio);
    if (!write || elapsedMs <= 0 || !workLog_) return;
    workLog_->WriteWorkLog(kStatisticsStreamLevel, "srel", "stream",
                           "devtime,%lld|chn,%d|vbps,%lld|abps,%lld|vfps,%lld|afps,%lld",
                           static_cast<long long>(Board::Clock::MonotonicMs()), m_channel,
                           static_cast<long long>(SessionStatistics::Kbps(video.bytes, elapsedMs)),
                           static_cast<long long>(SessionStatistics::Kbps(audio.bytes, elapsedMs)),
                           static_cast<long long>(video.frames * 1000 / elapsedMs),
                           static_cast<long long>(audio.frames * 1000 / elapsedMs));
}

void RealStream::ReportConnectionState() {
    const StreamCallbackParam& host = config_.CallbackParam();
    if (!host.pfStatusReportCB) return;
    for (auto& found : m_online.TakeReport(Board::Clock::WallMs())) {
        host.pfStatusReportCB(found.first, &found.second);
    }
}

void RealStream::ReportDirectUploadQos(bool write) {
    DirectUploadQos qos;
    qos.directTick = m_uploadState.TakeDirectTick();
    qos.switchNum = m_uploadState.TakeSwitchCount();
    qos.type = m_direct.Type();
    RawSaveStatistics saved{};
    m_rawDataSave.TakeStatistics(&saved);
    qos.succNum = static_cast<int>(saved.succnum);
    qos.succSpan = static_cast<int>(saved.succspan);
    qos.failNum = static_cast<int>(saved.failnum);
    qos.upFailNum = static_cast<int>(saved.upfailnum);
    qos.failSpan = static_cast<int>(saved.failspan);
    qos.failIo = static_cast<int>(saved.failio);
    qos.idxFail = m_rawDataSave.TakeIndexDropCount();
    qos.rawRelayFile = m_rawDataRelay.TakeFileCount();
    qos.rawRelayFail = m_rawDataRelay.TakeFailCount();
    const std::string text = BuildDirectUploadQosText(qos);
    if (!write || text.empty() || !workLog_) return;
    workLog_->WriteWorkLog(kStatisticsStreamLevel, "srel", "recqos", "%s", text.c_str());
}

void RealStream::CheckPeriodicReports(int64_t nowTick) {
    bool write = false;
    int64_t elapsed = 0;
    if (StatisticsPeriodDue(&m_connectionPeriod.started, &m_connectionPeriod.last, kStatisticsConnectionSpanMs,
                            nowTick, &write, &elapsed) &&
        write) {
        ReportConnectionState();
    }
    if (m_streamIndex != 0) return;
    if (StatisticsPeriodDue(&m_statusPeriod.started, &m_statusPeriod.last, m_excepLogSpan, nowTick, &write,
                            &elapsed)) {
        bool video = false;
        bool audio = false;
        m_stats.TakeMissing(&video, &audio);
        ReportStatus(video, audio, write);
    }
    if (StatisticsPeriodDue(&m_streamPeriod.started, &m_streamPeriod.last, m_streamLogSpan, nowTick, &write,
                            &elapsed)) {
        ReportStreamRates(elapsed, write);
    }
    if (StatisticsPeriodDue(&m_recqosPeriod.started, &m_recqosPeriod.last, m_qosLogSpan, nowTick, &write,
                            &elapsed)) {
        ReportDirectUploadQos(write);
    }
}

// The cloud session's recording marks and live state: whether a frame is
// recorded (continuously or inside an event's record window), the record
// end tag and flag, the send decision the host's switch asks, the live
// state that the server's commands 0, 16 and 17 steer, and the event
// thread's media watch and live feedback rule.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bases/common/json/json_util.h"
#include "bases/common/sdk_log.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/connection/ConnectMgr.h"
#include "cloudstream/session/RealStream.h"
#include "cloudstream/relay/RelayBuilders.h"
#include "cloudstream/config/StreamLimits.h"
#include "src/cg/board/clock.h"

namespace {

constexpr int64_t kRecordMarginMs = 8000;
constexpr int64_t kRecordMarginLowPowerMs = 4000;
constexpr int64_t kRecordForceMarginMs = 99;
constexpr int kRecordEventEnd = 12;
constexpr int kRecordTagBytes = 512;
constexpr int kRecordFlagBytes = 100;
constexpr int kRecordHostLive = 2;
constexpr int kRecordHostWindowClosed = 89;
constexpr int64_t kRecordQuickUploadMs = 20000;
constexpr int64_t kRecordDirectKeyDistanceMs = 1000;
constexpr int64_t kRecordMediaCheckMs = 60000;
constexpr int64_t kRecordLiveGraceMs = 30000;
constexpr int kRecordExcVideoStopped = 13;
constexpr int kRecordExcAudioStopped = 14;
constexpr int kRecordExcVideoFlowing = 17;
constexpr int kRecordExcAudioFlowing = 18;
constexpr int kRecordReportAudioStopped = 6;
constexpr int kRecordReportVideoStopped = 7;
constexpr int kRecordCmdViewers = 0;
constexpr int kRecordCmdLiveStart = 16;
constexpr int kRecordCmdLiveStop = 17;

unsigned RecordId(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

// A value the cloud sends as decimal text (its leading number) or as a
// number (reals cut); 0 for anything else and for what int cannot hold.
int RecordTextOrNumber(const Internal::Json::Value& v) {
    if (v.isString()) {
        const long long n = std::strtoll(v.asCString(), nullptr, 10);
        return n >= INT_MIN && n <= INT_MAX ? static_cast<int>(n) : 0;
    }
    int n = 0;
    return JsonReadNumber(v, &n, JsonReals::kTruncate) ? n : 0;
}

}  // namespace

int RealStream::StartRecord(int64_t timeMs, int64_t* start, bool force) {
    if (Board::Clock::MonotonicMs() < m_profileWaitUntil) return 0;
    if (!m_bVideoRecord && !m_cloudFaceDetect) return 0;
    const SessionSettings::Switches switches = m_settings.Read();
    if (!switches.Has(SessionSettings::kOnlyEventStream)) return switches.Has(SessionSettings::kEnableRecord) ? 1 : 0;
    const int record = IsInEventWindow(timeMs, start, force);
    if (LowPower() && m_streamIndex == 0) {
        if (record) {
            m_records.SetEventWindowOpen(true);
        } else if (m_records.SetEventWindowOpen(false)) {
            const StreamCallbackParam& host = config_.CallbackParam();
            if (host.pfSetConfigCB) host.pfSetConfigCB(kRecordHostWindowClosed, nullptr);
        }
    }
    return record;
}

int RealStream::IsInEventWindow(int64_t timeMs, int64_t* start, bool force) {
    if (!m_events.SpecialStorage()) return 0;
    const bool lowPower = LowPower();
    const bool forced = force && !lowPower;
    const int64_t margin = forced ? kRecordForceMarginMs : lowPower ? kRecordMarginLowPowerMs : kRecordMarginMs;
    if (!m_events.InWindow(timeMs, margin, forced)) return 0;
    if (start) *start = m_records.WindowStart();
    return 1;
}

void RealStream::SetEventRecordPts(bool start, int64_t timeMs) {
    if (start) {
        m_records.MarkStart(timeMs, m_events.ActiveCount() == 0);
    } else {
        m_records.MarkStop(timeMs, true);
    }
}

int RealStream::UpdateRecordStatus(bool key, int64_t timeMs) {
    if (key) {
        int64_t start = 0;
        const bool record = StartRecord(timeMs, &start, false) != 0 && !(start != 0 && timeMs < start);
        if (record) {
            if (!m_records.SetRecording(true)) SDK_LOG(2, "%x: start recording timeline...\n", RecordId(this));
        } else if (m_records.SetRecording(false)) {
            SDK_LOG(2, "%x: stop recording timeline...\n", RecordId(this));
        }
    }
    const bool recording = m_records.Recording();
    if (m_settings.On(SessionSettings::kOnlyEventStream) && !recording && m_bLiveActive) return 2;
    return recording ? 1 : 0;
}

bool RealStream::OldestFrame(int64_t* timeMs, int* uploadMark) {
    StreamFrameInfo info{};
    if (!m_relayList.GetHeadFrameInfo(&info)) return false;
    *timeMs = info.cameraTime ? info.cameraTime : (info.record ? static_cast<int64_t>(info.record->timeMs) : 0);
    *uploadMark = info.uploadMark;
    return true;
}

int RealStream::SendEventEndTag(bool inSend) {
    if (!m_records.Recording()) return 1;
    if (inSend) {
        // With nothing buffered the next frame is about now.
        int64_t oldest = Board::Clock::WallMs();
        int mark = 0;
        OldestFrame(&oldest, &mark);
        if (StartRecord(oldest, nullptr, false)) return 1;
    }
    const unsigned self = RecordId(this);
    SDK_LOG(2, "%x: record end !\n", self);
    uint8_t packet[kRecordTagBytes];
    int length = sizeof packet;
    const int r = SetMediaPackageCmd(nullptr, 0, packet, &length, 0, kRecordEventEnd, 0, 0, m_link.Sending().lastSentStart, 0,
                                     nullptr, 0, nullptr, 0);
    if (r != 0) {
        SDK_LOG(8, "ret=%d, failed\n", r);
        return 0;
    }
    m_records.SetRecording(false);
    if (!Send(packet, length)) {
        SDK_LOG(8, "%x: cannot send end tag package!\n", self);
        return 0;
    }
    return 1;
}

int RealStream::SendRecordEndFlag(uint32_t gopStart, int64_t gopTime) {
    const unsigned self = RecordId(this);
    SDK_LOG(2, "send RECORDEND_3M_RELAYCONTROL msg, dwstarttime=%d,ipcamtime=%lld\n", static_cast<int>(gopStart),
            static_cast<long long>(gopTime));
    uint8_t packet[kRecordFlagBytes];
    int length = sizeof packet;
    if (SetMediaPackageCmd(nullptr, 0, packet, &length, 0, kRecordEventEnd, 0, 0, gopStart, 0, nullptr, gopTime,
                           nullptr, 0) != 0) {
        SDK_LOG(8, "%x: serialize 3m stop tag error!\n", self);
        return 0;
    }
    if (!Send(packet, length)) {
        SDK_LOG(8, "%x: cannot send 3m record stop package!\n", self);
        return 0;
    }
    return 1;
}

int RealStream::SendSpecifiedEvent(int code, int64_t timeMs) {
    uint8_t packet[kRecordTagBytes];
    int length = sizeof packet;
    if (SetMediaPackageCmd(nullptr, 0, packet, &length, 0, static_cast<uint32_t>(code), 0, 0, 0, 0, nullptr, timeMs,
                           nullptr, 0) != 0) {
        return 0;
    }
    SDK_LOG(2, "%x: send event:%d, %llu\n", RecordId(this), code, static_cast<unsigned long long>(timeMs));
    Send(packet, length);  // a failed send ends the connection in the next round
    return 1;
}

int RealStream::CanSendMedia() {
    if (!m_bCanSendStream || m_rate.Limited()) return 0;
    const int64_t since = m_onlineSince;
    const bool window = m_bInQuickUpload && since != 0 && Board::Clock::WallMs() - since < kRecordQuickUploadMs;
    bool reason = window || IsLiveOrTail();
    if (!reason) {
        int64_t oldest = Board::Clock::WallMs();
        int mark = 0;
        OldestFrame(&oldest, &mark);
        reason = StartRecord(oldest, nullptr, false) != 0;
    }
    return reason && IsConnectable() ? 1 : 0;
}

void RealStream::HandleLive(bool on) {
    const StreamCallbackParam& host = config_.CallbackParam();
    int handled = 0;
    if (on) {
        const int64_t now = Board::Clock::WallMs();
        m_liveStartTime = now;
        if (m_liveFirstStart == 0) m_liveFirstStart = now;
        m_bLiveActive = 1;
        int value = 1;
        if (host.pfSetConfigCB) host.pfSetConfigCB(kRecordHostLive, &value);
        handled = 1;
    } else if (m_bLiveActive) {
        m_bLiveActive = 0;
        m_liveEndTick = Board::Clock::MonotonicMs();
        UpdateEventAndLive(m_liveCombineSpan);
        int value = 0;
        if (host.pfSetConfigCB) host.pfSetConfigCB(kRecordHostLive, &value);
        m_liveStartTime = 0;
        m_liveFirstStart = 0;
        handled = 1;
    }
    SDK_LOG(2, "live %d, handled %d, m_bRateReachToMax:%d\n", on ? 1 : 0, handled, m_rate.Limited() ? 1 : 0);
}

void RealStream::UpdateEventAndLive(int64_t ms) {
    if (m_events.ExtendFinish(Board::Clock::MonotonicMs() + ms)) SDK_LOG(2, "event and live may finished %lldms later!\n", static_cast<long long>(ms));
}

int RealStream::HandleLiveCmd(const RelayMessage& message) {
    const ServerCmd& cmd = message.server_cmd;
    const unsigned self = RecordId(this);
    if (cmd.type == kRecordCmdViewers) {
        if (cmd.has_time_span) m_timeSpan = static_cast<int>(cmd.time_span);
        if (cmd.has_key_span && m_settings.On(SessionSettings::kStatic)) {
            SetStaticKeySpan(static_cast<int>(cmd.key_span));
            SDK_LOG(2, "%x: server cmd update static key frame interval %d\n", self, static_cast<int>(cmd.key_span));
        }
        if (cmd.client_count > 0 && (m_timeSpan == 0 || m_staticKeySpan > 0)) {
            SDK_LOG(8, "%x: %d of client connected but no need to upload thumbnail or still static stream \n", self,
                    static_cast<int>(cmd.client_count));
        }
        SDK_LOG(2, "%x: server cmd get time_span %d(ms), client count %d, deviceid:%s\n", self, m_timeSpan.load(),
                static_cast<int>(cmd.client_count), cmd.deviceid ? cmd.deviceid : "");
        if (cmd.client_count == 0 && m_settings.On(SessionSettings::kOnlyEventStream)) HandleLive(false);
        if (cmd.deviceid) {
            m_talk.StopTalk(cmd.deviceid, [self](const std::string& source) {
                SDK_LOG(2, "%x: audio talk from %s stopped because device offline.\n", self, source.c_str());
            });
        }
        return 0;
    }
    if (cmd.has_key_span && cmd.key_span != 0) m_liveCombineSpan = cmd.key_span;
    if (cmd.has_time_span && cmd.time_span != 0) m_liveCheckSpan = cmd.time_span;
    if (cmd.type == kRecordCmdLiveStart && cmd.extra_info) {
        SDK_LOG(2, "cmd:%d, extra info:%s\n", static_cast<int>(cmd.type), cmd.extra_info);
        Internal::Json::Value extra;
        const Internal::Json::Value* upmode = nullptr;
        const Internal::Json::Value* duration = nullptr;
        if (JsonParseText(cmd.extra_info, &extra) && extra.isObject()) {
            upmode = JsonFind(extra, "upmode");
            duration = JsonFind(extra, "duration");
        }
        if (upmode && upmode->isString() && upmode->asString() == "1" && duration && !duration->isNull() &&
            m_uploadState.Path() == kUploadPathDirect) {
            bool sending = false;
            CheckInSendDataProc(&sending);
            if (!sending && m_bVideoRecord && m_directStorageEvent == 0) {
                const int64_t now = Board::Clock::WallMs();
                const int64_t start = m_gopList.FindKeyTimeBefore(now, kRecordDirectKeyDistanceMs);
                const int dur = RecordTextOrNumber(*duration);
                const Internal::Json::Value* event = JsonFind(extra, "event");
                if (event) m_directStorageEvent = RecordTextOrNumber(*event);
                SDK_LOG(2, "start to upload data via directstorage, dur:%d, pts:%lld, m_directStorageEvent:%d\n", dur,
                        static_cast<long long>(start), m_directStorageEvent);
                SendSpecifiedEvent(m_directStorageEvent, start);
            } else {
                SDK_LOG(2, "ignore server cmd 16,isSendingData:%d m_bVideoRecord:%d, m_directStorageEvent:%d\n",
                        sending ? 1 : 0, m_bVideoRecord.load(), m_directStorageEvent);
            }
            return 0;
        }
    }
    const int act = cmd.type == kRecordCmdLiveStart ? 1 : 0;
    SDK_LOG(2, "receive live cmd %d, check live span %lldms, live combine %lldms\n", act,
            static_cast<long long>(m_liveCheckSpan.load()), static_cast<long long>(m_liveCombineSpan.load()));
    WorkLog("lve", "chn,%d|strm,%d|act,%d", m_channel, m_streamIndex, act);
    HandleLive(act != 0);
    if (act) m_liveStartTime = Board::Clock::WallMs();
    return 0;
}

void RealStream::CheckMediaFlow(int64_t nowTick) {
    if (!m_events.MediaCheckDue(nowTick, kRecordMediaCheckMs)) return;
    const StreamCallbackParam& host = config_.CallbackParam();
    const int64_t video = m_intake.LastArrival(true);
    if (video != 0 && nowTick - video < kRecordMediaCheckMs) {
        ReportStreamException(kRecordExcVideoFlowing);
    } else {
        ReportStreamException(kRecordExcVideoStopped);
        m_stats.MarkMissing(true);
        if (host.pfStatusReportCB) host.pfStatusReportCB(kRecordReportVideoStopped, nullptr);
    }
    if (!m_intake.ConfigReady(false)) return;
    const int64_t audio = m_intake.LastArrival(false);
    if (audio != 0 && nowTick - audio < kRecordMediaCheckMs) {
        ReportStreamException(kRecordExcAudioFlowing);
    } else {
        ReportStreamException(kRecordExcAudioStopped);
        m_stats.MarkMissing(false);
        if (host.pfStatusReportCB) host.pfStatusReportCB(kRecordReportAudioStopped, nullptr);
    }
}

void RealStream::CheckLiveFeedback() {
    if (!m_bLiveActive) return;
    const int64_t due = m_liveStartTime + 2 * m_liveCheckSpan + kRecordLiveGraceMs;
    if (Board::Clock::WallMs() <= due) return;
    SDK_LOG(2, "no feedback of live received.\n");
    HandleLive(false);
}

// The cloud session's write thread: one relay connection at a time, the
// server rounds, the send decision, the online report, the clock check and
// the pause between connections.
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "bases/common/sdk_log.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/connection/ConnectMgr.h"
#include "cloudstream/buffers/ScratchBytes.h"
#include "cloudstream/session/RealStream.h"

#include "cloudstream/quality/QosCollector.h"
#include "cloudstream/relay/StreamFaultInjector.h"
#include "cloudstream/relay/RelayBuilders.h"
#include "cloudstream/config/RelayIpMgr.h"
#include "cloudstream/relay/StreamHelpers.h"
#include "cloudstream/config/StreamLimits.h"
#include "cloudstream/devicelog/IWorkLogManager.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_thread.h"

namespace {

constexpr int64_t kLoopClockJumpMs = 1800000;
constexpr int64_t kLoopOfflineCheckMs = 15000;
constexpr int64_t kLoopQuickUploadMs = 20000;
constexpr int64_t kLoopThirdAuthSpanMs = 60000;
constexpr int kLoopNotifyBytes = 512;
constexpr int kLoopConfigRoom = 4096;
constexpr int kLoopStaticTagRoom = 512;
constexpr int kLoopIndexBytes = 2048;  // the room a storage-index entry is built in
constexpr int64_t kLoopDeviceLogMs = 1000;
constexpr int kLoopFirstKeyLevel = 12;
// The most frames, and the longest time, one round of the send loop sends
// before it looks at the server again.
constexpr int kLoopFramesPerRound = 8;
constexpr int64_t kLoopRoundSendMs = 20;
constexpr int kHostCodeLive = 2;
constexpr int kHostCodeOnline = 22;
constexpr int kHostCodeWiredAdd = 65;
constexpr int kHostCodeRateLimit = 47;
constexpr int kReportOfflineLive = 11;
constexpr int kReportClock = 16;

unsigned LoopId(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

bool RealStream::WriteWait(int64_t ms) {
    m_link.WaitFor(ms * 1000, [this] { return m_bWrite.load() == 0; });
    return m_bWrite.load() != 0;
}

int RealStream::Send(const void* data, int length) {
    // Only the write thread sends, and only while its connection lives.
    if (!m_link.Connection()) return 0;
    return m_link.Connection()->NonBlockingSend(data, length, kRelaySendLimitMs);
}

int RealStream::SendIpcamData(const void* data, int size, const char* viewerId) {
    if (!m_link.Connection()) return 0;
    return m_link.Connection()->SendDataByIPCamCmd(data, size, m_channel, viewerId);
}

bool RealStream::IsConnectable() {
    if (!m_bConnectAllowed) return false;
    if (m_bProxyMode) return true;
    return m_bRelayMode && m_bWrite && config_.GetOnline(m_channel) != 0;
}

bool RealStream::IsLiveOrTail() {
    if (m_bLiveActive) return true;
    const int64_t end = m_liveEndTick;
    return end != 0 && Board::Clock::MonotonicMs() - end <= static_cast<int64_t>(m_settings.UploadDelaySpan()) * 1000;
}

void RealStream::_LocalSendDataProc() {
    cg_thread_set_name(nullptr, "STREAMMGR");
    SDK_LOG(2, "%x:enter into %s.\n", LoopId(this), "_LocalSendDataProc");
    if (m_bHighPrio || (m_streamIndex == 0 && LowPower())) {
        SDK_LOG(2, "need to set thread priority to -20\n");
        if (setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), -20) != 0) {
            SDK_LOG(7, "thread priority -20 refused: %s\n", std::strerror(errno));
        }
    }
    ScratchBytes sendBuf(static_cast<size_t>(config_.MaxFrameLen()));
    RelayFrameBuffer frame{sendBuf.data(), static_cast<uint32_t>(sendBuf.size()), 0};
    ConnectMgr* connection = m_link.Open([&] {
        ConnectMgr* c = new ConnectMgr(config_, cache_, workLog_, faults_);
        c->m_cbUser = this;
        c->m_callback = IPCameraSetting;
        c->m_frameBuf = &frame;
        c->m_channel = m_channel;
        c->m_bCanUseNewEvent = m_bCanUseNewEvent;
        c->m_bHasClientId = m_settings.On(SessionSettings::kClientId) ? 1 : 0;
        c->m_bNotUseNewThumbMode = m_bNotUseNewThumbMode;
        c->m_bTokenSupported = m_bInQuickUpload ? 0 : 1;
        return c;
    });
    connection->m_connType = m_streamIndex != 0 ? ConnectMgr::kConnSecond : ConnectMgr::kConnMain;
    const StreamCallbackParam& host = config_.CallbackParam();

    while (m_bWrite) {
        if (IsConnectable()) {
            if (m_bLiveActive && host.pfSetConfigCB) {
                int off = 0;
                host.pfSetConfigCB(kHostCodeLive, &off);
            }
            m_bLiveActive = 0;
            m_liveEndTick = 0;
            m_bNeedCheckOffline = 0;
            if (m_bQuickReconnect) {
                m_bQuickReconnect = 0;
                m_link.Connection()->SetQuickConnect();
            }
            if (m_link.Sending().startWriteData) {
                m_link.Sending().startWriteData = 0;
                SDK_LOG(2, "start write data is switch to %d\n", 0);
            }
            m_link.SetLastUploadNotifyType(-1);
            SDK_LOG(2, "%p:enter into NonBlockingSendDataProc\n", static_cast<void*>(this));
            NonBlockingSendDataProc();
            SDK_LOG(2, "%p:quit NonBlockingSendDataProc\n", static_cast<void*>(this));
            if (m_link.Sending().startWriteData) {
                m_link.Sending().startWriteData = 0;
                SDK_LOG(2, "start write data is switch to %d\n", 0);
            }
            CloseConnection();
        }
        if (m_bQuickReconnect) {
            m_bQuickReconnect = 0;
            m_link.Connection()->SetQuickConnect();
            continue;
        }
        if (m_bNetworkChanged) {
            // The count is the thread's: the first change gives four rounds
            // without pause, every later one a single round.
            if (++m_link.Sending().networkRetries > 3) m_bNetworkChanged = 0;
            continue;
        }
        if (m_link.Connection()->IsRelayIpsCleared()) {
            m_link.Connection()->SetRelayIpsCleared(false);
            continue;
        }
        if (!m_bConnectAllowed) {
            m_bConnectAllowed = 1;
            WorkLogOff(9);
            continue;
        }
        // Steps end at fixed offsets from the pause's start, so a late look
        // never stretches the pause.
        const int pauseS = LowPower() ? 1 : 3;
        const int64_t pauseStart = Board::Clock::MonotonicMs();
        m_link.SetPauseUntil(pauseStart + pauseS * 1000);
        for (int i = 1; i <= pauseS; ++i) {
            if (!WriteWait(pauseStart + i * 1000 - Board::Clock::MonotonicMs())) break;
        }
        m_link.SetPauseUntil(0);
    }

    m_link.Close();
    m_bOnline = 0;
    StreamBufLock lock(m_streamBuf);
    m_relayList.ClearBuffer(true, nullptr);
}

void RealStream::CloseConnection() {
    const StreamCallbackParam& host = config_.CallbackParam();
    m_talk.StopTalk(nullptr);
    if (m_bOnline) {
        if (Board::Clock::WallMs() - m_onlineSince > kLoopOfflineCheckMs) {
            m_bNeedCheckOffline = 1;
            SDK_LOG(2, "need check offline\n");
        }
        m_bOnline = 0;
        if (host.pfStatusReportCB) {
            m_online.NoteOffline(Board::Clock::WallMs());
            if (IsLiveOrTail()) host.pfStatusReportCB(kReportOfflineLive, nullptr);
        }
        CheckRelayConnected(0);
    }
    if (m_eventThumbMgr) m_eventThumbMgr->RemoveAllEventThumbReq();
    StopRelayQos(false);
    m_link.Connection()->ShutdownConnection();
    if (m_streamIndex == 0) {
        int zero = 0;
        config_.SetConfig(kCfgRelayLink, &zero, m_channel);
        if (m_bInWiredAddProc && host.pfSetConfigCB) host.pfSetConfigCB(kHostCodeWiredAdd, &zero);
    }
}

int RealStream::NonBlockingSendDataProc() {
    const unsigned self = LoopId(this);
    m_gopInfo.ResetConnectionState();
    m_onlineSince = 0;
    m_lastDeviceLogTick = 0;
    m_sendGap.Reset();
    m_events.ResetResendTimes();
    m_indexTryTime = 0;
    m_indexTryCount = 0;

    const int r = m_link.Connection()->ConnectRelayServer(0, false);
    if (r < 0) return r;
    m_link.CountConnection();
    int64_t reference = Board::Clock::WallMs();
    if (m_bInWiredAddProc) m_bNeedSendLoginMsg = 1;
    m_link.Sending().framePending = 1;
    bool loginSent = false;
    int loggedIn = 0;
    bool inSend = false;
    bool wasSending = false;
    bool keyWait = true;
    bool firstReadDone = false;
    RelayQosGop gop{};
    // Audio goes out only behind its configuration, which travels with the
    // key frames: audio taken in after the key frame of the group was read
    // waits for the next key frame.
    bool audioConfigSent = false;
    // Room for a frame of the maximum length, the configuration and a
    // static marker before it.
    ScratchBytes sendBuf(static_cast<size_t>(config_.MaxFrameLen()) + kLoopConfigRoom + kLoopStaticTagRoom);
    const int frameRoom = static_cast<int>(sendBuf.size()) - kLoopStaticTagRoom;

    for (;;) {
        if (!m_bWrite) return 0;
        const bool offline = m_bRelayMode && !m_bProxyMode && config_.GetOnline(m_channel) == 0;
        if (!m_bConnectAllowed || (!m_bProxyMode && !m_bRelayMode) || offline) {
            SDK_LOG(2, "%x: ShouldDisConnect!\n", self);
            return 0;
        }
        if (m_bQuickReconnect && Board::Clock::MonotonicMs() >= m_quickReconnectDeadline) {
            SDK_LOG(2, "quick reconnect and assign, disconnected now\n");
            return 0;
        }
        if (CheckSysTime(&reference) != 0) {
            SDK_LOG(2, "%x: CheckSysTime failed!\n", self);
            return -1;
        }
        if (InteractWithServer(&loginSent, &loggedIn) != 0) return -1;
        if (SendLiveThumb(sendBuf.data(), static_cast<int>(sendBuf.size())) != 0) return -1;
        if (m_bSendRecordEndFlag) {
            if (!SendRecordEndFlag(m_link.Sending().lastGopStart, m_link.Sending().lastGopTime)) {
                SDK_LOG(2, "%x: SendRecordEndFlag failed!\n", self);
                return -1;
            }
            m_bSendRecordEndFlag = 0;
            m_link.Sending().framePending = 0;
        }
        m_link.Sending().framePending = 0;
        int64_t recordStart = 0;
        CheckInSendDataProc(&inSend, &recordStart);
        if (!LowPower() && !loggedIn) {
            // Nothing goes out before the login response.
            WriteWait(100);
            continue;
        }
        if (m_streamIndex == 0 && SendUploadNotify(inSend) != 0) return -1;
        if (SendRateNotice() != 0) return -1;
        if (!inSend) {
            // No frame is read this round: the next frame ends its wait.
            m_sendLoopIdle = true;
            if (wasSending) {
                SDK_LOG(2, "%x: stop video/audio sending, last video %d, last audio %d!\n", self, 0, 0);
                wasSending = false;
                keyWait = true;
                firstReadDone = false;
                StopRelayQos(true);
            }
            if (!SendEventEndTag(false)) {
                SDK_LOG(8, "%x: send event stop package error!\n", self);
                return -1;
            }
            continue;
        }
        // The frames waiting in the relay list go out one after another in
        // this round, up to a bound of frames and time: a tick's audio and
        // video take one round (one look at the server and its checks), and
        // a backlog still leaves the server its turn between rounds.
        const int64_t roundStart = Board::Clock::MonotonicMs();
        // The round's packets share socket writes (a tick's audio goes out
        // with its video frame's first records).
        m_link.Connection()->HoldSends();
        for (int taken = 0;; ++taken) {
            if (taken > 0 && (taken >= kLoopFramesPerRound || !m_bWrite ||
                              Board::Clock::MonotonicMs() - roundStart >= kLoopRoundSendMs)) {
                break;
            }
            const LoopFrameStep step = SendBufferedFrame(&keyWait, &firstReadDone, &wasSending, &audioConfigSent,
                                                         &gop, sendBuf, frameRoom, recordStart);
            if (step == LoopFrameStep::kFailed) return -1;
            if (step == LoopFrameStep::kLeave) return 0;
            if (step == LoopFrameStep::kListEmpty) {
                // The list was found empty (the loop is marked idle under
                // the store's lock): the next round waits, and the next
                // frame ends its wait.
                m_link.Sending().framePending = 0;
                break;
            }
        }
        if (!m_link.Connection()->ReleaseSends(kRelaySendLimitMs)) {
            SDK_LOG(8, "%x: cannot send video/audio data!\n", self);
            return -1;
        }
    }
}

RealStream::LoopFrameStep RealStream::SendBufferedFrame(bool* keyWait, bool* firstReadDone, bool* wasSending,
                                                         bool* audioConfigSent, RelayQosGop* gop,
                                                         ScratchBytes& sendBuf, int frameRoom,
                                                         int64_t recordStart) {
    const unsigned self = LoopId(this);
    // The first read of a sending run starts at the newest key frame,
    // unless the buffered frames are wanted (event-only or backlog).
    const bool newestKey = !*firstReadDone && !m_settings.On(SessionSettings::kOnlyEventStream) && !m_bSendBacklog;
    if (newestKey) *firstReadDone = true;
    int length = 0;
    BufferedFrame frame{};
    m_link.Sending().framePending = 0;
    if (!GetBufferedFrame(newestKey, keyWait, &frame, sendBuf.data(), &length, frameRoom, recordStart)) {
        return LoopFrameStep::kFailed;
    }
    // GetBufferedFrame marks a frame read as pending.
    const LoopFrameStep skipped =
        m_link.Sending().framePending ? LoopFrameStep::kSkipped : LoopFrameStep::kListEmpty;
    if (frame.savemodeChanged) {
        SDK_LOG(2, "savemode changed.\n");
        if (!SendRecordEndFlag(m_link.Sending().lastGopStart, m_link.Sending().lastGopTime)) {
            return LoopFrameStep::kFailed;
        }
    }
    if (!frame.produced) return skipped;
    if (frame.isKey) {
        *audioConfigSent = frame.audioConfig;
    } else if (!frame.isVideo && !*audioConfigSent) {
        return LoopFrameStep::kSkipped;  // the relay has no configuration to decode it with
    }
    if (!*wasSending) {
        SDK_LOG(2, "%x: enter into sending data loop\n", self);
        *wasSending = true;
        StartRelayQos(gop);
    }
    if (m_settings.On(SessionSettings::kStatic) &&
        !CheckStaticTag(frame, sendBuf.data(), &length, static_cast<int>(sendBuf.size()))) {
        return LoopFrameStep::kFailed;
    }
    if (frame.isVideo && m_settings.On(SessionSettings::kFaceInStream)) SendStreamFaceInfo(frame.startTime);
    if (frame.isKey && frame.isVideo && m_bLiveActive) {
        const int64_t liveFirst = m_liveFirstStart;
        const int delay = faults_.KeyFrameDelay(liveFirst ? (Board::Clock::WallMs() - liveFirst) / 1000 : 0);
        if (delay > 0 && !WriteWait(delay)) return LoopFrameStep::kLeave;
    }
    if (!m_settings.On(SessionSettings::kOnlyEventStream)) {
        const int gap = SendGapRule(frame);
        if (gap < 0) return LoopFrameStep::kFailed;
        if (gap == 0) return LoopFrameStep::kSkipped;
    }
    const int64_t before = Board::Clock::MonotonicMs();
    if (!Send(sendBuf.data(), length)) {
        SDK_LOG(8, "%x: cannot send video/audio data, with time %lld!\n", self,
                static_cast<long long>(Board::Clock::MonotonicMs() - before));
        return LoopFrameStep::kFailed;
    }
    m_link.Sending().lastSentStart = frame.startTime;
    if (frame.isVideo) m_faceDetect.SetTxVideoPts(frame.startTime);
    CountSentForQos(frame, length, gop);
    if (frame.isKey && frame.isVideo) {
        m_link.Sending().lastGopStart = frame.startTime;
        m_link.Sending().lastGopTime = frame.cameraTime;
    }
    if (frame.isKey && config_.GetChannelCount() < 2) m_llSendIframeTime = frame.cameraTime;
    const int64_t restored = frame.isKey ? m_restoreTick.exchange(0) : 0;
    if (restored != 0 && workLog_) {
        workLog_->WriteWorkLog(kLoopFirstKeyLevel, "srel", "firstI", "restore,%lld|gen,%lld|send,%lld",
                               static_cast<long long>(restored), static_cast<long long>(frame.cameraTime),
                               static_cast<long long>(Board::Clock::WallMs()));
    }
    if (!SendEventEndTag(true)) {
        SDK_LOG(8, "%x: send event stop package error!\n", self);
        return LoopFrameStep::kFailed;
    }
    return LoopFrameStep::kSent;
}

// The sending phase's QoS: the relay list is followed from its first frame
// (and polled by the collector when it may collect); the QoS span's report
// runs on stream 0 only.
void RealStream::StartRelayQos(RelayQosGop* gop) {
    m_relayQos.Start(&m_relayList, m_channel, m_streamIndex);
    if (CQosCollector::Instance()->GetCanQos()) CQosCollector::Instance()->AddBuffer(&m_relayList);
    *gop = RelayQosGop{};
    gop->periodStart = Board::Clock::MonotonicMs();
}

void RealStream::StopRelayQos(bool report) {
    if (!m_relayQos.Started()) return;
    if (report) m_relayQos.Report();
    m_relayQos.Stop();
    if (CQosCollector::Instance()->GetCanQos()) CQosCollector::Instance()->RemoveBuffer(&m_relayList);
}

void RealStream::CountSentForQos(const BufferedFrame& frame, int length, RelayQosGop* gop) {
    const int64_t span = m_streamIndex == 0 ? m_qosLogSpan.load() : 0;
    if (span <= 0) return;
    const int64_t now = Board::Clock::MonotonicMs();
    if (frame.isKey && frame.isVideo) {
        if (gop->open) m_relayQos.AddGop(static_cast<int>(now - gop->sendStart), gop->videoBytes, gop->bytes);
        *gop = RelayQosGop{true, now, 0, 0, gop->periodStart};
        if (now - gop->periodStart > span) {
            m_relayQos.Report();
            gop->periodStart = now;
        }
    }
    if (frame.isVideo) gop->videoBytes += length;
    gop->bytes += length;
}

int RealStream::SendGapRule(const BufferedFrame& frame) {
    const StreamSendGap::Verdict verdict =
        m_sendGap.Judge(frame.isKey, frame.isVideo, frame.cameraTime, m_onlineSince, Board::Clock::WallMs());
    if (verdict == StreamSendGap::kSend) return 1;
    if (verdict == StreamSendGap::kHold) return 0;
    SDK_LOG(2, "%x: send gap %d ms from %lld\n", LoopId(this), m_sendGap.Length(),
            static_cast<long long>(frame.cameraTime));
    return SendRecordEndFlag(m_link.Sending().lastGopStart, m_link.Sending().lastGopTime) ? 0 : -1;
}

int RealStream::SendUploadNotify(bool inSend) {
    int type;
    if (m_uploadState.Path() == kUploadPathDirect) {
        type = m_rawDataSave.IsWriteData() ? 4 : 3;
    } else {
        type = inSend ? 6 : 5;
    }
    if ((m_link.Sending().startWriteData != 0) != inSend) {
        m_link.Sending().startWriteData = inSend ? 1 : 0;
        SDK_LOG(2, "start write data is switch to %d\n", m_link.Sending().startWriteData);
    }
    if (type == m_link.LastUploadNotifyType()) return 0;
    m_link.SetLastUploadNotifyType(type);
    SDK_LOG(2, "upload mode notify type switch to %d.\n", type);
    uint8_t packet[kLoopNotifyBytes];
    int length = sizeof packet;
    MsgInfo info{};
    info.type = static_cast<uint32_t>(type);
    if (!SerializeProtobuf(7, &info, packet, &length) || !Send(packet, length)) {
        SDK_LOG(8, "return error\n");
        return -1;
    }
    return 0;
}

int RealStream::SendRateNotice() {
    const int notice = m_rate.TakeNotice();
    if (notice == SessionRateWatch::kNoticeNone) return 0;
    const bool normal = notice == SessionRateWatch::kNoticeNormal;
    uint8_t packet[kLoopNotifyBytes];
    int length = sizeof packet;
    MsgInfo info{};
    info.type = normal ? 2 : 1;
    if (!SerializeProtobuf(7, &info, packet, &length) || !Send(packet, length)) {
        SDK_LOG(8, "return error\n");
        return -1;
    }
    WorkLog("ratelimit", "chn,%d|strm,%d|status,%d|limit,%d", m_channel, m_streamIndex,
            m_rate.Limited() ? 1 : 0, config_.RateLimit());
    const StreamCallbackParam& host = config_.CallbackParam();
    int value = normal ? 1 : 0;
    if (host.pfSetConfigCB) host.pfSetConfigCB(kHostCodeRateLimit, &value);
    return 0;
}

int RealStream::InteractWithServer(bool* loginSent, int* loggedIn) {
    const unsigned self = LoopId(this);
    if (m_bRelayMode && !*loginSent) {
        if (m_link.Connection()->SendRequest(false) < 0) {
            SDK_LOG(8, "%x: CheckSendRequest failed!\n", self);
            return -1;
        }
        *loginSent = true;
    }
    // A relay that took the login and never answers it (while it still
    // answers pings) would hold the connection for good: dropped once the
    // login's budget is spent, so the next connection may reach another.
    if (NonBlockingReadRelayServer(loggedIn) != 0 ||
        (*loginSent && !*loggedIn && m_link.Connection()->LoginResponseOverdue())) {
        SDK_LOG(8, "%x: CheckReadRelayServer failed!\n", self);
        return -1;
    }
    if (!m_link.Connection()->PingPongCheckOk()) {
        SDK_LOG(8, "%x: PingPongCheckOk failed!\n", self);
        return -1;
    }
    if (m_bNeedSendLoginMsg) {
        ScratchBytes buffer(static_cast<size_t>(config_.MaxFrameLen()));
        if (!CheckSendLoginMessageCmd(buffer.data(), static_cast<int>(buffer.size()))) {
            SDK_LOG(8, "%x: CheckSendLoginMessageCmds failed!\n", self);
            return -1;
        }
    }
    if (!CheckSendIPCmd()) {
        SDK_LOG(8, "%x: CheckSendIPCmd failed!\n", self);
        return -1;
    }
    if (*loggedIn && m_bSendDeviceLog > 0 &&
        (m_lastDeviceLogTick == 0 || Board::Clock::MonotonicMs() - m_lastDeviceLogTick > kLoopDeviceLogMs) &&
        !CheckSendDeviceLog()) {
        SDK_LOG(8, "%x: CheckSendDeviceLog failed!\n", self);
        return -1;
    }
    if (!m_bOnline || !*loggedIn) return 0;
    if (!CheckSendSDCardEventThumb()) {
        SDK_LOG(8, "%x: CheckSendSDCardEventThumb failed!\n", self);
        return -1;
    }
    if (CheckSendStorageInfo() != 0) {
        SDK_LOG(8, "%x: CheckSendStorageInfoMessageCmd failed!\n", self);
        return -1;
    }
    if (CheckSendEvent() != 0) {
        SDK_LOG(8, "%x: CheckSendEvent failed!\n", self);
        return -1;
    }
    {
        uint8_t index[kLoopIndexBytes];
        if (CheckSendIndexInfo(index, sizeof index) != 0) {
            SDK_LOG(8, "%x：CheckSendIndexInfo failed!\n", self);
            return -1;
        }
    }
    {
        uint8_t dst[512];
        if (!CheckDstInfoCmd(dst, sizeof dst)) {
            SDK_LOG(8, "%p: CheckDstInfoCmd failed!\n", static_cast<void*>(this));
            return -1;
        }
    }
    if (!CheckSendPBBufMsg()) {
        SDK_LOG(8, "%x: CheckSendPBBufMsg failed!\n", self);
        return -1;
    }
    if (m_usageImage.Count()) {
        ScratchBytes buffer(static_cast<size_t>(config_.MaxFrameLen()));
        if (SendUsageImage(buffer.data(), static_cast<int>(buffer.size())) != 0) {
            SDK_LOG(8, "%p: CheckSendUsageImage failed!\n", static_cast<void*>(this));
            return -1;
        }
    }
    if (m_events.SpecialStorage()) CheckStopEvent();
    {
        std::vector<uint8_t> buffer;
        CheckFaceEvent(&buffer);
        CheckHeatMapEvent(&buffer);
        if (CheckFaceRecog(&buffer) != 0) {
            SDK_LOG(8, "%p: CheckFaceRecog failed!\n", static_cast<void*>(this));
            return -1;
        }
    }
    if (CheckSendAIData() != 0) {
        SDK_LOG(8, "%p: CheckSendAIData failed!\n", static_cast<void*>(this));
        return -1;
    }
    if (m_bOnline && m_settings.On(SessionSettings::kCommonThirdEvent) && CommonThirdEventDue() &&
        CommonThirdEventAuth() != 0) {
        SDK_LOG(8, "%p: CommonThirdEventAuth failed!\n", static_cast<void*>(this));
        return -1;
    }
    return 0;
}

bool RealStream::CommonThirdEventDue() {
    const int pending = m_thirdAuthNum.load();
    if (pending == 3) return true;
    if (!(m_commonThirdEvent.NeedAuth() || m_commonThirdEvent.NeedRefreshAuth() || pending == 1 || pending == 2)) {
        return false;
    }
    return m_lastThirdAuthTick == 0 || Board::Clock::MonotonicMs() - m_lastThirdAuthTick >= kLoopThirdAuthSpanMs;
}

int RealStream::CommonThirdEventAuth() {
    m_lastThirdAuthTick = Board::Clock::MonotonicMs();
    uint8_t buffer[512];
    int length = sizeof buffer;
    if (SerializeThirdEventAuth("auth", "", buffer, &length) != 1 || Send(buffer, length) <= 0) {
        SDK_LOG(8, "return error\n");
        return -1;
    }
    SDK_LOG(2, "send MESSAGE_CMD_QUERY_COM_THD_EVT <auth> message, auth_num %d\n", m_thirdAuthNum.load());
    if (m_thirdAuthNum > 0) --m_thirdAuthNum;
    return 0;
}

void RealStream::CheckInSendDataProc(bool* inSend, int64_t* recordStart) {
    const bool mayMedia = m_mediaConfig.ParamLen() > 0 && m_bCanSendStream && !m_rate.Limited();
    bool window = false;
    if (m_bInQuickUpload) {
        const int64_t since = m_onlineSince;
        if (since != 0 && Board::Clock::WallMs() - since < kLoopQuickUploadMs) {
            window = true;
        } else if (since != 0) {
            SDK_LOG(2, "quit from quick upload\n");
            m_bInQuickUpload = 0;
        }
    }
    // With nothing buffered the next frame is about now.
    int64_t oldest = Board::Clock::WallMs();
    int mark = 0;
    OldestFrame(&oldest, &mark);
    int64_t start = 0;
    const bool record = StartRecord(oldest, &start, false) != 0;
    if (recordStart) *recordStart = record ? start : 0;
    const bool reason = window || IsLiveOrTail() || record;
    const bool connectable = IsConnectable();
    if (mayMedia && reason && connectable) {
        if (m_uploadState.NeedToken() || IsLiveOrTail() || window) {
            m_link.Connection()->StartQueryToken(true);
        } else if (mark == kUploadPathRelay || mark == kUploadPathDirect) {
            m_link.Connection()->StartQueryToken(mark == kUploadPathRelay);
        }
    } else {
        m_link.Connection()->StartQueryToken(false);
    }
    const bool next = mayMedia && reason && connectable && m_link.Connection()->IsRelayTokenValid();
    if (next != *inSend) {
        SDK_LOG(2, next ? "%p: start to send real stream data to relay.\n"
                        : "%p: stop to send real stream data to relay.\n",
                static_cast<void*>(this));
    }
    *inSend = next;
}

void RealStream::CheckRelayConnected(int online) {
    if (m_streamIndex != 0 || m_channel != 0) return;
    const StreamCallbackParam& host = config_.CallbackParam();
    if (!host.pfSetConfigCB) return;
    int64_t lastKey = m_llSendIframeTime;
    const int64_t uploaded = m_direct.LastTime();
    if (uploaded > lastKey) lastKey = uploaded;
    SDK_LOG(2, "last key:%lld\n", static_cast<long long>(lastKey));
    struct {
        int32_t online;
        int64_t lastKey;
    } record{online, lastKey};
    host.pfSetConfigCB(kHostCodeOnline, &record);
    SDK_LOG(2, "%x: notify online %d...\n", LoopId(this), online);
}

int RealStream::StartSendStreamData(int mode) {
    if (mode) {
        m_bCanSendStream = mode;
        m_talk.SetAllowed(mode);
        SDK_LOG(2, "%s to send audio/video data.m_bSendRecordEndFlag=%d, can audio talk %d\n", "start",
                m_bSendRecordEndFlag.load(), mode);
        return 1;
    }
    if (CanSendMedia()) m_bSendRecordEndFlag = 1;
    m_bCanSendStream = 0;
    m_pictures.DropThumbnail();
    StopAllEvent(false);
    m_talk.Disallow([this](const std::string& source) {
        SDK_LOG(2, "%x: audio talk from %s stopped because turn off\n", LoopId(this), source.c_str());
    });
    SDK_LOG(2, "%s to send audio/video data.m_bSendRecordEndFlag=%d, can audio talk %d\n", "stop",
            m_bSendRecordEndFlag.load(), 0);
    return 1;
}

int RealStream::CheckSysTime(int64_t* reference) {
    const int64_t now = Board::Clock::WallMs();
    const int64_t delta = now - *reference;
    if (delta <= kLoopClockJumpMs && delta >= -kLoopClockJumpMs) {
        *reference = now;
        return 0;
    }
    SDK_LOG(8, "%p: systime error, delta=%lld.\n", static_cast<void*>(this), static_cast<long long>(delta));
    // The host hears of the jump as stream exception 11 first, then as the
    // status report.
    ReportStreamException(kStreamExceptionClock);
    const StreamCallbackParam& host = config_.CallbackParam();
    if (host.pfStatusReportCB) host.pfStatusReportCB(kReportClock, nullptr);
    cache_.Clear();
    WorkLogOff(6);
    return -1;
}

// The cloud session's events: fifty slots, one per event type, that the
// camera core and the server's commands start and stop, turned into event
// messages once per server round; pulse events end by themselves, forced
// stops end events past their record duration, and a reconnect announces
// every open event again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bases/common/json/json_util.h"
#include "bases/common/sdk_log.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/connection/ConnectMgr.h"
#include "cloudstream/session/RealStream.h"
#include "cloudstream/relay/RelayBuilders.h"
#include "cloudstream/relay/RelayTables.h"
#include "cloudstream/relay/StreamHelpers.h"
#include "cloudstream/config/StreamLimits.h"
#include "src/cg/board/clock.h"

namespace {

constexpr int64_t kEventsFarFromNowMs = 60000;
constexpr int64_t kEventsKeyMoveMs = 9999;
constexpr int64_t kEventsKeySearchMs = 1000;
constexpr int64_t kEventsFinishMs = 15000;
constexpr int kEventsTypeLimit = 1000;
constexpr int kEventsCall = 36;
constexpr int kEventsTimeOnly = 33;
constexpr int kEventsFaceRecog = 30;
constexpr int kEventsThirdFace = 31;
constexpr int kEventsModeThirdFace = 1 << 8;
constexpr int kEventsErrThirdFace = -5966;
constexpr int kEventsErrType = -5994;
constexpr int kEventsErrCallOpen = -5956;
constexpr int kEventsReportFarTime = 12;
constexpr int kEventsHostCall = 51;
constexpr int kEventsHostReset = 25;
constexpr int kEventsActionStart = 0;
constexpr int kEventsActionStop = 1;
constexpr int kEventsActionPulse = 2;
constexpr int kEventsActionPause = 100;
constexpr int kEventsActionResume = 101;
constexpr int kEventsHostViewers = 56;
constexpr int kEventsHostIdle = 40;
constexpr int kEventsQueryBusy = 45;
constexpr int64_t kEventsOnlineSettleMs = 15000;
constexpr int64_t kEventsOfflineIdleMs = 60000;
constexpr int kEventsCallTimedOut = 2;
constexpr int kEventsCallUnanswered = 3;
constexpr uint32_t kEventsCallMessage = 12;
constexpr size_t kEventsQueuedRoom = 11264;

unsigned EventsId(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

const char* EventsActionText(int action) {
    switch (action) {
        case kEventsActionStart:
        case kEventsActionPulse:
            return "start";
        case kEventsActionStop:
            return "stop";
        default:
            return "pause";
    }
}

// The camera core's generic events hand an attribute record whose head is
// a picture description: width, height, length, then the JPEG's address.
static_assert(offsetof(ThirdEventPicInfo, value0) == 0 && offsetof(ThirdEventPicInfo, value1) == 4 &&
                  offsetof(ThirdEventPicInfo, size) == 8 && offsetof(ThirdEventPicInfo, data) == 16,
              "the picture head of an event attribute record");
constexpr int kEventsCoreFace = 2;
constexpr int kEventsCoreMessage = 107;

// The picture of an event for the partner reporter: the record's head only
// (the rest of the record is not a picture description); none for the
// core's own event records of faces and partner messages.
const ThirdEventPicInfo* EventsPartnerPicture(int type, const void* record, ThirdEventPicInfo* out) {
    if (!record || type == kEventsCoreFace || type == kEventsCoreMessage) return nullptr;
    *out = ThirdEventPicInfo{};
    std::memcpy(out, record, offsetof(ThirdEventPicInfo, description));
    return out;
}

}  // namespace

uint32_t RealStream::GetEventCode(int type, bool start) {
    return SessionEvents::Code(type, start, m_bCanUseNewEvent != 0);
}

bool RealStream::UsesActionSetting(int type) { return (type >= 32 && type <= 50) || m_bCanUseNewEvent; }

int RealStream::SetEvent(int type, int action, int64_t timeMs, int notify, int mode,
                         const StreamEventInfo* trigger, int value, const char* extra) {
    const unsigned self = EventsId(this);
    // Partner faces of event 31 take their own path.
    if (type == kEventsThirdFace && trigger && (mode & kEventsModeThirdFace)) {
        return CheckThirdFaceData(reinterpret_cast<const ThirdFaceInfo*>(trigger), value, timeMs);
    }
    // The slots are indexed by the type: a negative one has none.
    if (type < 0) return BROOK_ERR_BAD_ARG;
    SDK_LOG(2, "%x: event %d %s, time %lld, action %d, can send %d, notify %d, mode %d, special %d, trigger %p\n",
            self, type, EventsActionText(action), static_cast<long long>(timeMs), action, m_bCanSendStream.load(),
            notify, mode, m_events.SpecialStorage() ? 1 : 0, static_cast<const void*>(trigger));
    if (extra) SDK_LOG(2, "%x:extra:%s\n", self, extra);
    const int64_t now = Board::Clock::WallMs();
    if (timeMs <= kStreamFirstValidWallMs) {
        timeMs = now;
        SDK_LOG(2, "event time invalid, change to current utc time:%lld\n", static_cast<long long>(timeMs));
    }
    if (timeMs - now > kEventsFarFromNowMs || now - timeMs > kEventsFarFromNowMs) {
        const StreamCallbackParam& host = config_.CallbackParam();
        if (host.pfStatusReportCB) host.pfStatusReportCB(kEventsReportFarTime, nullptr);
    }
    if (type > kEventsTypeLimit) return kEventsErrType;
    if (!m_bCanSendStream) return BROOK_ERR_SEND_OFF;
    const bool start = action == kEventsActionStart || action == kEventsActionPulse;
    const bool partner = m_settings.On(SessionSettings::kCommonThirdEvent);
    if (!m_events.Admit(type, start, timeMs)) {
        if (partner && !start && type < kEventSlots) m_commonThirdEvent.CheckStopCommonThirdEvent(type, now);
        return 0;
    }
    // Face recognition with a record goes to its own queue, which the
    // round sends; nothing reaches the slot.
    if (type == kEventsFaceRecog && trigger) {
        if (start) m_faceRecog.OnFaceRecogEvent(reinterpret_cast<const FaceRecogInfo*>(trigger), timeMs);
        return 0;
    }
    if (partner && (start || action == kEventsActionStop)) {
        ThirdEventPicInfo picture;
        m_commonThirdEvent.OnCommonThirdEvent(type, start ? 1 : 0, timeMs,
                                              EventsPartnerPicture(type, trigger, &picture), 0);
        if (!start) m_commonThirdEvent.CheckStopCommonThirdEvent(type, timeMs);
    }
    if (type >= kEventSlots) {
        SDK_LOG(2, "event %d out of range to continue\n", type);
        return 0;
    }
    if (action == kEventsActionPause || action == kEventsActionResume) {
        m_events.Pause(type, action == kEventsActionPause, timeMs);
        return 0;
    }
    if (type == kEventsThirdFace && !m_mixedThirdFace.IsSendEnabled()) {
        SDK_LOG(2, "third face is not allowed\n");
        return kEventsErrThirdFace;
    }
    if (type == kEventsCall) {
        if (start) {
            if (!m_bOnline) return BROOK_ERR_FAIL;
            if (!m_events.OpenCall(timeMs)) return kEventsErrCallOpen;
        } else {
            m_events.EndCall();
        }
    }
    SessionEvents::Change change{};
    change.type = type;
    change.start = start;
    change.pulse = action == kEventsActionPulse;
    change.timeMs = timeMs;
    change.keyTime = timeMs;
    change.notify = notify;
    change.extra = extra;
    change.nowMs = now;
    if (start) {
        change.keyTime = m_gopList.FindKeyTimeBefore(timeMs, kEventsKeySearchMs);
        if (type != kEventsTimeOnly && !change.pulse && change.keyTime < timeMs &&
            timeMs - change.keyTime <= kEventsKeyMoveMs) {
            change.timeMs = change.keyTime;
            SDK_LOG(2, "%x:change time to %lld\n", self, static_cast<long long>(change.timeMs));
        }
    }
    // The host's snapshot is taken before the slot changes, outside the
    // slots' lock: the start's message goes out with its image.
    if (m_events.Active(type) != start && UsesActionSetting(type) &&
        ImageUploadByAction(type, start, &change.purpose)) {
        change.imageAsked = true;
        TakeActionImage(type, start, change.timeMs, &change.image);
    }
    if (type == kEventsThirdFace && start && !m_events.Active(type)) {
        // A new partner-face event starts its records afresh.
        m_mixedThirdFace.Clear();
        m_thirdFaceSentCount = 0;
        if (partner) m_commonThirdEvent.ResetThirdFaceData();
    }
    if (m_events.Apply(&change) < 0 && m_events.ExtendFinish(Board::Clock::MonotonicMs() + kEventsFinishMs)) {
        SDK_LOG(2, "event and live may finished %lldms later!\n", static_cast<long long>(kEventsFinishMs));
    }
    return 0;
}

bool RealStream::ConstructEventData(uint8_t* out, int* length) {
    if (Board::Clock::MonotonicMs() < m_profileWaitUntil) {
        *length = 0;
        return true;
    }
    SessionEvents::Round round{};
    round.nowMs = Board::Clock::WallMs();
    round.motionSpan = m_link.Connection() ? m_link.Connection()->m_motionStartSpan : 0;
    round.soundSpan = m_link.Connection() ? m_link.Connection()->m_soundStartSpan : 0;
    round.newEvents = m_bCanUseNewEvent != 0;
    round.wakeEventId = m_wakeupEventId;
    round.wakeType = m_wakeupType;
    bool wakeUsed = false;
    const bool built = m_events.BuildMessages(round, out, length, &wakeUsed);
    if (wakeUsed) m_wakeupEventId = 0;
    if (!built) return false;
    const int64_t now = round.nowMs;
    const unsigned self = EventsId(this);
    const int timeout = m_link.Connection() ? m_link.Connection()->m_callTimeout : 0;
    if (m_events.CallTimedOut(now, timeout * 1000LL)) {
        SDK_LOG(2, "call event timeout:%d\n", timeout);
        const StreamCallbackParam& host = config_.CallbackParam();
        int reason = kEventsCallTimedOut;
        if (host.pfSetConfigCB) host.pfSetConfigCB(kEventsHostCall, &reason);
    }
    // The answered call waits for a viewer: live or P2P live disarm the
    // watch; without either for 15 s the host is told.
    int64_t waited = 0;
    if (m_events.CheckCallAnswer(now, m_bLiveActive || m_events.P2pLiveMark() != 0, &waited)) {
        SDK_LOG(2, "%x: call answered but no live in %lld ms\n", self, static_cast<long long>(waited));
        const StreamCallbackParam& host = config_.CallbackParam();
        int reason = kEventsCallUnanswered;
        if (host.pfSetConfigCB) host.pfSetConfigCB(kEventsHostCall, &reason);
    }
    return true;
}

int RealStream::ImageUploadByAction(int type, bool start, std::string* purpose) {
    const std::string code = std::to_string(GetEventStartStopCode(type, start));
    std::lock_guard<std::mutex> lock(m_stateLock);
    if (!m_actionSetting || !m_actionSetting->isObject()) return 0;
    // Read only: the server's setting may have any shape.
    const Internal::Json::Value& setting = *m_actionSetting;
    const Internal::Json::Value& action = setting["abnormalAction"];
    bool upload = false;
    if (action.isObject()) {
        const Internal::Json::Value& byDefault = action["defaultDuration"];
        if (byDefault.isObject() && byDefault["uploadImage"].isBool()) upload = byDefault["uploadImage"].asBool();
        const Internal::Json::Value& types = action["abnormalTypes"];
        const Internal::Json::Value* entry = types.isObject() ? &types[code] : nullptr;
        if (entry && entry->isObject()) {
            if ((*entry)["uploadImage"].isBool()) upload = (*entry)["uploadImage"].asBool();
            if (purpose && (*entry)["imagePurpose"].isString()) *purpose = (*entry)["imagePurpose"].asString();
        }
    }
    SDK_LOG(2, "actionSetting res=%d\n", upload ? 1 : 0);
    return upload ? 1 : 0;
}

void RealStream::TakeActionImage(int type, bool active, int64_t timeMs, std::vector<uint8_t>* image) {
    image->clear();
    const StreamCallbackParam& host = config_.CallbackParam();
    if (!host.pfEventSnapshotCB) return;
    ThirdEventPicInfo picture{};
    // The event's own time, whole: the host's event filter places the
    // picture by it.
    if (host.pfEventSnapshotCB(type, active ? 1 : 0, timeMs, &picture) != 0) return;
    SDK_LOG(2, "Begin %d:%d:%d:%x__\n", picture.size, static_cast<int>(picture.value0),
            static_cast<int>(picture.value1), static_cast<unsigned>(reinterpret_cast<uintptr_t>(picture.data)));
    if (picture.size > 0 && picture.data) {
        const uint8_t* bytes = static_cast<const uint8_t*>(picture.data);
        image->assign(bytes, bytes + picture.size);
    }
    SDK_LOG(2, "End__ %x:%d, type:%d\n", EventsId(this), static_cast<int>(image->size()), type);
    if (host.pfEventSnapshotReleaseCB) host.pfEventSnapshotReleaseCB(&picture);
}

void RealStream::CreateAbnBuffer(int type, const ThirdEventPicInfo& picture) {
    if (type < 0 || type >= kEventSlots) return;
    SDK_LOG(2, "Begin %d:%d:%d:%x__\n", picture.size, static_cast<int>(picture.value0),
            static_cast<int>(picture.value1), static_cast<unsigned>(reinterpret_cast<uintptr_t>(picture.data)));
    m_events.SetImage(type, static_cast<const uint8_t*>(picture.data), picture.data ? picture.size : 0);
    SDK_LOG(2, "End__ %x:%d, type:%d\n", EventsId(this), picture.data && picture.size > 0 ? picture.size : 0, type);
}

void RealStream::DestroyAbnBuffer(int type) { m_events.DropImage(type); }

int RealStream::OnCallAnswer(int value) {
    m_events.EndCall();
    if (value != 1) return 0;
    m_events.ArmCallAnswer(Board::Clock::WallMs());
    QueueCallMessage();
    return 0;
}

bool RealStream::QueueCallMessage() {
    if (!m_bOnline) return false;
    uint8_t packet[256];
    int length = sizeof packet;
    if (!GetMessageCmdProtobuf(kEventsCallMessage, 1, {}, packet, &length)) return false;
    if (!m_commands.Queue(packet, length, kEventsQueuedRoom)) {
        SDK_LOG(7, "%x: no room for the call message\n", EventsId(this));
        return false;
    }
    return true;
}

int RealStream::CheckSendEvent() {
    const unsigned self = EventsId(this);
    // The write thread's one buffer, kept between rounds.
    ScratchBytes& buffer = m_eventBuf;
    buffer.Resize(static_cast<size_t>(config_.MaxFrameLen()));
    int length = static_cast<int>(buffer.size());
    if (!ConstructEventData(buffer.data(), &length)) {
        SDK_LOG(8, "%x: can not construct event tag data!\n", self);
        return -1;
    }
    if (length > 0 && !Send(buffer.data(), length)) {
        SDK_LOG(8, "%x: cannot send tag info!\n", self);
        return -1;
    }
    return 0;
}

void RealStream::CheckPulseEvent() {
    int span = 20;
    config_.GetConfig(kCfgEventSpan, &span);
    if (m_events.EndPulses(Board::Clock::WallMs(), span * 1000LL, m_llSendIframeTime) > 0) {
        m_events.ExtendFinish(Board::Clock::MonotonicMs());
    }
}

void RealStream::CheckStopEvent() {
    const int64_t now = Board::Clock::WallMs();
    for (int type : m_events.DueForStop(now)) SetEvent(type, kEventsActionStop, now);
}

void RealStream::ResetEventStatus() {
    if (m_streamIndex == 0 && m_channel == 0) {
        const StreamCallbackParam& host = config_.CallbackParam();
        if (host.pfSetConfigCB) host.pfSetConfigCB(kEventsHostReset, nullptr);
    }
    if (m_events.SpecialStorage()) CheckStopEvent();
    m_events.ResetForReconnect(Board::Clock::WallMs());
}

void RealStream::StopAllEvent(bool freeImages) { m_events.StopAll(freeImages, Board::Clock::WallMs()); }

int RealStream::CountLongEvents() { return m_events.CountLong(Board::Clock::WallMs()); }

void RealStream::CheckP2pViewers() {
    const int count = P2PPlayback::Instance().GetLiveClientCount();
    const StreamCallbackParam& host = config_.CallbackParam();
    int span = 20;
    if (count <= 0) config_.GetConfig(kCfgEventSpan, &span);
    if (!m_events.NoteViewers(count, Board::Clock::WallMs(), span * 1000LL)) return;
    int value = count;
    if (host.pfSetConfigCB) host.pfSetConfigCB(kEventsHostViewers, &value);
}

void RealStream::CheckIdle() {
    if (m_streamIndex != 0 || m_channel != 0) return;
    const StreamCallbackParam& host = config_.CallbackParam();
    if (!host.pfSetConfigCB) return;
    const int64_t tick = Board::Clock::MonotonicMs();
    const bool p2p = m_events.P2pLiveMark() != 0;
    const bool quiet = m_events.ActiveCount() == 0 && !m_bLiveActive;
    int reason = 0;
    if (m_bOnline && Board::Clock::WallMs() - m_onlineSince > kEventsOnlineSettleMs) {
        m_relayStartTick = tick;
        if (quiet && !p2p && tick >= m_events.FinishTick()) reason = 1;
    } else if (!p2p && tick - m_relayStartTick >= kEventsOfflineIdleMs) {
        reason = 2;
    } else if (m_bNeedCheckOffline && !p2p) {
        m_bNeedCheckOffline = 0;
        if (quiet) reason = 3;
    }
    if (reason == 0) {
        m_events.NoteIdle(false);
        return;
    }
    int busy = 1;  // a host that does not answer is busy
    if (host.pfGetConfigCB) host.pfGetConfigCB(kEventsQueryBusy, &busy);
    if (busy != 0) return;
    int one = 1;
    host.pfSetConfigCB(kEventsHostIdle, &one);
    if (m_events.NoteIdle(true)) SDK_LOG(2, "%x: start to notify inactive %d\n", EventsId(this), reason);
}

int RealStream::PushAiDetectInfo(int type, int64_t timeMs) {
    SDK_LOG(2, "event type:%d, time:%lld\n", type, static_cast<long long>(timeMs));
    if (!m_bCanSendStream) {
        SDK_LOG(2, "drop event because camera status off!!!\n");
        return BROOK_ERR_SEND_OFF;
    }
    // AI results carry no picture description of their own.
    return m_commonThirdEvent.OnCommonThirdEvent(type, 1, timeMs, nullptr, 1);
}

// The cloud session's events: fifty slots, one per event type, that the
// camera core and the server's commands start and stop, turned into event
// messages once per server round; pulse events end by themselves, forced
// stops end events past their record duration, and a reconnect announces
// every open event again.
#include <cstdint>
#include <cstdlib>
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
constexpr int64_t kEventsPulseGraceMs = 5000;
constexpr int64_t kEventsPulseEndBackMs = 10000;
constexpr int64_t kEventsResetKeepMs = 15001;
constexpr int64_t kEventsResetMoveMs = 10000;
constexpr int64_t kEventsLongMs = 600000;
constexpr int kEventsTypeLimit = 1000;
constexpr int kEventsCall = 36;
constexpr int kEventsTimeOnly = 33;
constexpr int kEventsFaceRecog = 30;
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
constexpr uint32_t kEventsFlagPing = 10;
constexpr uint32_t kEventsFlagPulse = 11;
constexpr int kEventsHostViewers = 56;
constexpr int kEventsHostIdle = 40;
constexpr int kEventsQueryBusy = 45;
constexpr int64_t kEventsOnlineSettleMs = 15000;
constexpr int64_t kEventsOfflineIdleMs = 60000;
constexpr int64_t kEventsCallAnswerMs = 15000;
constexpr int kEventsCallTimedOut = 2;
constexpr int kEventsCallUnanswered = 3;
constexpr uint32_t kEventsCallMessage = 12;
constexpr size_t kEventsQueuedRoom = 11264;
constexpr int kEventsPir = 15;
constexpr int kEventsRing = 16;
constexpr int kEventsWakeRing = 1;
constexpr int kEventsWakePir = 2;
constexpr int kEventsImageRoom = 1023;  // the message around an action image
constexpr uint32_t kEventsImagePackage = 7;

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

}  // namespace

uint32_t RealStream::GetEventCode(int type, bool start) {
    if ((type >= 31 && type <= 50) || m_bCanUseNewEvent) return GetEventStartStopCode(type, start);
    return ConvertLocalEventToPbEvent(type, start);
}

bool RealStream::UsesActionSetting(int type) { return (type >= 32 && type <= 50) || m_bCanUseNewEvent; }

int RealStream::SetEvent(int type, int action, int64_t timeMs, int notify, int mode,
                         const StreamEventInfo* trigger, int, const char* extra) {
    const unsigned self = EventsId(this);
    // The slots are indexed by the type: a negative one has none.
    if (type < 0) return BROOK_ERR_BAD_ARG;
    SDK_LOG(2, "%x: event %d %s, time %lld, action %d, can send %d, notify %d, mode %d, special %d, trigger %p\n",
            self, type, EventsActionText(action), static_cast<long long>(timeMs), action, m_bCanSendStream.load(),
            notify, mode, m_bSpecialAlarmStorage.load(), static_cast<const void*>(trigger));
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
    // Face recognition with a record goes to its own queue, which the face
    // events bring; nothing reaches the slot.
    if (type == kEventsFaceRecog && trigger) return 0;
    const bool start = action == kEventsActionStart || action == kEventsActionPulse;
    if (type < kEventSlots) {
        std::lock_guard<std::recursive_mutex> lock(m_stateLock);
        const EventSlot& slot = m_curEventList[type];
        if (!start && !slot.bActive) {
            SDK_LOG(2, "ignore end event %d\n", type);
            return 0;
        }
        if (m_bSpecialAlarmStorage) {
            const int interval = m_recordInterval[type];
            const int duration = m_recordDur[type];
            if (start && !slot.bActive && interval > 0 && slot.llstarttime != 0 &&
                timeMs - slot.llstarttime < interval * 1000LL) {
                SDK_LOG(2, "ignore start event %d, because recordInterval is %d\n", type, interval);
                return 0;
            }
            if (!start && slot.bActive && duration > 0 && timeMs - slot.llstarttime < duration * 1000LL) {
                SDK_LOG(2, "ignore end event %d, because recordDuration is %d\n", type, duration);
                return 0;
            }
        }
    }
    if (type >= kEventSlots) {
        SDK_LOG(2, "event %d out of range to continue\n", type);
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(m_stateLock);
    EventSlot& slot = m_curEventList[type];
    if (action == kEventsActionPause || action == kEventsActionResume) {
        slot.llpausetime = action == kEventsActionPause ? timeMs : 0;
        int64_t latest = 0;
        for (const EventSlot& s : m_curEventList) {
            if (s.bActive && s.llpausetime > latest) latest = s.llpausetime;
        }
        SDK_LOG(2, "%x:event pause [%lld]\n", self, static_cast<long long>(latest));
        return 0;
    }
    if (type == kEventsCall) {
        if (start) {
            if (!m_bOnline) return BROOK_ERR_FAIL;
            if (m_callEventStart > 0) return kEventsErrCallOpen;
            m_callEventStart = timeMs;
        } else {
            m_callEventStart = 0;
        }
    }
    const bool pulse = action == kEventsActionPulse;
    int64_t keyTime = timeMs;
    if (start) {
        keyTime = m_gopList.FindKeyTimeBefore(timeMs, kEventsKeySearchMs);
        if (type != kEventsTimeOnly && !pulse && keyTime < timeMs && timeMs - keyTime <= kEventsKeyMoveMs) {
            timeMs = keyTime;
            SDK_LOG(2, "%x:change time to %lld\n", self, static_cast<long long>(timeMs));
        }
    }
    slot.bPulse = pulse ? 1 : 0;
    if ((start ? 1 : 0) != slot.bActive) {
        slot.bActive = start ? 1 : 0;
        DestroyAbnBuffer(type);
        std::string purpose;
        if (UsesActionSetting(type) && ImageUploadByAction(type, start, &purpose)) {
            TakeActionImage(type, start, timeMs);
            slot.imagePurpose = purpose;
        }
        if (start) {
            SetEventRecordPts(true, keyTime);
            slot.extraInfo = extra ? extra : "";
            const int active = ++m_activeEventCount;
            SDK_LOG(2, "now event active %d!\n", active);
        } else {
            SetEventRecordPts(false, timeMs);
            const int64_t until = Board::Clock::MonotonicMs() + kEventsFinishMs;
            if (until > m_eventLiveFinishTick) {
                m_eventLiveFinishTick = until;
                SDK_LOG(2, "event and live may finished %lldms later!\n", static_cast<long long>(kEventsFinishMs));
            }
            slot.extraInfo.clear();
            if (m_activeEventCount > 0) {
                const int active = --m_activeEventCount;
            SDK_LOG(2, "now event active %d!\n", active);
            } else {
                SDK_LOG(2, "Event stopped again!\n");
            }
        }
    }
    slot.llpausetime = 0;
    if (type == kEventsTimeOnly) {
        (start ? slot.llstarttime : slot.llendtime) = timeMs;
    } else if (!start) {
        slot.llendtime = timeMs > slot.llstarttime ? timeMs : slot.llstarttime + 100;
    } else {
        slot.llstarttime = timeMs > slot.llendtime ? timeMs : slot.llendtime + 100;
        slot.llkeytime = keyTime;
    }
    slot.type = type;
    slot.notify = notify;
    if (!start) m_lastEventStopTime = timeMs;
    if (start && pulse) {
        slot.bSent = 0;
        slot.lloffsetstarttime = now - slot.llstarttime;
        SDK_LOG(2, "reset event to send\n");
    }
    return 0;
}

bool RealStream::ConstructEventData(uint8_t* out, int* length) {
    const unsigned self = EventsId(this);
    const int room = *length;
    *length = 0;
    if (Board::Clock::MonotonicMs() < m_profileWaitUntil) return true;
    const int64_t now = Board::Clock::WallMs();
    const int64_t motionSpan = m_connectMgr ? m_connectMgr->m_motionStartSpan : 0;
    const int64_t soundSpan = m_connectMgr ? m_connectMgr->m_soundStartSpan : 0;
    thread_local unsigned seed = static_cast<unsigned>(now / 1000);
    std::lock_guard<std::recursive_mutex> lock(m_stateLock);
    for (int i = 0; i < kEventSlots; ++i) {
        EventSlot& slot = m_curEventList[i];
        int64_t time = 0;
        bool start = false;
        if (slot.bActive && !slot.bSent) {
            start = true;
            time = slot.llstarttime;
        } else if (!slot.bActive && slot.bSent) {
            time = slot.llendtime;
        } else if (slot.bActive && ((i == 0 && m_nextMotionTime != 0 && now >= m_nextMotionTime) ||
                                    (i == 1 && m_nextSoundTime != 0 && now >= m_nextSoundTime))) {
            SDK_LOG(2, "will resend after span!\n");
            start = true;
            time = now;
        } else {
            continue;
        }
        const uint32_t code = GetEventCode(i, start);
        if (code == 0) {
            slot.bSent = slot.bActive;  // nothing to tell the server
            continue;
        }
        if (!start && slot.bPulse) {
            SDK_LOG(2, "%x: ignore to send end pulse event to server,type=%d, value=%d, event time is: %lld!\n", self,
                    i, static_cast<int>(code), static_cast<long long>(time));
            slot.bSent = 0;
            continue;
        }
        const bool image = !slot.actionImage.empty();
        if (image && static_cast<int>(slot.actionImage.size()) + kEventsImageRoom >= room - *length) {
            SDK_LOG(2, "not enough memory for actionSetting image, current %d, abnLen %d\n", room - *length,
                    static_cast<int>(slot.actionImage.size()));
            continue;  // the next round has the room
        }
        std::string extra;
        if (start) {
            Internal::Json::Value info(Internal::Json::objectValue);
            if (slot.notify == 1 || slot.notify == 2) info["notify"] = slot.notify == 1;
            if (m_bSpecialAlarmStorage) info["record"] = m_recordDur[i] > 0 || m_recordDur[i] == -1;
            if (!slot.extraInfo.empty()) info["event_info"] = slot.extraInfo;
            if (image) {
                if (!slot.imagePurpose.empty()) info["imagePurpose"] = slot.imagePurpose;
                info["upMode"] = 2;
            }
            if (!info.empty()) extra = JsonToString(info);
            SDK_LOG(2, "event[%d],start:%d,extraInfo:%s \n", i, 1, extra.c_str());
            slot.extraInfo.clear();
        }
        uint32_t flags = 0;
        if (start && ((i == 0 && motionSpan > 0) || (i == 1 && soundSpan > 0))) {
            flags = kEventsFlagPing;
            SDK_LOG(2, "frame type 10 for event ping!\n");
        } else if (start && slot.bPulse) {
            flags = kEventsFlagPulse;
            SDK_LOG(2, "frame type 11 for pulse event start!\n");
        }
        // A wake-up notification's id names the ring or PIR event that woke
        // the camera; it serves only the first message after it.
        const int wake = m_wakeupEventId;
        const int wakeType = m_wakeupType;
        const bool woke = wake != 0 && ((wakeType == kEventsWakeRing && i == kEventsRing) ||
                                        (wakeType == kEventsWakePir && i == kEventsPir));
        const uint32_t id = woke ? static_cast<uint32_t>(wake) : 10000 + static_cast<uint32_t>(rand_r(&seed) % 1000);
        int used = room - *length;
        if (SetMediaPackageCmd(image ? slot.actionImage.data() : nullptr,
                               image ? static_cast<int>(slot.actionImage.size()) : 0, out + *length, &used,
                               image ? kEventsImagePackage : 0, code, 0, 0, 0, id, nullptr, time,
                               extra.empty() ? nullptr : extra.c_str(), flags) != 0) {
            return false;
        }
        if (!start) DestroyAbnBuffer(i);  // its end is told
        m_wakeupEventId = 0;
        *length += used;
        SDK_LOG(2, "%x: send %s event to server,type=%d(%d), value=%d, event time is: %lld, id[%d], size %d, extrainfo %s.\n",
                self, start ? "start" : "end", i, slot.type, static_cast<int>(code), static_cast<long long>(time),
                static_cast<int>(id), used, extra.c_str());
        slot.bSent = slot.bActive;
        // Motion and sound are told again after the server's start span.
        if (i == 0 || i == 1) {
            int64_t& next = i == 0 ? m_nextMotionTime : m_nextSoundTime;
            const int64_t span = i == 0 ? motionSpan : soundSpan;
            next = start && span > 0 ? time + span : 0;
            if (next) SDK_LOG(2, i == 0 ? "next motion %lld\n" : "next sound %lld\n", static_cast<long long>(next));
        }
    }
    const int64_t call = m_callEventStart;
    const int timeout = m_connectMgr ? m_connectMgr->m_callTimeout : 0;
    if (call > kStreamFirstValidWallMs && timeout > 0 && now - call > timeout * 1000LL) {
        SDK_LOG(2, "call event timeout:%d\n", timeout);
        const StreamCallbackParam& host = config_.CallbackParam();
        int reason = kEventsCallTimedOut;
        if (host.pfSetConfigCB) host.pfSetConfigCB(kEventsHostCall, &reason);
        m_callEventStart = 0;
    }
    // The answered call waits for a viewer: live or P2P live disarm the
    // watch; without either for 15 s the host is told.
    if (m_bCallAnswerArmed) {
        if (m_bLiveActive || m_p2pLiveMark != 0) {
            m_bCallAnswerArmed = 0;
        } else if (now - m_callAnswerTime >= kEventsCallAnswerMs) {
            SDK_LOG(2, "%x: call answered but no live in %lld ms\n", self,
                    static_cast<long long>(now - m_callAnswerTime));
            m_bCallAnswerArmed = 0;
            const StreamCallbackParam& host = config_.CallbackParam();
            int reason = kEventsCallUnanswered;
            if (host.pfSetConfigCB) host.pfSetConfigCB(kEventsHostCall, &reason);
        }
    }
    return true;
}

int RealStream::ImageUploadByAction(int type, bool start, std::string* purpose) {
    const std::string code = std::to_string(GetEventStartStopCode(type, start));
    std::lock_guard<std::recursive_mutex> lock(m_stateLock);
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

void RealStream::TakeActionImage(int type, bool active, int64_t timeMs) {
    const StreamCallbackParam& host = config_.CallbackParam();
    if (!host.pfEventSnapshotCB) return;
    ThirdEventPicInfo picture{};
    // The event's own time, whole: the host's event filter places the
    // picture by it.
    if (host.pfEventSnapshotCB(type, active ? 1 : 0, timeMs, &picture) != 0) return;
    CreateAbnBuffer(type, picture);
    if (host.pfEventSnapshotReleaseCB) host.pfEventSnapshotReleaseCB(&picture);
}

void RealStream::CreateAbnBuffer(int type, const ThirdEventPicInfo& picture) {
    if (type < 0 || type >= kEventSlots) return;
    DestroyAbnBuffer(type);
    const unsigned self = EventsId(this);
    SDK_LOG(2, "Begin %d:%d:%d:%x__\n", picture.size, static_cast<int>(picture.value0),
            static_cast<int>(picture.value1), static_cast<unsigned>(reinterpret_cast<uintptr_t>(picture.data)));
    EventSlot& slot = m_curEventList[type];
    if (picture.size > 0 && picture.data) {
        const uint8_t* bytes = static_cast<const uint8_t*>(picture.data);
        slot.actionImage.assign(bytes, bytes + picture.size);
    }
    SDK_LOG(2, "End__ %x:%d, type:%d\n", self, static_cast<int>(slot.actionImage.size()), type);
}

void RealStream::DestroyAbnBuffer(int type) {
    if (type < 0 || type >= kEventSlots) return;
    EventSlot& slot = m_curEventList[type];
    if (slot.actionImage.empty()) return;
    SDK_LOG(2, "%x:%d\n", EventsId(this), type);
    std::vector<uint8_t>().swap(slot.actionImage);
    slot.imagePurpose.clear();
}

int RealStream::OnCallAnswer(int value) {
    m_callEventStart = 0;
    if (value != 1) return 0;
    m_callAnswerTime = Board::Clock::WallMs();
    m_bCallAnswerArmed = 1;
    QueueCallMessage();
    return 0;
}

bool RealStream::QueueCallMessage() {
    if (!m_bOnline) return false;
    uint8_t packet[256];
    int length = sizeof packet;
    if (!GetMessageCmdProtobuf(kEventsCallMessage, 1, {}, packet, &length)) return false;
    std::lock_guard<std::recursive_mutex> lock(m_stateLock);
    if (m_pbBuf.size() + static_cast<size_t>(length) > kEventsQueuedRoom) {
        SDK_LOG(7, "%x: no room for the call message\n", EventsId(this));
        return false;
    }
    return QueuePBBufMsg(packet, length);
}

int RealStream::CheckSendEvent() {
    const unsigned self = EventsId(this);
    // The write thread's one buffer, kept between rounds.
    std::vector<uint8_t>& buffer = m_eventBuf;
    buffer.resize(static_cast<size_t>(GetMaxFrameLen()));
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
    const unsigned self = EventsId(this);
    int span = 20;
    config_.GetConfig(kCfgEventSpan, &span);
    const int64_t now = Board::Clock::WallMs();
    std::lock_guard<std::recursive_mutex> lock(m_stateLock);
    for (int i = 0; i < kEventSlots; ++i) {
        EventSlot& slot = m_curEventList[i];
        if (!slot.bActive || !slot.bPulse) continue;
        const bool ran = now - slot.llstarttime - slot.lloffsetstarttime > span * 1000LL + kEventsPulseGraceMs;
        const bool keySent = m_llSendIframeTime >= slot.llstarttime + span * 1000LL;
        if (!ran && !keySent) continue;
        SDK_LOG(2,
                "%x:event(%d) stop, time=%lld, m_curEventList[i].lloffsetstarttime=%lld m_llSendIframeTime=%lld  "
                "m_curEventList[i].llstarttime=%lld\n",
                self, i, static_cast<long long>(now), static_cast<long long>(slot.lloffsetstarttime),
                static_cast<long long>(m_llSendIframeTime), static_cast<long long>(slot.llstarttime));
        const int64_t tick = Board::Clock::MonotonicMs();
        if (m_eventLiveFinishTick < tick) m_eventLiveFinishTick = tick;
        slot.bActive = 0;
        const int64_t back = now - kEventsPulseEndBackMs;
        if (back > m_recordStopPts) {
            m_recordStopPts = back;
            SDK_LOG(2, "%x:event record change stop [%lld:%lld]\n", self,
                    static_cast<long long>(m_recordStartPts.load()), static_cast<long long>(back));
        }
        slot.llpausetime = 0;
        DestroyAbnBuffer(i);
        slot.llendtime = slot.llstarttime < back ? back : slot.llstarttime + 100;
        if (m_activeEventCount > 0) {
            const int active = --m_activeEventCount;
            SDK_LOG(2, "now event active %d!\n", active);
        } else {
            SDK_LOG(2, "Event stopped again!\n");
        }
        if (back > m_lastEventStopTime) m_lastEventStopTime = back;
    }
}

void RealStream::CheckStopEvent() {
    const int64_t now = Board::Clock::WallMs();
    std::vector<int> due;
    {
        std::lock_guard<std::recursive_mutex> lock(m_stateLock);
        for (int i = 0; i < kEventSlots; ++i) {
            const EventSlot& slot = m_curEventList[i];
            const int duration = m_recordDur[i];
            if (!slot.bActive || duration <= 0 || slot.llstarttime == 0) continue;
            if (now - slot.llstarttime <= duration * 1000LL) continue;
            SDK_LOG(2, "stop event[%d] by force, starttime:%lld, endtime:%lld, record dur:%d.\n", i,
                    static_cast<long long>(slot.llstarttime), static_cast<long long>(slot.llendtime), duration);
            due.push_back(i);
        }
    }
    for (int type : due) SetEvent(type, kEventsActionStop, now);
}

void RealStream::ResetEventStatus() {
    const unsigned self = EventsId(this);
    if (m_streamIndex == 0 && m_channel == 0) {
        const StreamCallbackParam& host = config_.CallbackParam();
        if (host.pfSetConfigCB) host.pfSetConfigCB(kEventsHostReset, nullptr);
    }
    if (m_bSpecialAlarmStorage) CheckStopEvent();
    const int64_t now = Board::Clock::WallMs();
    std::lock_guard<std::recursive_mutex> lock(m_stateLock);
    for (int i = 0; i < kEventSlots; ++i) {
        EventSlot& slot = m_curEventList[i];
        if (!slot.bActive) continue;
        if (slot.bPulse && now - slot.llstarttime >= kEventsResetKeepMs) {
            SDK_LOG(2, "%x:ignore pulse event(%d), time=%lld.\n", self, i, static_cast<long long>(slot.llstarttime));
            slot.llstarttime = slot.llendtime = 0;
            slot.bSent = slot.bActive = 0;
            slot.llpausetime = 0;
            DestroyAbnBuffer(i);
            if (m_activeEventCount > 0) --m_activeEventCount;
            continue;
        }
        if (now - slot.llstarttime > kEventsResetMoveMs) {
            slot.llstarttime = now;
            SDK_LOG(2, "event start time reset to :%lld\n", static_cast<long long>(now));
        }
        slot.bSent = 0;
    }
}

void RealStream::StopAllEvent(bool freeImages) {
    const int64_t now = Board::Clock::WallMs();
    std::lock_guard<std::recursive_mutex> lock(m_stateLock);
    for (int i = 0; i < kEventSlots; ++i) {
        EventSlot& slot = m_curEventList[i];
        if (freeImages || slot.bActive) DestroyAbnBuffer(i);
        if (!slot.bActive) continue;
        slot.bActive = 0;
        if (slot.bSent) {
            slot.llendtime = now;
            if (now > m_recordStopPts) m_recordStopPts = now;
        } else {
            slot.llstarttime = slot.llendtime = 0;
        }
        slot.llpausetime = 0;
        if (m_activeEventCount > 0) --m_activeEventCount;
    }
}

int RealStream::CountLongEvents() {
    const int64_t now = Board::Clock::WallMs();
    int count = 0;
    std::lock_guard<std::recursive_mutex> lock(m_stateLock);
    for (const EventSlot& slot : m_curEventList) {
        count += slot.bActive && !slot.bPulse && now - slot.llstarttime > kEventsLongMs;
    }
    return count;
}

void RealStream::CheckP2pViewers() {
    const int count = P2PPlayback::Instance().GetLiveClientCount();
    const StreamCallbackParam& host = config_.CallbackParam();
    const int64_t now = Board::Clock::WallMs();
    if (count > 0) {
        m_p2pLiveMark = now;
        if (count == m_p2pViewers) return;
    } else {
        int span = 20;
        config_.GetConfig(kCfgEventSpan, &span);
        // The mark stays for the event span after the last viewer.
        if (m_p2pLiveMark != 0 && now - m_p2pLiveMark > span * 1000LL) m_p2pLiveMark = 0;
        if (m_p2pViewers == 0) return;
    }
    m_p2pViewers = count;
    int value = count;
    if (host.pfSetConfigCB) host.pfSetConfigCB(kEventsHostViewers, &value);
}

void RealStream::CheckIdle() {
    if (m_streamIndex != 0 || m_channel != 0) return;
    const StreamCallbackParam& host = config_.CallbackParam();
    if (!host.pfSetConfigCB) return;
    const int64_t tick = Board::Clock::MonotonicMs();
    const bool p2p = m_p2pLiveMark != 0;
    const bool quiet = m_activeEventCount == 0 && !m_bLiveActive;
    int reason = 0;
    if (m_bOnline && Board::Clock::WallMs() - m_onlineSince > kEventsOnlineSettleMs) {
        m_relayStartTick = tick;
        if (quiet && !p2p && tick >= m_eventLiveFinishTick) reason = 1;
    } else if (!p2p && tick - m_relayStartTick >= kEventsOfflineIdleMs) {
        reason = 2;
    } else if (m_bNeedCheckOffline && !p2p) {
        m_bNeedCheckOffline = 0;
        if (quiet) reason = 3;
    }
    if (reason == 0) {
        m_bIdleNotified = false;
        return;
    }
    int busy = 1;  // a host that does not answer is busy
    if (host.pfGetConfigCB) host.pfGetConfigCB(kEventsQueryBusy, &busy);
    if (busy != 0) return;
    int one = 1;
    host.pfSetConfigCB(kEventsHostIdle, &one);
    if (!m_bIdleNotified) SDK_LOG(2, "%x: start to notify inactive %d\n", EventsId(this), reason);
    m_bIdleNotified = true;
}

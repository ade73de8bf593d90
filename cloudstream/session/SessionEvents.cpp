#include "cloudstream/session/SessionEvents.h"

#include <cstdlib>
#include <mutex>

#include "bases/common/json/json_util.h"
#include "bases/common/sdk_log.h"
#include "cloudstream/config/StreamLimits.h"
#include "cloudstream/relay/RelayBuilders.h"
#include "cloudstream/relay/RelayTables.h"
#include "cloudstream/session/SessionRecords.h"

namespace {

constexpr int64_t kSlotsPulseGraceMs = 5000;
constexpr int64_t kSlotsPulseEndBackMs = 10000;
constexpr int64_t kSlotsResetKeepMs = 15001;
constexpr int64_t kSlotsResetMoveMs = 10000;
constexpr int64_t kSlotsLongMs = 600000;
constexpr int kSlotsTimeOnly = 33;
constexpr uint32_t kSlotsFlagPing = 10;
constexpr uint32_t kSlotsFlagPulse = 11;
constexpr int kSlotsPir = 15;
constexpr int kSlotsRing = 16;
constexpr int kSlotsPeople = 23;
constexpr int kSlotsWakeRing = 1;
constexpr int kSlotsWakePir = 2;
constexpr int kSlotsImageRoom = 1023;  // the message around an action image
constexpr uint32_t kSlotsImagePackage = 7;
constexpr int64_t kSlotsCallAnswerMs = 15000;

unsigned SlotsId(const void* p) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p)); }

bool SlotsValid(int type) { return type >= 0 && type < SessionEvents::kSlots; }

// Differences of camera times are taken on their low 32 bits, as the
// recorder's clocks wrap there.
int64_t SlotsLowDiff(int64_t a, int64_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

}  // namespace

SessionEvents::SessionEvents(const void* session, SessionRecords& records) : m_session(session), m_records(records) {
    for (int i = 0; i < kSlots; ++i) m_durations.duration[i] = -1;
}

uint32_t SessionEvents::Code(int type, bool start, bool newEvents) {
    if ((type >= 31 && type <= 50) || newEvents) return GetEventStartStopCode(type, start);
    return ConvertLocalEventToPbEvent(type, start);
}

void SessionEvents::EditDurations(const std::function<void(Durations*)>& edit) {
    std::lock_guard<RankedMutex> lock(m_lock);
    edit(&m_durations);
}

int SessionEvents::Duration(int type) const {
    if (!SlotsValid(type)) return 0;
    std::lock_guard<RankedMutex> lock(m_lock);
    return m_durations.duration[type];
}

int SessionEvents::Interval(int type) const {
    if (!SlotsValid(type)) return 0;
    std::lock_guard<RankedMutex> lock(m_lock);
    return m_durations.interval[type];
}

bool SessionEvents::Admit(int type, bool start, int64_t timeMs) {
    if (!SlotsValid(type)) return true;
    std::lock_guard<RankedMutex> lock(m_lock);
    const Slot& slot = m_slots[type];
    if (!start && !slot.bActive) {
        SDK_LOG(2, "ignore end event %d\n", type);
        return false;
    }
    if (!m_specialStorage) return true;
    const int interval = m_durations.interval[type];
    const int duration = m_durations.duration[type];
    if (start && !slot.bActive && interval > 0 && slot.llstarttime != 0 &&
        timeMs - slot.llstarttime < interval * 1000LL) {
        SDK_LOG(2, "ignore start event %d, because recordInterval is %d\n", type, interval);
        return false;
    }
    if (!start && slot.bActive && duration > 0 && timeMs - slot.llstarttime < duration * 1000LL) {
        SDK_LOG(2, "ignore end event %d, because recordDuration is %d\n", type, duration);
        return false;
    }
    return true;
}

void SessionEvents::Pause(int type, bool pause, int64_t timeMs) {
    if (!SlotsValid(type)) return;
    std::lock_guard<RankedMutex> lock(m_lock);
    m_slots[type].llpausetime = pause ? timeMs : 0;
    int64_t latest = 0;
    for (const Slot& s : m_slots) {
        if (s.bActive && s.llpausetime > latest) latest = s.llpausetime;
    }
    SDK_LOG(2, "%x:event pause [%lld]\n", SlotsId(m_session), static_cast<long long>(latest));
}

bool SessionEvents::Active(int type) const {
    if (!SlotsValid(type)) return false;
    std::lock_guard<RankedMutex> lock(m_lock);
    return m_slots[type].bActive != 0;
}

bool SessionEvents::Sent(int type) const {
    if (!SlotsValid(type)) return false;
    std::lock_guard<RankedMutex> lock(m_lock);
    return m_slots[type].bSent != 0;
}

bool SessionEvents::ClearQuietly(int type) {
    if (!SlotsValid(type)) return false;
    std::lock_guard<RankedMutex> lock(m_lock);
    Slot& slot = m_slots[type];
    if (!slot.bActive) return false;
    slot.llstarttime = slot.llendtime = slot.llpausetime = slot.llkeytime = slot.lloffsetstarttime = 0;
    slot.bSent = slot.bActive = 0;
    DropImageLocked(type);
    CountDown();
    return true;
}

void SessionEvents::CountDown() {
    if (m_activeCount > 0) {
        const int active = --m_activeCount;
        SDK_LOG(2, "now event active %d!\n", active);
    } else {
        SDK_LOG(2, "Event stopped again!\n");
    }
}

int SessionEvents::Apply(Change* c) {
    if (!SlotsValid(c->type)) return 0;
    std::lock_guard<RankedMutex> lock(m_lock);
    Slot& slot = m_slots[c->type];
    slot.bPulse = c->pulse ? 1 : 0;
    int changed = 0;
    if ((c->start ? 1 : 0) != slot.bActive) {
        changed = c->start ? 1 : -1;
        slot.bActive = c->start ? 1 : 0;
        DropImageLocked(c->type);
        if (c->imageAsked) {
            if (!c->image.empty()) slot.actionImage.swap(c->image);
            slot.imagePurpose = c->purpose;
        }
        if (c->start) {
            m_records.MarkStart(c->keyTime, m_activeCount == 0);
            slot.extraInfo = c->extra ? c->extra : "";
            const int active = ++m_activeCount;
            SDK_LOG(2, "now event active %d!\n", active);
        } else {
            m_records.MarkStop(c->timeMs, true);
            slot.extraInfo.clear();
            CountDown();
        }
    }
    slot.llpausetime = 0;
    if (c->type == kSlotsTimeOnly) {
        (c->start ? slot.llstarttime : slot.llendtime) = c->timeMs;
    } else if (!c->start) {
        slot.llendtime = c->timeMs > slot.llstarttime ? c->timeMs : slot.llstarttime + 100;
    } else {
        slot.llstarttime = c->timeMs > slot.llendtime ? c->timeMs : slot.llendtime + 100;
        slot.llkeytime = c->keyTime;
    }
    slot.type = c->type;
    slot.notify = c->notify;
    if (!c->start) m_lastStopTime = c->timeMs;
    if (c->start && c->pulse) {
        slot.bSent = 0;
        slot.lloffsetstarttime = c->nowMs - slot.llstarttime;
        SDK_LOG(2, "reset event to send\n");
    }
    return changed;
}

bool SessionEvents::BuildMessages(const Round& round, uint8_t* out, int* length, bool* wakeUsed) {
    const unsigned self = SlotsId(m_session);
    const int room = *length;
    *length = 0;
    *wakeUsed = false;
    const int64_t now = round.nowMs;
    thread_local unsigned seed = static_cast<unsigned>(now / 1000);
    int wake = round.wakeEventId;
    std::lock_guard<RankedMutex> lock(m_lock);
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = m_slots[i];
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
        const uint32_t code = Code(i, start, round.newEvents);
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
        if (image && static_cast<int>(slot.actionImage.size()) + kSlotsImageRoom >= room - *length) {
            SDK_LOG(2, "not enough memory for actionSetting image, current %d, abnLen %d\n", room - *length,
                    static_cast<int>(slot.actionImage.size()));
            continue;  // the next round has the room
        }
        std::string extra;
        if (start) {
            Internal::Json::Value info(Internal::Json::objectValue);
            if (slot.notify == 1 || slot.notify == 2) info["notify"] = slot.notify == 1;
            if (m_specialStorage) info["record"] = m_durations.duration[i] > 0 || m_durations.duration[i] == -1;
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
        if (start && ((i == 0 && round.motionSpan > 0) || (i == 1 && round.soundSpan > 0))) {
            flags = kSlotsFlagPing;
            SDK_LOG(2, "frame type 10 for event ping!\n");
        } else if (start && slot.bPulse) {
            flags = kSlotsFlagPulse;
            SDK_LOG(2, "frame type 11 for pulse event start!\n");
        }
        // A wake-up notification's id names the ring or PIR event that woke
        // the camera; it serves only the first message after it.
        const bool woke = wake != 0 && ((round.wakeType == kSlotsWakeRing && i == kSlotsRing) ||
                                        (round.wakeType == kSlotsWakePir && i == kSlotsPir));
        const uint32_t id = woke ? static_cast<uint32_t>(wake) : 10000 + static_cast<uint32_t>(rand_r(&seed) % 1000);
        int used = room - *length;
        if (SetMediaPackageCmd(image ? slot.actionImage.data() : nullptr,
                               image ? static_cast<int>(slot.actionImage.size()) : 0, out + *length, &used,
                               image ? kSlotsImagePackage : 0, code, 0, 0, 0, id, nullptr, time,
                               extra.empty() ? nullptr : extra.c_str(), flags) != 0) {
            return false;
        }
        if (!start) DropImageLocked(i);  // its end is told
        wake = 0;
        *wakeUsed = true;
        *length += used;
        SDK_LOG(2, "%x: send %s event to server,type=%d(%d), value=%d, event time is: %lld, id[%d], size %d, extrainfo %s.\n",
                self, start ? "start" : "end", i, slot.type, static_cast<int>(code), static_cast<long long>(time),
                static_cast<int>(id), used, extra.c_str());
        slot.bSent = slot.bActive;
        if (start && (i == 0 || i == kSlotsPeople)) m_bMotionEventSent = 1;
        // Motion and sound are told again after the server's start span.
        if (i == 0 || i == 1) {
            int64_t& next = i == 0 ? m_nextMotionTime : m_nextSoundTime;
            const int64_t span = i == 0 ? round.motionSpan : round.soundSpan;
            next = start && span > 0 ? time + span : 0;
            if (next) SDK_LOG(2, i == 0 ? "next motion %lld\n" : "next sound %lld\n", static_cast<long long>(next));
        }
    }
    return true;
}

void SessionEvents::ResetResendTimes() {
    std::lock_guard<RankedMutex> lock(m_lock);
    m_nextMotionTime = 0;
    m_nextSoundTime = 0;
}

int SessionEvents::EndPulses(int64_t now, int64_t spanMs, int64_t lastKeyMs) {
    const unsigned self = SlotsId(m_session);
    int ended = 0;
    std::lock_guard<RankedMutex> lock(m_lock);
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = m_slots[i];
        if (!slot.bActive || !slot.bPulse) continue;
        const bool ran = now - slot.llstarttime - slot.lloffsetstarttime > spanMs + kSlotsPulseGraceMs;
        const bool keySent = lastKeyMs >= slot.llstarttime + spanMs;
        if (!ran && !keySent) continue;
        SDK_LOG(2,
                "%x:event(%d) stop, time=%lld, m_curEventList[i].lloffsetstarttime=%lld m_llSendIframeTime=%lld  "
                "m_curEventList[i].llstarttime=%lld\n",
                self, i, static_cast<long long>(now), static_cast<long long>(slot.lloffsetstarttime),
                static_cast<long long>(lastKeyMs), static_cast<long long>(slot.llstarttime));
        ++ended;
        slot.bActive = 0;
        const int64_t back = now - kSlotsPulseEndBackMs;
        m_records.MarkStop(back, true);
        slot.llpausetime = 0;
        DropImageLocked(i);
        slot.llendtime = slot.llstarttime < back ? back : slot.llstarttime + 100;
        CountDown();
        if (back > m_lastStopTime) m_lastStopTime = back;
    }
    return ended;
}

std::vector<int> SessionEvents::DueForStop(int64_t now) {
    std::vector<int> due;
    std::lock_guard<RankedMutex> lock(m_lock);
    for (int i = 0; i < kSlots; ++i) {
        const Slot& slot = m_slots[i];
        const int duration = m_durations.duration[i];
        if (!slot.bActive || duration <= 0 || slot.llstarttime == 0) continue;
        if (now - slot.llstarttime <= duration * 1000LL) continue;
        SDK_LOG(2, "stop event[%d] by force, starttime:%lld, endtime:%lld, record dur:%d.\n", i,
                static_cast<long long>(slot.llstarttime), static_cast<long long>(slot.llendtime), duration);
        due.push_back(i);
    }
    return due;
}

void SessionEvents::ResetForReconnect(int64_t now) {
    const unsigned self = SlotsId(m_session);
    std::lock_guard<RankedMutex> lock(m_lock);
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = m_slots[i];
        if (!slot.bActive) continue;
        if (slot.bPulse && now - slot.llstarttime >= kSlotsResetKeepMs) {
            SDK_LOG(2, "%x:ignore pulse event(%d), time=%lld.\n", self, i, static_cast<long long>(slot.llstarttime));
            slot.llstarttime = slot.llendtime = 0;
            slot.bSent = slot.bActive = 0;
            slot.llpausetime = 0;
            DropImageLocked(i);
            if (m_activeCount > 0) --m_activeCount;
            continue;
        }
        if (now - slot.llstarttime > kSlotsResetMoveMs) {
            slot.llstarttime = now;
            SDK_LOG(2, "event start time reset to :%lld\n", static_cast<long long>(now));
        }
        slot.bSent = 0;
    }
}

void SessionEvents::StopAll(bool freeImages, int64_t now) {
    std::lock_guard<RankedMutex> lock(m_lock);
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = m_slots[i];
        if (freeImages || slot.bActive) DropImageLocked(i);
        if (!slot.bActive) continue;
        slot.bActive = 0;
        if (slot.bSent) {
            slot.llendtime = now;
            m_records.MarkStop(now, false);
        } else {
            slot.llstarttime = slot.llendtime = 0;
        }
        slot.llpausetime = 0;
        if (m_activeCount > 0) --m_activeCount;
    }
}

int SessionEvents::CountLong(int64_t now) const {
    int count = 0;
    std::lock_guard<RankedMutex> lock(m_lock);
    for (const Slot& slot : m_slots) count += slot.bActive && !slot.bPulse && now - slot.llstarttime > kSlotsLongMs;
    return count;
}

bool SessionEvents::InWindow(int64_t timeMs, int64_t margin, bool forced) const {
    std::lock_guard<RankedMutex> lock(m_lock);
    for (int i = 0; i < kSlots; ++i) {
        const Slot& slot = m_slots[i];
        if (slot.llstarttime <= kStreamFirstValidWallMs) continue;
        const int duration = m_durations.duration[i];
        const int64_t age = SlotsLowDiff(timeMs, slot.llstarttime);
        // The forced window closes at the duration plus 99 ms, inclusive.
        const bool inSpan = forced ? duration * 1000LL + margin >= age : age < margin + duration * 1000LL;
        const bool open = slot.bActive ? (duration == -1 || (duration > 0 && inSpan)) : (duration > 0 && inSpan);
        if (open) return true;
    }
    return false;
}

bool SessionEvents::EndedBefore(int type, int64_t wallMs, int64_t windowMs) const {
    if (!SlotsValid(type)) return false;
    std::lock_guard<RankedMutex> lock(m_lock);
    const Slot& slot = m_slots[type];
    return !slot.bActive && slot.llendtime != 0 && wallMs - slot.llendtime > windowMs;
}

void SessionEvents::SetImage(int type, const uint8_t* data, int size) {
    if (!SlotsValid(type)) return;
    std::lock_guard<RankedMutex> lock(m_lock);
    DropImageLocked(type);
    if (size > 0 && data) m_slots[type].actionImage.assign(data, data + size);
}

void SessionEvents::DropImage(int type) {
    if (!SlotsValid(type)) return;
    std::lock_guard<RankedMutex> lock(m_lock);
    DropImageLocked(type);
}

void SessionEvents::DropImageLocked(int type) {
    Slot& slot = m_slots[type];
    if (slot.actionImage.empty()) return;
    SDK_LOG(2, "%x:%d\n", SlotsId(m_session), type);
    std::vector<uint8_t>().swap(slot.actionImage);
    slot.imagePurpose.clear();
}

SessionEvents::Slot SessionEvents::Get(int type) const {
    if (!SlotsValid(type)) return Slot{};
    std::lock_guard<RankedMutex> lock(m_lock);
    return m_slots[type];
}

void SessionEvents::Set(int type, const Slot& slot) {
    if (!SlotsValid(type)) return;
    std::lock_guard<RankedMutex> lock(m_lock);
    m_slots[type] = slot;
}

bool SessionEvents::OpenCall(int64_t timeMs) {
    int64_t open = m_callStart.load();
    do {
        if (open > 0) return false;
    } while (!m_callStart.compare_exchange_weak(open, timeMs));
    return true;
}

bool SessionEvents::CallTimedOut(int64_t now, int64_t timeoutMs) {
    int64_t call = m_callStart.load();
    if (call <= kStreamFirstValidWallMs || timeoutMs <= 0 || now - call <= timeoutMs) return false;
    return m_callStart.compare_exchange_strong(call, 0);
}

void SessionEvents::ArmCallAnswer(int64_t now) {
    m_callStart = 0;
    m_callAnswerTime = now;
    m_callAnswerArmed = 1;
}

bool SessionEvents::CheckCallAnswer(int64_t now, bool viewer, int64_t* waitedMs) {
    if (!m_callAnswerArmed) return false;
    if (viewer) {
        m_callAnswerArmed = 0;
        return false;
    }
    *waitedMs = now - m_callAnswerTime;
    if (*waitedMs < kSlotsCallAnswerMs) return false;
    return m_callAnswerArmed.exchange(0) != 0;
}

bool SessionEvents::ExtendFinish(int64_t until) {
    int64_t seen = m_finishTick.load();
    while (until > seen && !m_finishTick.compare_exchange_weak(seen, until)) {
    }
    return until > seen;
}

bool SessionEvents::NoteViewers(int count, int64_t now, int64_t spanMs) {
    if (count > 0) {
        m_p2pLiveMark = now;
        if (count == m_p2pViewers) return false;
    } else {
        // The mark stays for the event span after the last viewer.
        if (m_p2pLiveMark != 0 && now - m_p2pLiveMark > spanMs) m_p2pLiveMark = 0;
        if (m_p2pViewers == 0) return false;
    }
    m_p2pViewers = count;
    return true;
}

bool SessionEvents::NoteIdle(bool idle) {
    const bool first = idle && !m_idleNotified;
    m_idleNotified = idle;
    return first;
}

bool SessionEvents::MediaCheckDue(int64_t nowTick, int64_t periodMs) {
    if (m_nextMediaCheck == 0) {
        m_nextMediaCheck = nowTick + periodMs;
        return false;
    }
    if (nowTick < m_nextMediaCheck) return false;
    m_nextMediaCheck = nowTick + periodMs;
    return true;
}

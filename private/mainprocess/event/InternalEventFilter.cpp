#include "private/mainprocess/event/InternalEventFilter.h"

#include <cstring>
#include <new>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/detection/EventSchedule.h"
#include "private/mainprocess/device/StreamSnapshot.h"
#include "private/mainprocess/cloud/CardRecorderFace.h"
#include "private/mainprocess/store/xml_module.h"
#include "sdk/api/cc_api.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_time_source.h"

namespace {

constexpr int kFilterDefineCombine = 13;
constexpr int kFilterDefineMotionNotify = 11;
constexpr int kFilterFeatureSilent = 567;
constexpr int kFilterParamSilentStart = 59;
constexpr int kFilterParamSilentStop = 60;
constexpr int kFilterDueWindowMs = 50;

int64_t FilterMonotonicMs() { return Board::Clock::MonotonicMs(); }
// The core's wall clock: the product's time once installed, else the seam.
int64_t FilterWallMs() {
    struct timeval tv;
    system_time_gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

// The picture of an event attribute: its length is word 2, its address the
// whole pointer after the first four words; none below 1 byte or without
// an address.
const uint8_t* FilterPicture(const cc_event_attribute* attribute, int32_t* size) {
    *size = 0;
    if (!attribute || attribute->words[2] < 1 || attribute->picture == 0) return nullptr;
    *size = attribute->words[2];
    return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(attribute->picture));
}

bool FilterTypeInRange(int type) { return type >= 0 && type < InternalEventFilter::kTypeCount; }

// The microSD mask bit of a type; 0 for none.
uint64_t FilterSdBit(int type) {
    switch (type) {
        case 0: return 0x1;
        case 1: return 0x2;
        case 4: return 0x10;
        case 15: return 0x20;
        case 16: return 0x40;
        case 23: return 0x4;
        case 24: return 0x100;
        case 25: return 0x200;
        case 26: return 0x400;
        case 29: return 0x80;
        case 31: return 0x8;
        case 32: return 0x800;
        case 34: return 0x1000;
        case 35: return 0x2000;
        default: return 0;
    }
}

int FilterParamInt(int key, int fallback) {
    int32_t value = 0;
    if (ConfigFileGetOps()->GetParamEx(key, &value, sizeof value) != 0) return fallback;
    return value;
}

// The type's own notify setting: 1 on, 0 off, -1 none.
int FilterNotifyFlag(int type) {
    switch (type) {
        case 0: {
            if (!info_check_product_define(kFilterDefineMotionNotify)) return -1;
            int on = 0;
            if (xml_module_get_motionDetection(&on) != 0) return -1;
            return on ? 1 : 0;
        }
        case 2:
        case 31: return FilterParamInt(54, -1);
        case 4: return FilterParamInt(68, -1);
        case 29: return FilterParamInt(50, -1);
        case 32: return FilterParamInt(114, -1);
        default: return -1;
    }
}

}  // namespace

InternalEventFilter::Links InternalEventFilter::ProductLinks() { return Links(); }

InternalEventFilter::InternalEventFilter(const Links& links)
    : QuillBase::CLoopThread("EVENT_FILTER_T", kStackSize), m_links(links) {}

InternalEventFilter::~InternalEventFilter() {
    Stop();
    for (SdSlot& slot : m_sd) delete[] slot.picture;
}

void InternalEventFilter::Start(std::shared_ptr<const CloudSessionFace> cloud) {
    std::lock_guard<std::mutex> turn(m_startStop);
    SDK_LOG(3, "Begin__\n");
    if (m_started.load()) {
        SDK_LOG(3, "End__ thread have started!\n");
        return;
    }
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_cloud = std::move(cloud);
    }
    if (info_check_product_define(kFilterDefineCombine)) {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_spanSeconds = 5;
        SDK_LOG(3, "support event combine\n");
    }
    m_running.store(true);
    if (!StartThread()) {
        SDK_LOG(8, "End__ failed to create event filter thread.\n");
        m_running.store(false);
        return;
    }
    m_started.store(true);
    SDK_LOG(3, "End__ start event filter thread.\n");
}

void InternalEventFilter::Stop() {
    std::lock_guard<std::mutex> turn(m_startStop);
    SDK_LOG(3, "Begin__\n");
    if (!m_started.load()) {
        SDK_LOG(3, "End__ thread have stopped!\n");
        return;
    }
    m_started.store(false);
    m_running.store(false);
    StopThread();
    SDK_LOG(3, "End__\n");
}

int InternalEventFilter::Filter(int64_t timeMs, int type, int action, int extra,
                                const cc_event_attribute* attribute) {
    // Every table has one entry per type: a type beyond them goes no further.
    if (!FilterTypeInRange(type)) {
        SDK_LOG(7, "event type(%d) out of range, dropped\n", type);
        return 1;
    }
    if (!m_started.load()) return 1;
    if (m_motion.load() == 0 && type == 0) return 1;
    if (m_offduty.load() == 0 && type == 25) {
        SDK_LOG(3, "ignore offduty event\n");
        return 1;
    }
    if (m_payment.load() == 0 && type == 24) {
        SDK_LOG(3, "ignore payment event\n");
        return 1;
    }
    if (action == 2) {
        Forward(type, action, timeMs, extra, attribute);
        return 1;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (action == 0) {
        if (m_active[type]) return 1;
        m_active[type] = 1;
    } else if (action == 1) {
        if (!m_active[type]) return 1;
        m_active[type] = 0;
    } else {
        return 1;
    }
    SDK_LOG(2, "Begin_, m_combine_span=%d\n", m_spanSeconds);
    int32_t size = 0;
    if (action == 1 && FilterPicture(attribute, &size)) {
        m_open[type] = OpenSlot();
        Forward(type, action, timeMs, extra, attribute);
    } else if (m_spanSeconds != 0) {
        ProcessDueDelayed();
        ShortEventRule(type, action, timeMs, extra, attribute);
    } else {
        if (action == 0) {
            m_open[type].startMs = timeMs;
        } else {
            m_open[type] = OpenSlot();
        }
        Forward(type, action, timeMs, extra, attribute);
    }
    SDK_LOG(2, "End_\n");
    return 1;
}

void InternalEventFilter::ShortEventRule(int type, int action, int64_t timeMs, int extra,
                                         const cc_event_attribute* attribute) {
    auto delayed = m_delayed.find(type);
    if (delayed != m_delayed.end()) {
        // A start while the short event's stop waits: one event goes on.
        if (action == 0) m_delayed.erase(delayed);
        return;
    }
    if (action == 0) {
        SetEvent(type, 0, timeMs, extra, attribute);
        m_holdOff[type] = timeMs + kHoldOffMs;
        return;
    }
    const int64_t holdOff = m_holdOff[type];
    if (timeMs < holdOff && timeMs >= m_open[type].startMs) {
        const int64_t wake = FilterMonotonicMs() + (holdOff - timeMs);
        m_delayed[type] = DelayedStop{wake, holdOff, action, extra};
        if (m_earliestWakeMs == 0 || wake < m_earliestWakeMs) m_earliestWakeMs = wake;
        return;
    }
    SetEvent(type, action, timeMs, extra);
}

void InternalEventFilter::SetEvent(int type, int action, int64_t timeMs, int extra,
                                   const cc_event_attribute* attribute) {
    OpenSlot& slot = m_open[type];
    if (slot.startMs != 0) {
        if (action != 0) {
            slot.heldStopMs = timeMs;
            return;
        }
        if (slot.heldStopMs == 0) {
            SDK_LOG(2, "check tag(%d) why recv start event again!\n", type);
            return;
        }
        const int64_t gap = timeMs - slot.heldStopMs;
        if (gap >= 0 && gap < static_cast<int64_t>(m_spanSeconds) * 1000) {
            slot.heldStopMs = 0;  // stopped and started within the span: one event
            return;
        }
        Forward(type, 1, slot.heldStopMs, extra, nullptr);
        slot.heldStopMs = 0;
        slot.startMs = timeMs;
        Forward(type, 0, timeMs, extra, attribute);
        return;
    }
    if (action == 0) {
        slot.startMs = timeMs;
    } else {
        SDK_LOG(2, "check tag(%d) why recv stop event when no start event!\n", type);
    }
    Forward(type, action, timeMs, extra, attribute);
}

void InternalEventFilter::ProcessDueDelayed() {
    const int64_t t = FilterMonotonicMs() + kFilterDueWindowMs;
    if (m_earliestWakeMs == 0 || t < m_earliestWakeMs) return;
    int64_t earliest = 0;
    for (auto it = m_delayed.begin(); it != m_delayed.end();) {
        if (it->second.wakeMs <= t) {
            const DelayedStop stop = it->second;
            const int type = it->first;
            it = m_delayed.erase(it);
            SetEvent(type, stop.action, stop.timeMs, stop.extra);
            continue;
        }
        if (earliest == 0 || it->second.wakeMs < earliest) earliest = it->second.wakeMs;
        ++it;
    }
    m_earliestWakeMs = earliest;
}

void InternalEventFilter::ExpireHeldStops() {
    const int64_t now = FilterWallMs();
    const int64_t span = static_cast<int64_t>(m_spanSeconds) * 1000;
    for (int type = 0; type < kTypeCount; ++type) {
        OpenSlot& slot = m_open[type];
        if (slot.startMs == 0 || slot.heldStopMs == 0) continue;
        if (now - slot.heldStopMs > span) {
            Forward(type, 1, slot.heldStopMs, 0, nullptr);
            slot = OpenSlot();
        }
    }
}

void InternalEventFilter::FlushHeldStops() {
    for (int type = 0; type < kTypeCount; ++type) {
        OpenSlot& slot = m_open[type];
        if (slot.startMs == 0 || slot.heldStopMs == 0) continue;
        Forward(type, 1, slot.heldStopMs, 0, nullptr);
        slot = OpenSlot();
    }
}

void InternalEventFilter::ThreadProc() {
    SDK_LOG(2, "Enter___\n");
    while (m_running.load()) {
        if (WaitSignal(kWaitMs) < 0) break;
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            ProcessDueDelayed();
            ExpireHeldStops();
        }
        m_turns.fetch_add(1);
    }
    SDK_LOG(2, "break thread\n");
    HandlePendingEvents();
    SDK_LOG(2, "Leave___\n");
}

void InternalEventFilter::HandlePendingEvents() {
    SDK_LOG(2, "Begin___\n");
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const int64_t now = FilterWallMs();
    for (int type = 0; type < kTypeCount; ++type) {
        if (m_open[type].startMs != 0) Forward(type, 1, now, 0, nullptr);
        m_open[type] = OpenSlot();
        m_active[type] = 0;
    }
    m_delayed.clear();
    m_earliestWakeMs = 0;
    SDK_LOG(2, "End___\n");
}

void InternalEventFilter::Switch(int on) {
    SDK_LOG(3, "Begin_ onoff:%d\n", on);
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (m_switch.load() != 0 && on == 0) {
            // Delayed stops go to the merge rule at once, then every held
            // stop is sent.
            auto delayed = std::move(m_delayed);
            m_delayed.clear();
            m_earliestWakeMs = 0;
            for (const auto& entry : delayed) {
                SetEvent(entry.first, entry.second.action, entry.second.timeMs, entry.second.extra);
            }
            StopCombineEvent();
        }
        m_switch.store(on);
    }
    SDK_LOG(3, "End_\n");
}

void InternalEventFilter::StopCombineEvent() {
    SDK_LOG(3, "Begin_\n");
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    FlushHeldStops();
    SDK_LOG(3, "End_\n");
}

void InternalEventFilter::SetCombineSpan(int seconds) {
    if (!info_check_product_define(kFilterDefineCombine)) {
        SDK_LOG(8, "not support event combind!!!\n");
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_spanSeconds = seconds;
    SDK_LOG(3, "event combine change to :%d\n", seconds);
}

void InternalEventFilter::SetMotionScheduleFilter(int flag) {
    // An open motion event closes before motion is switched off.
    if (flag == 0) Filter(FilterWallMs(), 0, 1, 0, nullptr);
    m_motion.store(flag);
}

void InternalEventFilter::SetOffdutyScheduleFilter(int flag) {
    if (m_offduty.exchange(flag) != flag) SDK_LOG(3, "set valid %d\n", flag);
}

void InternalEventFilter::SetPaymentScheduleFilter(int flag) {
    if (m_payment.exchange(flag) != flag) SDK_LOG(3, "set valid %d\n", flag);
}

void InternalEventFilter::SetSDCardSupportedEventMask(uint64_t mask) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_sdMask.store(mask);
    SDK_LOG(3, "reset sdcard event mask to %llx\n", static_cast<unsigned long long>(mask));
}

void InternalEventFilter::StartSDCardEventAndThumb(int on) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_sdEnabled.store(on != 0);
    SDK_LOG(3, "can sdcard event %d\n", on);
    if (on != 0) return;
    const int64_t now = FilterWallMs();
    for (int type = 0; type < kSdSlots; ++type) {
        if (m_sd[type].active) EndSdSlot(type, now);
    }
}

bool InternalEventFilter::SdMaskAllows(int type) const {
    const uint64_t bit = FilterSdBit(type);
    return bit != 0 && (m_sdMask.load() & 0xFFFF & bit) != 0;
}

void InternalEventFilter::EndSdSlot(int type, int64_t endMs) {
    SdSlot& slot = m_sd[type];
    if (slot.startMs > 0) {
        slot.endMs = endMs;
        SDCardSyncEventInfo info{slot.startMs, slot.endMs, type, slot.picture, slot.size};
        if (m_links.recorder) m_links.recorder->write_sync_event(&info);
        SDK_LOG(3, "event[%d]: size=%d, start=%lld, end=%lld\n", type, slot.size,
                static_cast<long long>(slot.startMs), static_cast<long long>(slot.endMs));
    }
    delete[] slot.picture;
    slot = SdSlot();
}

void InternalEventFilter::SetEventAndThumb(int type, int action, int64_t timeMs, const uint8_t* picture,
                                           int32_t pictureSize) {
    if (type >= kSdSlots || action == 2) {
        SDK_LOG(8, "event[%d]: unsupported, action=%d\n", type, action);
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    SdSlot& slot = m_sd[type];
    if (action == 0) {
        if (!SdMaskAllows(type)) {
            SDK_LOG(3, "event[%d]: unsupported by mask\n", type);
            if (!m_sdEnabled.load()) SDK_LOG(8, "event[%d]: no sdcard thumb support\n", type);
            return;
        }
        if (!m_sdEnabled.load()) {
            SDK_LOG(8, "event[%d]: no sdcard thumb support\n", type);
            return;
        }
        if (slot.active) {
            SDK_LOG(3, "event[%d]: has been started\n", type);
            return;
        }
        slot = SdSlot();
        slot.active = true;
        slot.type = type;
        slot.startMs = timeMs;
        const int size = picture && pictureSize > 0 ? pictureSize : 0;
        SDK_LOG(3, "event[%d]: size=%d, start=%lld\n", type, size, static_cast<long long>(timeMs));
        if (size == 0) {
            SDK_LOG(3, "event[%d]: no thumb\n", type);
            return;
        }
        slot.picture = new (std::nothrow) uint8_t[static_cast<size_t>(size)];
        if (!slot.picture) {
            SDK_LOG(8, "event[%d]: out of memory for event and thumb\n", type);
            return;
        }
        std::memcpy(slot.picture, picture, static_cast<size_t>(size));
        slot.size = size;
        return;
    }
    if (slot.active) EndSdSlot(type, timeMs);
}

int InternalEventFilter::SetSdcardThumb(int type, int action, const StreamSnapshot* picture) {
    if (!picture || !picture->data || picture->length <= 0) return -1;
    if (!FilterTypeInRange(type) || type >= kSdSlots || action != 0) {
        SDK_LOG(8, "event[%d]: unsupported, action=%d\n", type, action);
        return kThumbRefused;
    }
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!SdMaskAllows(type)) {
        SDK_LOG(8, "event[%d]: unsupported by mask\n", type);
        return kThumbRefused;
    }
    if (!m_sdEnabled.load()) {
        SDK_LOG(8, "event[%d]: no sdcard thumb support\n", type);
        return kThumbRefused;
    }
    SdSlot& slot = m_sd[type];
    if (!slot.active) {
        SDK_LOG(8, "event[%d]: is not valid\n", type);
        return kThumbRefused;
    }
    if (slot.startMs <= 0) return 0;
    uint8_t* copy = new (std::nothrow) uint8_t[static_cast<size_t>(picture->length)];
    if (!copy) {
        SDK_LOG(8, "event[%d]: out of memory for event and thumb\n", type);
        return 0;
    }
    if (slot.picture) SDK_LOG(3, "event[%d]:picture has exit,malloc again\n", type);
    delete[] slot.picture;
    std::memcpy(copy, picture->data, static_cast<size_t>(picture->length));
    slot.picture = copy;
    slot.size = picture->length;
    SDK_LOG(3, "event[%d]:set picture size [%d]\n", type, slot.size);
    return 0;
}

int InternalEventFilter::NotifyValue(int type) {
    const bool silentFeature = info_check_device_feature(kFilterFeatureSilent) != 0;
    if (silentFeature) {
        const int start = FilterParamInt(kFilterParamSilentStart, -1);
        const int stop = FilterParamInt(kFilterParamSilentStop, -1);
        const int64_t nowSeconds = FilterWallMs() / 1000;
        if (start != -1 && start < nowSeconds && nowSeconds < stop) {
            SDK_LOG(3, "notify:%d\n", 2);
            return 2;
        }
    }
    const int flag = FilterNotifyFlag(type);
    if (flag == 1) return 1;
    if (flag == 0) return 2;
    return silentFeature ? 1 : 0;
}

void InternalEventFilter::Forward(int type, int action, int64_t timeMs, int extra,
                                  const cc_event_attribute* attribute) {
    const int notify = NotifyValue(type);
    std::shared_ptr<const CloudSessionFace> cloud;
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        cloud = m_cloud;
        if (action == 0) {
            if (timeMs == m_lastStartMs) timeMs += 1;
            m_lastStartMs = timeMs;
        }
    }
    int32_t size = 0;
    const uint8_t* picture = FilterPicture(attribute, &size);
    SetEventAndThumb(type, action, timeMs, picture, size);
    if (cloud) {
        cloud->set_event(type, action, timeMs, 0, notify, extra, const_cast<cc_event_attribute*>(attribute), 0,
                         nullptr);
    }
    int mode = 0;
    if (!m_links.schedule) return;
    if (m_links.schedule->FindTriggerMode(type, &mode) && mode != 0) return;
    m_links.schedule->Tag(type, action);
}

// The core's event entry (EventEntry.h). Every kind of attribute record
// carries its extra value at word 358 and a second value at 359.
#include "private/mainprocess/event/EventEntry.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include <sys/time.h>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/device/DeviceBehaviour.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/device/DeviceNotify.h"
#include "private/mainprocess/detection/EventSchedule.h"
#include "private/mainprocess/event/InternalEventFilter.h"
#include "private/mainprocess/faces/FaceSync.h"
#include "private/mainprocess/store/xml_module.h"
#include "private/mainprocess/uploadlog/LogUpload.h"
#include "src/cg/unix/cg_time_source.h"

namespace {

// How the cloud session is asked to notify: not stated, notify, do not.
constexpr int kEventsKindPlain = 0;
constexpr int kEventsKindNotify = 1;
constexpr int kEventsKindQuiet = 2;

constexpr int kEventsTypeFace = 2;
constexpr int kEventsRunningNetworkChange = 5;
constexpr int kEventsRunningDoorbell = 8;
constexpr int kEventsRunningThirdDownAck = 41;
constexpr int kEventsRunningThirdUp = 42;
constexpr int kEventsTransMode = 2;
constexpr int kEventsWorkLogMax = 255;
constexpr int kEventsErrNoMemory = static_cast<int>(0xCC00880Au);
constexpr int kEventsErrInvalidParam = static_cast<int>(0xCC008802u);

const CloudSessionFace& EventsCloud(const EventEntryLinks& links) { return CloudSessionOr(links.cloud.get()); }

// Actions: 0 start, 1 stop, 2 single; bit 1 aside, anything but 0 stops.
bool EventsStartLike(int action) { return (action & ~2) == 0; }

// Word i of an attribute record (all kinds are 360 words).
int32_t EventsWord(const void* attribute, int i) {
    int32_t word = 0;
    std::memcpy(&word, static_cast<const uint8_t*>(attribute) + 4 * i, sizeof word);
    return word;
}
int EventsExtra(const void* attribute) {
    return attribute ? static_cast<const cc_event_attribute*>(attribute)->extra : 0;
}

int64_t EventsNowMs() {
    struct timeval tv;
    system_time_gettimeofday(&tv, nullptr);
    return static_cast<int64_t>(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
}

int EventsReport(const EventEntryLinks& links, int type, int action, uint64_t timeMs, int kind, int value,
                 void* record, int second = 0, const char* text = nullptr) {
    return EventsCloud(links).set_event(type, action, static_cast<int64_t>(timeMs), 0, kind, value, record, second,
                                        text);
}

// At most width - 1 characters of a product text that needs no terminator.
void EventsCopyText(char* to, size_t toSize, const char* from, size_t width) {
    const size_t n = strnlen(from, width < toSize ? width : toSize - 1);
    std::memcpy(to, from, n);
    to[n] = '\0';
}

void EventsClearInfo(const EventEntryLinks& links, StreamEventInfo* info) {
    std::memset(info, 0, sizeof *info);
    EventsCloud(links).init_event_info(info);
}

int EventsSDCardStatus(const EventEntryLinks& links, void* attribute) {
    if (!attribute) return 0;
    if (info_is_low_power_device()) {
        SDK_LOG(8, "doorbell not support sdcard now!!!\n");
        return -1;
    }
    const auto* record = static_cast<const cc_sdcard_status*>(attribute);
    const int status = record->status;
    SDK_LOG(2, "upload sdcard event status:%d\n", status);
    // The mount point is a text of the product: never read past its field.
    const std::string path(record->mount_point, strnlen(record->mount_point, sizeof record->mount_point));
    const std::shared_ptr<const SDCardRecorderFace> recorder =
        links.card.recorder ? links.card.recorder() : nullptr;
    const SDCardRecorderFace absent;
    const SDCardRecorderFace& root = recorder ? *recorder : absent;
    if (status == 1 || status == 2) {
        SDCardSetRecordInfo(root, nullptr);
    } else if (status == 3 && !path.empty()) {
        if (SDCardSetRecordInfo(root, path.c_str()) != 0) return -1;
        // The card's log collection, when its configuration asks for one.
        StartLogCollect();
    }
    return links.cardStatus ? links.cardStatus(status) : 0;
}

// An event into the links' filter (the product's cc_event_attribute or null).
void EventsFilter(const EventEntryLinks& links, uint64_t timeMs, int type, int action, int value, void* attribute) {
    if (!links.filter) return;
    links.filter->Filter(static_cast<int64_t>(timeMs), type, action, value,
                         static_cast<const cc_event_attribute*>(attribute));
}

// Events without a handling of their own: the SD-card event mask, then the
// filter (or, with a text, the cloud session at once), then the schedules
// that take their events uncombined.
int EventsGeneric(const EventEntryLinks& links, uint64_t timeMs, int type, int action, int value, void* attribute,
                  const char* extra) {
    SDCardControlSetEventStatus(links.card, timeMs, type, action);
    int ret = 0;
    if (extra) {
        ret = EventsReport(links, type, action, timeMs, kEventsKindPlain, value, attribute, 0, extra);
    } else {
        EventsFilter(links, timeMs, type, action, value, attribute);
    }
    int mode = 0;
    if (links.schedule && links.schedule->FindTriggerMode(type, &mode) == 1 && mode != 0 && action == 0) {
        SDK_LOG(3, "Trigger no combine event schdule\n");
        links.schedule->Tag(type, action);
    }
    return ret;
}

int EventsFace(const EventEntryLinks& links, uint64_t timeMs, int action, void* attribute, const char* extra) {
    if (!attribute) return EventsGeneric(links, timeMs, kEventsTypeFace, action, 0, nullptr, extra);
    if (!EventsStartLike(action)) {
        return EventsGeneric(links, timeMs, kEventsTypeFace, action, EventsExtra(attribute), attribute, extra);
    }
    const auto* face = static_cast<const cc_face_attribute*>(attribute);
    StreamEventInfo info;
    EventsClearInfo(links, &info);
    info.value0[0] = 1;  // a face
    for (int i = 0; i < 4; ++i) info.value1[i] = face->values[i];
    for (int i = 0; i < 5; ++i) info.value5[i] = face->values[4 + i];
    EventsReport(links, kEventsTypeFace, action, timeMs, kEventsKindQuiet, 0, &info);
    return 0;
}

int EventsTransMessage(const EventEntryLinks& links, uint64_t timeMs, int action, void* attribute) {
    if (!attribute || !EventsStartLike(action)) return 0;
    const auto* message = static_cast<const cc_trans_message_attribute*>(attribute);
    StreamEventInfo info;
    EventsClearInfo(links, &info);
    info.value0[0] = message->ids[0];
    info.value0[1] = message->ids[1];
    info.longValue = message->time_ms;
    EventsCopyText(info.text0, sizeof info.text0, message->names[0], sizeof message->names[0]);
    EventsCopyText(info.text1, sizeof info.text1, message->names[1], sizeof message->names[1]);
    EventsCopyText(info.text2, sizeof info.text2, message->names[2], sizeof message->names[2]);
    std::memcpy(info.value1, message->lists[0], sizeof info.value1);
    std::memcpy(info.value3, message->lists[1], sizeof info.value3);
    std::memcpy(info.value4, message->lists[2], sizeof info.value4);
    info.value9[0] = message->durations[0];
    info.value9[1] = message->durations[1];
    EventsCopyText(info.text3, sizeof info.text3, message->text, sizeof message->text);
    EventsReport(links, kEventsTypeFace, action, timeMs, kEventsKindQuiet, 0, &info);
    return 0;
}

// The converted face list and everything it owns.
struct EventsFaceListCopy {
    EventFaceList list{nullptr, 0, nullptr};
    ~EventsFaceListCopy() {
        for (int i = 0; list.faces && i < list.count; ++i) delete[] list.faces[i].text;
        delete[] list.faces;
        delete[] list.head;
    }
};

// False when memory ran out.
bool EventsCopyFaceList(const cc_face_list_attribute& from, const cc_face_entry* faces, int count,
                        EventsFaceListCopy* to) {
    if (from.head) {
        to->list.head = new (std::nothrow) int32_t[5];
        if (!to->list.head) return false;
        std::memcpy(to->list.head, reinterpret_cast<const int32_t*>(static_cast<uintptr_t>(from.head)),
                    5 * sizeof(int32_t));
    }
    to->list.faces = new (std::nothrow) EventFaceEntry[static_cast<size_t>(count)]();
    if (!to->list.faces) return false;
    to->list.count = count;
    for (int i = 0; i < count; ++i) {
        const cc_face_entry& face = faces[i];
        EventFaceEntry& entry = to->list.faces[i];
        entry.text = new (std::nothrow) char[kEventFaceTextSize]();
        if (!entry.text) return false;
        entry.id = face.id;
        std::memcpy(entry.rect, face.rect, sizeof entry.rect);
        std::memcpy(entry.values, face.values, sizeof entry.values);
        if (from.convert) {
            std::string featureId;
            if (face.picture && face.length > 0) {
                const auto* bytes = static_cast<const char*>(face.picture);
                featureId.assign(bytes, strnlen(bytes, static_cast<size_t>(face.length)));
            }
            FaceRecognitionEventText(featureId.c_str(), entry.text, kEventFaceTextSize, face.values[0]);
        } else if (face.text) {
            EventsCopyText(entry.text, kEventFaceTextSize, face.text, kEventFaceTextSize);
        }
    }
    return true;
}

int EventsFaceListResult(int ret) {
    switch (ret) {
        case 0: return 0;
        case -5992:
        case -5988: return kEventsErrInvalidParam;
        case -5966: return static_cast<int>(0xCC008B06u);
        case -5963: return static_cast<int>(0xCC008B07u);
        case -5962: return static_cast<int>(0xCC008B08u);
        case -5961: return static_cast<int>(0xCC008B09u);
        case -5960: return static_cast<int>(0xCC008B0Au);
        default: return -1;
    }
}

int EventsFaceList(const EventEntryLinks& links, uint64_t timeMs, int type, int action, void* attribute) {
    const auto* from = static_cast<const cc_face_list_attribute*>(attribute);
    const auto* faces = reinterpret_cast<const cc_face_entry*>(static_cast<uintptr_t>(from->faces));
    // A negative count, or a count without a list, is an empty list.
    const int count = faces && from->count > 0 ? from->count : 0;
    if (count == 0) {
        SDK_LOG(7, "face list NULL or face num zero\n");
        return 0;
    }
    EventsFaceListCopy copy;
    if (!EventsCopyFaceList(*from, faces, count, &copy)) {
        SDK_LOG(8, "ret = %d\n", kEventsErrNoMemory);
        return -1;
    }
    const int ret = EventsFaceListResult(
        EventsReport(links, type, action, timeMs, kEventsKindQuiet, from->extra, &copy.list, from->second));
    SDK_LOG(3, "ConvertThirdFaceDataResult ret = %d\n", ret);
    return ret;
}

// The device notices: true when the type is one (its result in *ret).
bool EventsDeviceNotice(const EventEntryLinks& links, uint64_t timeMs, int type, int action, void* attribute,
                        const char* extra, int* ret) {
    *ret = 0;
    const CloudSessionFace& cloud = EventsCloud(links);
    switch (type) {
        case kEventsTypeFace: *ret = EventsFace(links, timeMs, action, attribute, extra); return true;
        case 21:
            if (attribute && EventsWord(attribute, 0) == 1) {
                *ret = EventsGeneric(links, timeMs, type, action, EventsExtra(attribute), attribute, extra);
            }
            return true;
        case 36:
            if (action == 1 && links.callStopped) links.callStopped();
            *ret = EventsReport(links, type, action, timeMs, kEventsKindNotify, 0, nullptr);
            return true;
        case CC_EVENT_SDCARD_STATUS: *ret = EventsSDCardStatus(links, attribute); return true;
        case CC_EVENT_PTZ_STATUS:
            if (attribute) {
                OnDevicePTZReachBorder(cloud, links.notice, EventsWord(attribute, 1), EventsWord(attribute, 2),
                                       EventsWord(attribute, 3));
            }
            return true;
        case 72: cloud.set_running_config(kEventsRunningNetworkChange, nullptr, -1); return true;
        case 73:
            if (attribute) {
                OnDeviceFocusReachBorder(cloud, links.notice, EventsWord(attribute, 3), EventsWord(attribute, 2));
            }
            return true;
        case 74:
            if (attribute) {
                OnDeviceZoomReachBorder(cloud, links.notice, EventsWord(attribute, 3), EventsWord(attribute, 2));
            }
            return true;
        case 75: OnAudioTalkStopNotify(cloud, links.notice, 1); return true;
        case 76: OnAudioTalkStopNotify(cloud, links.notice, 4); return true;
        case 77: OnCallStopNotify(cloud, links.notice, 4); return true;
        case 83:
            if (attribute) {
                int32_t value = EventsWord(attribute, 8);
                cloud.set_running_config(kEventsRunningDoorbell, &value, -1);
            }
            return true;
        case 104:
            if (attribute) {
                // A 64-character name that need not end in a terminator, then the strength.
                char name[65];
                EventsCopyText(name, sizeof name, static_cast<const char*>(attribute), 64);
                OnDeviceWifiInfo(cloud, links.notice, name, EventsWord(attribute, 16));
            }
            return true;
        default: return false;
    }
}

}  // namespace

int EventEntrySetEvent(const EventEntryLinks& links, uint64_t timeMs, int type, int action, void* attribute,
                       const char* extra) {
    SDK_LOG(2, "tracepoint, type=%d,action:%d, pattr:%p\n", type, action, attribute);
    if (extra) SDK_LOG(2, "extra:%s\n", extra);
    if ((type == 1 || type == 29) && action == 0) {
        int on = 0;
        if (xml_module_get_volumeMute(&on) == 0 && on != 1) {
            SDK_LOG(3, "volume mute, skip sound related alarms\n");
            return 0;
        }
    }
    int ret = 0;
    if (EventsDeviceNotice(links, timeMs, type, action, attribute, extra, &ret)) return ret;
    const int value = EventsExtra(attribute);
    switch (type) {
        case 107: return EventsTransMessage(links, timeMs, action, attribute);
        case 30:
            if (!attribute) return EventsGeneric(links, timeMs, type, action, 0, nullptr, extra);
            if (EventsStartLike(action)) EventsReport(links, type, action, timeMs, kEventsKindQuiet, 0, attribute);
            return 0;
        case 33:
            if (attribute && action == 0) {
                EventsReport(links, type, action, timeMs, kEventsKindNotify, value, attribute);
                return 0;
            }
            return EventsGeneric(links, timeMs, type, action, value, attribute, extra);
        case 35: EventsReport(links, type, action, timeMs, kEventsKindNotify, value, attribute); return 0;
        case 103:
            if (attribute) EventsFilter(links, timeMs, type, action, value, attribute);
            return 0;
        case 102:
            if (attribute) EventsReport(links, type, action, timeMs, kEventsKindNotify, value, attribute);
            return 0;
        case 31:
            if (attribute && (value & CC_EVENT_MODE_FACE_LIST)) {
                return EventsFaceList(links, timeMs, type, action, attribute);
            }
            EventsGeneric(links, timeMs, type, action, value, attribute, extra);
            return 0;
        case 105: SDCardControlStopRecordData(links.card); return 0;
        case 1000:
        case 106:
            if (attribute && EventsStartLike(action)) {
                EventsReport(links, type, action, timeMs, kEventsKindQuiet, 0, attribute);
            }
            return 0;
        default:
            if (type > 49) return 0;
            EventsGeneric(links, timeMs, type, action, value, attribute, extra);
            return 0;
    }
}

int EventEntrySetWorkLog(const EventEntryLinks& links, const cc_work_log_pair* pairs, int count) {
    if (!pairs || count < 1) {
        SDK_LOG(8, "invalid param: %x_%d\n", static_cast<unsigned>(reinterpret_cast<uintptr_t>(pairs)), count);
        return kEventsErrInvalidParam;
    }
    std::string text;
    for (int i = 0; i < count; ++i) {
        const char* key = pairs[i].key;
        const char* val = pairs[i].value;
        if (!key || !val || !key[0] || !val[0]) {
            SDK_LOG(7, "invalid param[%d], key %s, val %s\n", i, key ? key : "(null)", val ? val : "(null)");
            continue;
        }
        const size_t next = (text.empty() ? 0 : 1) + std::strlen(key) + 1 + std::strlen(val);
        if (text.size() + next > static_cast<size_t>(kEventsWorkLogMax)) {
            SDK_LOG(7, "cur: %d, next key: %s, val: %s is out of range\n", static_cast<int>(text.size()), key, val);
            continue;
        }
        if (!text.empty()) text += '|';
        text.append(key).append(",").append(val);
    }
    if (text.empty()) return 0;
    return CloudSessionWriteWorkLog(EventsCloud(links), 1, 11, "dsts", "device", "%s", text.c_str());
}

namespace {

int EventsThirdparty(const EventEntryLinks& links, int setting, const void* record) {
    if (!record) return kEventsErrInvalidParam;
    const auto* from = static_cast<const ThirdpartyMessage*>(record);
    ThirdpartyMessage message;
    std::memset(&message, 0, sizeof message);
    message.code = from->code;
    message.msg = from->msg;
    message.length = from->length;
    EventsCopyText(message.session, sizeof message.session, from->session, sizeof from->session);
    return EventsCloud(links).set_running_config(setting, &message, -1);
}

}  // namespace

int EventEntrySendThirdpartyUpMessage(const EventEntryLinks& links, const void* record) {
    return EventsThirdparty(links, kEventsRunningThirdUp, record);
}

int EventEntrySendThirdpartyDownMessageAck(const EventEntryLinks& links, const void* record) {
    return EventsThirdparty(links, kEventsRunningThirdDownAck, record);
}

int EventEntrySendTransMessage(const EventEntryLinks& links, const char* text) {
    if (!text) return kEventsErrInvalidParam;
    SDK_LOG(3, "send trans message:%s\n", text);
    StreamEventInfo info;
    EventsClearInfo(links, &info);
    EventsCopyText(info.text3, sizeof info.text3, text, sizeof info.text3);
    return EventsReport(links, 107, 0, static_cast<uint64_t>(EventsNowMs()), kEventsKindQuiet, kEventsTransMode, &info);
}

// The core's event entry: every event the product raises (detections, device
// notices, face lists, partner messages, the SD-card status) comes here and
// goes on to the cloud session, the internal event filter, the SD-card event
// mask or the device notices; and the operations next to it that report
// partner messages and work-log lines.
//
// What the entry reaches above the event folder comes as links with each
// call: the run's cloud session, the card recording control's links and the
// core's handling of a card status. Attribute records are the caller's and
// only read during the call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "private/mainprocess/device/DeviceNotify.h"
#include "private/mainprocess/sdcard/sdcard_control.h"
#include "sdk/api/cc_api.h"

class CEventScheduleAnswers;
class InternalEventFilter;

struct EventEntryLinks {
    // The cloud session the events, partner messages and work-log lines go
    // to (null: the absent one).
    std::shared_ptr<const CloudSessionFace> cloud;
    // The SD-card event mask, the recording stop and the recorder's root.
    SDCardControlLinks card;
    // The core's handling of a card status (1 or 2 removed, 3 mounted);
    // null: 0.
    int (*cardStatus)(int status) = nullptr;
    // The event schedule's answers, for the tasks that take an event type
    // uncombined (the Core's; null: none does).
    std::shared_ptr<const CEventScheduleAnswers> schedule;
    // The event filter the events without a handling of their own go
    // through (the Core's; null: they go nowhere).
    std::shared_ptr<InternalEventFilter> filter;
    // The server-message entry the device notices go through (the
    // product's: ResponseServerMessage; null: none is sent).
    DeviceNoticeSend notice = nullptr;
    // The app stopped a call (the Core's device behaviours; null: nobody
    // is told).
    std::function<void()> callStopped;
};

int EventEntrySetEvent(const EventEntryLinks& links, uint64_t timeMs, int type, int action, void* attribute,
                       const char* extra);
int EventEntrySetWorkLog(const EventEntryLinks& links, const cc_work_log_pair* pairs, int count);
int EventEntrySendThirdpartyUpMessage(const EventEntryLinks& links, const void* record);
int EventEntrySendThirdpartyDownMessageAck(const EventEntryLinks& links, const void* record);
int EventEntrySendTransMessage(const EventEntryLinks& links, const char* text);

// What the entry reports for a face list (type 31): the list copied out of
// the product's record, each face's text in a buffer of its own.
constexpr int kEventFaceTextSize = 1024;
struct EventFaceEntry {
    int32_t id;
    int32_t rect[4];
    int32_t values[4];
    char* text;  // kEventFaceTextSize bytes, NUL-terminated
};
struct EventFaceList {
    int32_t* head;  // five values, or null
    int32_t count;
    EventFaceEntry* faces;
};

// Readers of parsed device commands and writers of answer parts that are
// not tied to one message object. The lookup of a name tries the object,
// then `msgContent`, then `msgContent.requestParams`, then
// `msgContent.requestParams.valueList`. Results: 0 (or a count) on success,
// -1 when a name is absent or of another type.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sdk/api/cc_api.h"

struct json_object;
class CMsgResponse;

// The node the lookup finds, null when none.
json_object* MsgLookup(json_object* object, const char* name);
// An int or a boolean found by the lookup.
int MsgLookupInt(json_object* object, const char* name, int32_t* out);
int MsgLookupString(json_object* object, const char* name, char* out, size_t capacity);
// An object or array found by the lookup.
int MsgLookupNode(json_object* object, const char* name, json_object** out);
// The same for field `name` of element index of an array.
int MsgElementInt(json_object* array, int index, const char* name, int32_t* out);
int MsgElementString(json_object* array, int index, const char* name, char* out, size_t capacity);

// The "value" of a command.
int MsgReadValue(json_object* root, int32_t* out);
int MsgReadValueString(json_object* root, char* out, size_t capacity);

// --- lists over `valueList` ----------------------------------------------------
// Each reads at most `capacity` elements and stops at the first element that
// lacks a field of its layout: the number read, -1 without a list.

struct MsgSchedule {
    int32_t startTime, endTime, activeStartTime, activeEndTime;
    int32_t repeat, repeatType, status, valueId;
};
enum MsgScheduleLayout {
    kMsgScheduleWindow,  // startTime, endTime, repeat
    kMsgScheduleActive,  // activeStartTime, activeEndTime, repeatType, status
    kMsgScheduleValued,  // startTime, endTime, repeat, status, valueId
};
int MsgReadSchedules(json_object* root, MsgScheduleLayout layout, MsgSchedule* out, int capacity);

struct MsgMotionRegion {
    int32_t id, left, top, right, bottom, sensitivity, enable;
};
int MsgReadMotionRegions(json_object* root, MsgMotionRegion* out, int capacity);

struct MsgBitrate {
    int32_t id, bitrate;
};
int MsgReadBitrates(json_object* root, MsgBitrate* out, int capacity);

// The height comes from the key "hight", as the cloud writes it.
struct MsgArea {
    int32_t x, y, width, height;
};
int MsgReadAreas(json_object* root, MsgArea* out, int capacity);

// --- positions ------------------------------------------------------------------

struct MsgPosition {
    int32_t pan, tilt, zoom, tim, value;
};
// `pan` and `tilt`.
int MsgReadPanTilt(json_object* root, MsgPosition* out);
// `pan`, `tilt`, `zoom`, `tim` and `value`.
int MsgReadPosition(json_object* root, MsgPosition* out);

// --- headers and answers -------------------------------------------------------

struct MsgHeader {
    int32_t session, sequence, timeStamp;
    char category[64];
};
// Reads what is there (absent ints stay -1, the category ""); -1 when any
// of `msgCategory`, `msgSession`, `msgSequence` or `msgTimeStamp` is missing.
int MsgReadHeader(json_object* root, MsgHeader* out);
// A new root holding the header (the caller puts it); null on failure.
json_object* MsgWriteHeader(const MsgHeader& header);

// Element i of the answer's parameters gets `bConnected`, `bssid`,
// `encryption`, `signal` and `ssid` of network i: 0, or the first failure.
int MsgWriteWifiList(CMsgResponse* response, const CoreWifiInfo* list, int count);
// Writes `value` into `msgContent.responseParams`, making `msgContent`,
// `response` (0) and `responseParams` when missing.
int MsgSetResponseValue(json_object* root, int32_t value);

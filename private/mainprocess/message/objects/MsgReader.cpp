#include "private/mainprocess/message/objects/MsgReader.h"

#include <json-c/json.h>

#include <cstring>

#include "bases/common/json_c_util.h"
#include "private/mainprocess/message/objects/MsgObject.h"
#include "private/mainprocess/message/objects/MsgValue.h"

namespace {

struct MsgReaderField {
    const char* name;
    int32_t* out;
};

// Reads every field of one element; false when one is missing.
template <size_t N>
bool MsgReaderElement(json_object* list, int index, const MsgReaderField (&fields)[N]) {
    for (const MsgReaderField& field : fields) {
        if (MsgElementInt(list, index, field.name, field.out) != 0) return false;
    }
    return true;
}

json_object* MsgReaderValueList(json_object* root) {
    json_object* list = nullptr;
    if (MsgLookupNode(root, "valueList", &list) != 0 || !json_object_is_type(list, json_type_array))
        return nullptr;
    return list;
}

// Walks the list with a per-element reader; the count read.
template <class Fn>
int MsgReaderList(json_object* root, int capacity, Fn read) {
    json_object* list = MsgReaderValueList(root);
    if (!list) return -1;
    const int length = static_cast<int>(json_object_array_length(list));
    int count = 0;
    while (count < capacity && count < length && read(list, count)) ++count;
    return count;
}

}  // namespace

json_object* MsgLookup(json_object* object, const char* name) {
    if (!object || !name) return nullptr;
    if (json_object* node = MsgMember(object, name)) return node;
    json_object* content = MsgMember(object, "msgContent");
    if (json_object* node = MsgMember(content, name)) return node;
    json_object* params = MsgMember(content, "requestParams");
    if (json_object* node = MsgMember(params, name)) return node;
    return MsgMember(MsgMember(params, "valueList"), name);
}

int MsgLookupInt(json_object* object, const char* name, int32_t* out) {
    return MsgNodeInt(MsgLookup(object, name), out);
}

int MsgLookupString(json_object* object, const char* name, char* out, size_t capacity) {
    return MsgNodeString(MsgLookup(object, name), out, capacity);
}

int MsgLookupNode(json_object* object, const char* name, json_object** out) {
    json_object* node = MsgLookup(object, name);
    if (!out || !node) return -1;
    if (!json_object_is_type(node, json_type_object) && !json_object_is_type(node, json_type_array))
        return -1;
    *out = node;
    return 0;
}

static json_object* MsgReaderElementAt(json_object* array, int index) {
    if (!array || !json_object_is_type(array, json_type_array) || index < 0 ||
        static_cast<size_t>(index) >= json_object_array_length(array))
        return nullptr;
    return json_object_array_get_idx(array, static_cast<size_t>(index));
}

int MsgElementInt(json_object* array, int index, const char* name, int32_t* out) {
    return MsgNodeInt(MsgMember(MsgReaderElementAt(array, index), name), out);
}

int MsgElementString(json_object* array, int index, const char* name, char* out, size_t capacity) {
    return MsgNodeString(MsgMember(MsgReaderElementAt(array, index), name), out, capacity);
}

int MsgReadValue(json_object* root, int32_t* out) { return MsgLookupInt(root, "value", out); }

int MsgReadValueString(json_object* root, char* out, size_t capacity) {
    return MsgLookupString(root, "value", out, capacity);
}

int MsgReadSchedules(json_object* root, MsgScheduleLayout layout, MsgSchedule* out, int capacity) {
    if (!out) return -1;
    return MsgReaderList(root, capacity, [&](json_object* list, int i) {
        MsgSchedule& s = out[i];
        s = MsgSchedule{};
        switch (layout) {
            case kMsgScheduleWindow: {
                const MsgReaderField fields[] = {{"startTime", &s.startTime}, {"endTime", &s.endTime}, {"repeat", &s.repeat}};
                return MsgReaderElement(list, i, fields);
            }
            case kMsgScheduleActive: {
                const MsgReaderField fields[] = {{"activeStartTime", &s.activeStartTime},
                                                 {"activeEndTime", &s.activeEndTime},
                                                 {"repeatType", &s.repeatType},
                                                 {"status", &s.status}};
                return MsgReaderElement(list, i, fields);
            }
            case kMsgScheduleValued: {
                const MsgReaderField fields[] = {{"startTime", &s.startTime}, {"endTime", &s.endTime},
                                                 {"repeat", &s.repeat},       {"status", &s.status},
                                                 {"valueId", &s.valueId}};
                return MsgReaderElement(list, i, fields);
            }
        }
        return false;
    });
}

int MsgReadMotionRegions(json_object* root, MsgMotionRegion* out, int capacity) {
    if (!out) return -1;
    return MsgReaderList(root, capacity, [&](json_object* list, int i) {
        MsgMotionRegion& r = out[i];
        const MsgReaderField fields[] = {{"id", &r.id},         {"left", &r.left},
                                         {"top", &r.top},       {"right", &r.right},
                                         {"bottom", &r.bottom}, {"sensitivity", &r.sensitivity},
                                         {"enable", &r.enable}};
        return MsgReaderElement(list, i, fields);
    });
}

int MsgReadBitrates(json_object* root, MsgBitrate* out, int capacity) {
    if (!out) return -1;
    return MsgReaderList(root, capacity, [&](json_object* list, int i) {
        const MsgReaderField fields[] = {{"id", &out[i].id}, {"bitrate", &out[i].bitrate}};
        return MsgReaderElement(list, i, fields);
    });
}

int MsgReadAreas(json_object* root, MsgArea* out, int capacity) {
    if (!out) return -1;
    return MsgReaderList(root, capacity, [&](json_object* list, int i) {
        MsgArea& a = out[i];
        const MsgReaderField fields[] = {{"x", &a.x}, {"y", &a.y}, {"width", &a.width}, {"hight", &a.height}};
        return MsgReaderElement(list, i, fields);
    });
}

int MsgReadPanTilt(json_object* root, MsgPosition* out) {
    if (!out) return -1;
    if (MsgLookupInt(root, "pan", &out->pan) != 0 || MsgLookupInt(root, "tilt", &out->tilt) != 0) return -1;
    return 0;
}

int MsgReadPosition(json_object* root, MsgPosition* out) {
    if (MsgReadPanTilt(root, out) != 0) return -1;
    if (MsgLookupInt(root, "zoom", &out->zoom) != 0 || MsgLookupInt(root, "tim", &out->tim) != 0 ||
        MsgLookupInt(root, "value", &out->value) != 0)
        return -1;
    return 0;
}

int MsgReadHeader(json_object* root, MsgHeader* out) {
    if (!out) return -1;
    out->session = out->sequence = out->timeStamp = -1;
    out->category[0] = '\0';
    int missing = MsgNodeString(MsgMember(root, "msgCategory"), out->category, sizeof out->category);
    missing |= MsgNodeInt(MsgMember(root, "msgSession"), &out->session);
    missing |= MsgNodeInt(MsgMember(root, "msgSequence"), &out->sequence);
    missing |= MsgNodeInt(MsgMember(root, "msgTimeStamp"), &out->timeStamp);
    return missing ? -1 : 0;
}

json_object* MsgWriteHeader(const MsgHeader& header) {
    json_object* root = json_object_new_object();
    if (!root) return nullptr;
    char category[sizeof header.category + 1] = {};
    std::memcpy(category, header.category, sizeof header.category);
    if (Json_AddString(root, "msgCategory", category) != 0 ||
        Json_AddInt(root, "msgSession", &header.session) != 0 ||
        Json_AddInt(root, "msgSequence", &header.sequence) != 0 ||
        Json_AddInt(root, "msgTimeStamp", &header.timeStamp) != 0) {
        json_object_put(root);
        return nullptr;
    }
    return root;
}

int MsgWriteWifiList(CMsgResponse* response, const CoreWifiInfo* list, int count) {
    if (!response || (!list && count > 0)) return -1;
    for (int i = 0; i < count; ++i) {
        const CoreWifiInfo& w = list[i];
        char bssid[sizeof w.bssid + 1] = {};
        char ssid[sizeof w.ssid + 1] = {};
        std::memcpy(bssid, w.bssid, sizeof w.bssid);
        std::memcpy(ssid, w.ssid, sizeof w.ssid);
        int ret = response->SetElementField(i, "bConnected", static_cast<int32_t>(w.connected));
        if (ret == 0) ret = response->SetElementField(i, "bssid", bssid);
        if (ret == 0) ret = response->SetElementField(i, "encryption", static_cast<int32_t>(w.security));
        if (ret == 0) ret = response->SetElementField(i, "signal", static_cast<int32_t>(w.signal));
        if (ret == 0) ret = response->SetElementField(i, "ssid", ssid);
        if (ret != 0) return ret;
    }
    return 0;
}

int MsgSetResponseValue(json_object* root, int32_t value) {
    if (!root || !json_object_is_type(root, json_type_object)) return -1;
    json_object* content = MsgMember(root, "msgContent");
    if (!content) {
        if (Json_AddNewObject(root, "msgContent") != 0) return -1;
        content = MsgMember(root, "msgContent");
    }
    if (!content || !json_object_is_type(content, json_type_object)) return -1;
    if (!MsgMember(content, "response")) {
        const int32_t zero = 0;
        if (Json_AddInt(content, "response", &zero) != 0) return -1;
    }
    json_object* params = MsgMember(content, "responseParams");
    if (!params) {
        if (Json_AddNewObject(content, "responseParams") != 0) return -1;
        params = MsgMember(content, "responseParams");
    }
    if (!params || !json_object_is_type(params, json_type_object)) return -2;
    return Json_AddInt(params, "value", &value);
}

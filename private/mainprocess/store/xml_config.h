// The device profile: the XML document "config.xml" holding the user-visible
// setting items (root "profile", items below "general"), read and written
// one item record at a time, with the built-in default profile, the shapes
// of the structured items and the records that describe a change to the
// server. Every call on one handle takes the handle's lock, so the core's
// threads may share it; each save replaces the whole file.
//
// Results: 0 on success, -1 on failure; 255 where stated (a missing item or
// attribute of the calls that say so).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

// Item types of a SettingItem.
enum : uint8_t {
    kSettingBool = 1,
    kSettingInt = 2,
    kSettingDouble = 3,
    kSettingText = 4,
    kSettingStruct = 5,
};

constexpr size_t kSettingNameSize = 70;

// One read or write of an item. A read hands out texts and structures that
// the caller releases with xml_config_free_item.
struct SettingItem {
    uint8_t type;
    uint8_t id;
    char name[kSettingNameSize];
    union {
        bool flag;
        int32_t number;
        double real;
        char* text;
        void* data;
        uint64_t raw;
    } value;
};
static_assert(sizeof(SettingItem) == 80, "SettingItem layout");
static_assert(offsetof(SettingItem, value) == 72, "SettingItem value at 8-byte alignment");

// A record of that type, id and name (cut to fit) with no value.
inline SettingItem SettingItemOf(uint8_t type, uint8_t id, const char* name) {
    SettingItem item;
    std::memset(&item, 0, sizeof item);
    item.type = type;
    item.id = id;
    std::snprintf(item.name, sizeof item.name, "%s", name ? name : "");
    return item;
}

// Schedule entry: texts are the attributes start/end/activeStart/activeEnd
// (turn-off list) or startTime/endTime/activeStartTime/activeEndTime.
struct ScheduleEntry {
    uint8_t status;
    int32_t id;
    int32_t repeat;
    int32_t repeatType;
    int32_t type;
    char name[150];
    char start[24];
    char end[24];
    char activeStart[24];
    char activeEnd[24];
};
static_assert(sizeof(ScheduleEntry) == 268, "ScheduleEntry layout");
static_assert(offsetof(ScheduleEntry, name) == 20, "ScheduleEntry layout");

// Items 6, 108, 123, 126. mode: item 6 only, 1 when its entries are "on"
// windows. No entries: count 0 and entries null.
struct ScheduleList {
    uint8_t support;
    uint8_t status;
    uint8_t mode;
    int32_t count;
    ScheduleEntry* entries;
};
static_assert(offsetof(ScheduleList, count) == 4, "ScheduleList layout");

// Item 40.
struct MotionRegion {
    int32_t id, left, top, right, bottom, sensitivity, enable;
};
static_assert(sizeof(MotionRegion) == 28, "MotionRegion layout");
struct MotionRegionList {
    int32_t count;
    MotionRegion* entries;
};

// Item 113.
struct PrivacyRegion {
    int32_t id, left, top, width, height, a, r, g, b;
};
static_assert(sizeof(PrivacyRegion) == 36, "PrivacyRegion layout");
struct PrivacyRegionList {
    int32_t count;
    PrivacyRegion* entries;
};

// Items 119, 122, 134.
struct ValueRegion {
    int32_t id, x, y, width, height;
};
static_assert(sizeof(ValueRegion) == 20, "ValueRegion layout");
struct ValueRegionList {
    int32_t count;
    ValueRegion* entries;
};

// Item 77.
struct AlarmBuzzSetting {
    int32_t status;
    int32_t buzzTime;
};
static_assert(sizeof(AlarmBuzzSetting) == 8, "AlarmBuzzSetting layout");

// Item 56: the profile keeps recordModel (below sdCard); the status is
// reported to the server beside it and read back when the profile has it.
struct SdCardSetting {
    int32_t status;
    int32_t recordModel;
};
static_assert(sizeof(SdCardSetting) == 8, "SdCardSetting layout");

// Item 130.
struct PictureQualitySetting {
    int32_t level, bitrate, maxqp, minqp;
};
static_assert(sizeof(PictureQualitySetting) == 16, "PictureQualitySetting layout");

// Item 135.
struct FaceRecognitionArgs {
    int32_t on, maxNum, fdThre, genderThre, clarityThre, angleThre, imgQualityThre, minSize,
        maxSize, isResize, reSizeLen, imgScale, isFaceTrack;
};
static_assert(sizeof(FaceRecognitionArgs) == 52, "FaceRecognitionArgs layout");

// One entry of a support update.
struct SettingSupport {
    char name[64];
    char support[8];
    char supportKey[64];
};
static_assert(sizeof(SettingSupport) == 136, "SettingSupport layout");

// What is told to the server about one item: its path and its element
// printed compactly.
struct SettingChangeRecord {
    char path[64];
    char element[256];
};
static_assert(sizeof(SettingChangeRecord) == 320, "SettingChangeRecord layout");

// Capability of an item of the default profile: *support is preset 1 and
// key (keySize bytes) empty; a non-zero result leaves the item without
// attributes.
typedef int (*XmlCapabilityCallback)(uint8_t id, int* support, char* key, size_t keySize);

struct XmlConfigHandle;

// Longest profile path.
constexpr size_t kXmlConfigPathMax = 128;

// Opens the profile at a device path. A missing file gets the default
// profile (attributes from the callback, none without one); a file that
// does not parse is renamed to "<path>.bad" and replaced by the default
// profile. -1 without a handle when the path is too long or the file
// cannot be read; -1 with a handle when the default profile could not be
// saved (it is kept in memory and written by the next save).
int xml_config_init(const char* path, XmlConfigHandle** handle, XmlCapabilityCallback capability);
void xml_config_uninit(XmlConfigHandle* handle);

// Replaces the profile by an XML text (the cloud's). A text that does not
// parse changes nothing (-1). A failed save gives -1 and keeps the new
// profile in memory.
int xml_config_reload(XmlConfigHandle* handle, const char* text);

// Reads an item by the record's type (and, for structures, id); -1 when the
// item or its value is missing or the id has no shape, the record's value
// untouched.
int xml_config_get_item(XmlConfigHandle* handle, SettingItem* item);
// Writes an item and saves. -1 for a missing item, an id without a shape or
// a failed save (the change stays in memory); 255 for a missing privacy or
// value-list item. A recordModel write creates sdCard/recordModel.
int xml_config_set_item(XmlConfigHandle* handle, const SettingItem* item);
// A new copy of the attribute's text in item->value.text (the record
// becomes a text record, released by xml_config_free_item); 255 when the
// item or the attribute is missing.
int xml_config_get_attribute(XmlConfigHandle* handle, SettingItem* item, const char* attribute);
// Sets "support" (and "supportKey" when given) of each listed item that
// exists; saves once when any was found. -1 when that save fails.
int xml_config_set_support(XmlConfigHandle* handle, const SettingSupport* list, int count);
// Releases the text or structure of a record and clears its value.
void xml_config_free_item(SettingItem* item);

// Change record of one item ("profile/general/<name>"). -1 for a shape the
// server is not told about or an element that does not fit the record.
int xml_config_make_change_record(const SettingItem* item, SettingChangeRecord* record);
// One record per item in order; items without a record are left out (and
// logged). Null with *made 0 when none was made; release with free().
SettingChangeRecord* xml_config_make_change_list(const SettingItem* items, int count, int* made);
// Record "profile/abilities/<name>" holding <name>text</name>.
int xml_config_make_ability_record(const char* name, const char* text, SettingChangeRecord* record);


// The device profile (private/mainprocess/store/xml_config.h): the input is the
// file config.xml, then, after a line "----8<----", an XML text from the
// cloud. The file is opened (a damaged one is kept aside and replaced by
// the default profile), every item is read as every type and every shape,
// each structure read is written back, and the cloud text is reloaded.
// Promises: opening a readable file gives a handle; a structure written
// back reads the same the second time round; whatever a save wrote opens
// again as it is, without being kept aside.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "private/mainprocess/store/xml_config.h"

namespace {

constexpr char kProfilePath[] = "/etc/conf/config.xml";
constexpr char kProfileBad[] = "/etc/conf/config.xml.bad";

struct ProfileShape {
    const char* name;
    uint8_t id;
};

constexpr ProfileShape kProfileShapes[] = {
    {"scheduleTurnOff", 6}, {"motionRegions", 40}, {"sdCard", 56}, {"alarmBuzz", 77},
    {"cruiseSchedules", 108}, {"privacyRegion", 113}, {"paymentRegions", 119},
    {"offdutyRegions", 122}, {"scheduleOffduty", 123}, {"motionDetectionSchedules", 126},
    {"pictureQuality", 130}, {"faceDetectionRegions", 134}, {"faceRecognitionArgs", 135},
};

constexpr const char* kProfileNames[] = {"title", "status", "motionSensitivity", "timeZone",
                                         "imageType", "wifiNetWork", "general", "profile", "args"};

// The bytes a structure stands for: its fields and its entries.
std::string ProfileBytes(uint8_t id, const void* data) {
    struct List {
        int32_t count;
        const void* entries;
    };
    auto bytes = [](const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); };
    auto rows = [&](size_t entrySize) {
        const List* l = static_cast<const List*>(data);
        return bytes(&l->count, sizeof l->count) +
               (l->entries ? bytes(l->entries, entrySize * static_cast<size_t>(l->count)) : "");
    };
    switch (id) {
        case 6: case 108: case 123: case 126: {
            const ScheduleList* s = static_cast<const ScheduleList*>(data);
            std::string out = bytes(s, 3) + bytes(&s->count, sizeof s->count);
            for (int32_t i = 0; s->entries && i < s->count; ++i) {
                const ScheduleEntry& e = s->entries[i];
                out += bytes(&e.status, 1) + bytes(&e.id, 16) + e.name + '|' + e.start + '|' + e.end +
                       '|' + e.activeStart + '|' + e.activeEnd + '|';
            }
            return out;
        }
        case 40: return rows(sizeof(MotionRegion));
        case 113: return rows(sizeof(PrivacyRegion));
        case 119: case 122: case 134: return rows(sizeof(ValueRegion));
        case 56: return bytes(data, sizeof(SdCardSetting));
        case 77: return bytes(data, sizeof(AlarmBuzzSetting));
        case 130: return bytes(data, sizeof(PictureQualitySetting));
        case 135: return bytes(data, sizeof(FaceRecognitionArgs));
        default: return "";
    }
}

void ProfileReadAll(XmlConfigHandle* h) {
    for (const char* name : kProfileNames) {
        for (uint8_t type = 1; type <= 4; ++type) {
            SettingItem item = SettingItemOf(type, 0, name);
            if (xml_config_get_item(h, &item) == 0) xml_config_free_item(&item);
        }
        SettingItem attribute = SettingItemOf(kSettingText, 0, name);
        if (xml_config_get_attribute(h, &attribute, "support") == 0) xml_config_free_item(&attribute);
    }
}

// Read, written back, read again: from the second round on nothing changes.
void ProfileRoundTrips(XmlConfigHandle* h) {
    for (const ProfileShape& s : kProfileShapes) {
        SettingItem first = SettingItemOf(kSettingStruct, s.id, s.name);
        if (xml_config_get_item(h, &first) != 0) continue;
        SettingChangeRecord record;
        xml_config_make_change_record(&first, &record);
        std::string previous;
        for (int round = 0; round < 2; ++round) {
            if (xml_config_set_item(h, &first) != 0) FuzzSupport::Fail("a structure read cannot be written");
            xml_config_free_item(&first);
            first = SettingItemOf(kSettingStruct, s.id, s.name);
            if (xml_config_get_item(h, &first) != 0) FuzzSupport::Fail("a structure written cannot be read");
            const std::string now = ProfileBytes(s.id, first.value.data);
            if (round == 1 && now != previous) FuzzSupport::Fail("a structure written back changed");
            previous = now;
        }
        xml_config_free_item(&first);
    }
}

// The file as saved opens again as it is.
void ProfileReopens() {
    const std::string saved = FuzzSupport::ReadBoardFile(kProfilePath);
    FuzzSupport::RemoveBoardPath(kProfileBad);
    XmlConfigHandle* again = nullptr;
    if (xml_config_init(kProfilePath, &again, nullptr) != 0 || !again) FuzzSupport::Fail("a saved profile does not open");
    xml_config_uninit(again);
    if (!FuzzSupport::ReadBoardFile(kProfileBad).empty() || FuzzSupport::ReadBoardFile(kProfilePath) != saved) {
        FuzzSupport::Fail("a saved profile did not parse");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> parts = FuzzSupport::SplitParts(data, size, 2);
    FuzzSupport::RemoveBoardPath(kProfileBad);
    FuzzSupport::WriteBoardFile(kProfilePath, parts[0]);
    XmlConfigHandle* h = nullptr;
    if (xml_config_init(kProfilePath, &h, nullptr) != 0 || !h) FuzzSupport::Fail("a readable file gave no handle");
    ProfileReadAll(h);
    ProfileRoundTrips(h);
    ProfileReopens();
    if (parts.size() > 1 && xml_config_reload(h, parts[1].c_str()) == 0) {
        ProfileReadAll(h);
        ProfileRoundTrips(h);
        ProfileReopens();
    }
    xml_config_uninit(h);
    return 0;
}

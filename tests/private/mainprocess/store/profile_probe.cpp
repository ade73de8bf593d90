// Drives the device profile through the setting accessors on the board
// named by PELUX_ROOT, for checks of the file by outside readers:
//
//   profile_probe PATH init                 open (default profile when missing)
//   profile_probe PATH texts NAME...        one line per item: its text or "<missing>"
//   profile_probe PATH reload FILE          the XML text of a host file as the new profile
//   profile_probe PATH structures           write a fixed set of structured items
//   profile_probe PATH dump                 the structured items read back, as JSON
//   profile_probe PATH loop                 set motionSensitivity n, then wifiNetWork
//                                           "net-n" for n = 1, 2, ... (from the last
//                                           step saved) until killed
//
// Each prints the accessors' results; the exit status is 0 when they were 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "bases/common/json/json_util.h"
#include "bases/common/sdk_log.h"
#include "private/mainprocess/store/xml_config.h"
#include "private/mainprocess/store/xml_module.h"

namespace {

int ProbeTexts(XmlConfigHandle* h, int argc, char** argv) {
    for (int i = 3; i < argc; ++i) {
        SettingItem item = SettingItemOf(kSettingText, 0, argv[i]);
        if (xml_config_get_item(h, &item) != 0) {
            std::printf("<missing>\n");
            continue;
        }
        std::printf("%s\n", item.value.text);
        xml_config_free_item(&item);
    }
    return 0;
}

void ProbeSchedule(ScheduleEntry& e, int id, const char* start, const char* end) {
    e.status = static_cast<uint8_t>(id % 2);
    e.id = id;
    e.repeat = 0x7f;
    e.repeatType = 2;
    e.type = 1;
    std::snprintf(e.name, sizeof e.name, "window %d", id);
    std::snprintf(e.start, sizeof e.start, "%s", start);
    std::snprintf(e.end, sizeof e.end, "%s", end);
    std::snprintf(e.activeStart, sizeof e.activeStart, "%s", start);
    std::snprintf(e.activeEnd, sizeof e.activeEnd, "%s", end);
}

int ProbeStructures() {
    PrivacyRegion privacy[3] = {{1, 10, 20, 30, 40, 50, 60, 70, 80}, {2, 0, 0, 1, 1, 0, 0, 0, 0},
                                {3, 9000, 9000, 1000, 1000, 255, 255, 255, 255}};
    PrivacyRegionList privacyList = {3, privacy};
    ScheduleEntry entries[2] = {};
    ProbeSchedule(entries[0], 1, "1700000000", "1700003600");
    ProbeSchedule(entries[1], 2, "1700010000", "1700020000");
    ScheduleList turnOff = {3, 1, 1, 2, entries};
    ScheduleList cruise = {0, 0, 0, 2, entries};
    MotionRegion motion[2] = {{1, 0, 0, 5, 5, 80, 1}, {2, 5, 5, 10, 10, 20, 0}};
    MotionRegionList motionList = {2, motion};
    AlarmBuzzSetting buzz = {1, 15};
    PictureQualitySetting quality = {2, 1024, 45, 20};
    FaceRecognitionArgs face = {1, 5, 60, 70, 80, 30, 50, 40, 400, 1, 112, 2, 1};
    int failed = 0;
    failed |= xml_module_set_privacyRegion(&privacyList);
    failed |= xml_module_set_scheduleTurnOff(&turnOff);
    failed |= xml_module_set_cruiseSchedules(&cruise);
    failed |= xml_module_set_motionRegions(&motionList);
    failed |= xml_module_set_alarmBuzz(&buzz);
    failed |= xml_module_set_pictureQuality(&quality);
    failed |= xml_module_set_faceRecognitionArgs(&face);
    failed |= xml_module_set_record_model_item(3);
    std::printf("%d\n", failed);
    return failed == 0 ? 0 : 1;
}

Internal::Json::Value ProbeScheduleJson(const ScheduleList* list) {
    Internal::Json::Value v;
    if (!list) return v;
    v["support"] = list->support;
    v["status"] = list->status;
    v["mode"] = list->mode;
    v["count"] = list->count;
    v["entries"] = Internal::Json::Value(Internal::Json::arrayValue);
    for (int i = 0; i < list->count; ++i) {
        const ScheduleEntry& e = list->entries[i];
        Internal::Json::Value j;
        j["status"] = e.status;
        j["id"] = e.id;
        j["repeat"] = e.repeat;
        j["repeatType"] = e.repeatType;
        j["type"] = e.type;
        j["name"] = e.name;
        j["start"] = e.start;
        j["end"] = e.end;
        j["activeStart"] = e.activeStart;
        j["activeEnd"] = e.activeEnd;
        v["entries"].append(j);
    }
    return v;
}

template <typename List>
Internal::Json::Value ProbeRowsJson(const List* list) {
    Internal::Json::Value v;
    if (!list) return v;
    v = Internal::Json::Value(Internal::Json::arrayValue);
    const int fields = static_cast<int>(sizeof *list->entries / sizeof(int32_t));
    for (int i = 0; i < list->count; ++i) {
        Internal::Json::Value row(Internal::Json::arrayValue);
        const int32_t* values = &list->entries[i].id;
        for (int f = 0; f < fields; ++f) row.append(values[f]);
        v.append(row);
    }
    return v;
}

template <typename Record>
Internal::Json::Value ProbeRecordJson(const Record* record) {
    Internal::Json::Value v;
    if (!record) return v;
    v = Internal::Json::Value(Internal::Json::arrayValue);
    const int32_t* values = reinterpret_cast<const int32_t*>(record);
    for (size_t f = 0; f < sizeof *record / sizeof(int32_t); ++f) v.append(values[f]);
    return v;
}

int ProbeDump() {
    Internal::Json::Value out;
#define PROBE_DUMP(name, json)                     \
    {                                              \
        auto* value = xml_module_get_##name();     \
        out[#name] = json(value);                  \
        xml_module_free_##name(value);             \
    }
    PROBE_DUMP(scheduleTurnOff, ProbeScheduleJson)
    PROBE_DUMP(cruiseSchedules, ProbeScheduleJson)
    PROBE_DUMP(motionDetectionSchedules, ProbeScheduleJson)
    PROBE_DUMP(scheduleOffduty, ProbeScheduleJson)
    PROBE_DUMP(motionRegions, ProbeRowsJson)
    PROBE_DUMP(privacyRegion, ProbeRowsJson)
    PROBE_DUMP(paymentRegions, ProbeRowsJson)
    PROBE_DUMP(offdutyRegions, ProbeRowsJson)
    PROBE_DUMP(faceDetectionRegions, ProbeRowsJson)
    PROBE_DUMP(alarmBuzz, ProbeRecordJson)
    PROBE_DUMP(pictureQuality, ProbeRecordJson)
    PROBE_DUMP(faceRecognitionArgs, ProbeRecordJson)
#undef PROBE_DUMP
    int model = -1;
    out["recordModel"] = xml_module_get_recordModel(&model) == 0 ? Internal::Json::Value(model)
                                                                 : Internal::Json::Value();
    out["scheduleTurnOffSupport"] = xml_module_get_schedule_turnoff_support();
    std::printf("%s\n", JsonToString(out).c_str());
    return 0;
}

// Goes on from the last step whose wifi name was saved, so that the file
// always holds motionSensitivity n with "net-n" or "net-(n-1)".
int ProbeLoop() {
    int n = 0;
    char wifi[32] = {};
    if (xml_module_get_wifiNetWork(wifi, sizeof wifi) == 0 && std::strncmp(wifi, "net-", 4) == 0) {
        n = std::atoi(wifi + 4);
    } else {
        xml_module_get_motionSensitivity(&n);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) {
        ++n;
        char text[32];
        std::snprintf(text, sizeof text, "net-%d", n);
        if (xml_module_set_motionSensitivity(n) != 0 || xml_module_set_wifiNetWork(text) != 0) return 1;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: profile_probe PATH init|texts|reload|structures|dump|loop ...\n");
        return 2;
    }
    sdk_log_set_level(7);
    const std::string op = argv[2];
    if (op == "texts") {
        XmlConfigHandle* h = nullptr;
        if (xml_config_init(argv[1], &h, nullptr) != 0) return 1;
        int r = ProbeTexts(h, argc, argv);
        xml_config_uninit(h);
        return r;
    }
    const int opened = xml_module_init(argv[1]);
    int r = 2;
    if (op == "init") {
        std::printf("%d\n", opened);
        r = opened == 0 ? 0 : 1;
    } else if (op == "reload" && argc == 4) {
        std::ifstream in(argv[3], std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        int result = xml_module_reload(text.str().c_str());
        std::printf("%d\n", result);
        r = result == 0 ? 0 : 1;
    } else if (op == "structures") {
        r = ProbeStructures();
    } else if (op == "dump") {
        r = ProbeDump();
    } else if (op == "loop") {
        r = ProbeLoop();
    }
    xml_module_uninit();
    return r;
}

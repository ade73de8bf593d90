#include "src/adaptor/AdaptorCapacity.h"

#include <cstdlib>

#include "src/base/src/Log.h"

namespace Adaptor {

namespace {

std::string CapacityValue(const ConfigReader& config, const char* section, const char* key) {
    std::string value;
    if (!config || !config(section, key, &value)) return std::string();
    return value;
}

bool UserOn(const ConfigReader& config, const char* key) {
    return CapacityValue(config, "USERINFO", key) == "On";
}

bool DevIs(const ConfigReader& config, const char* key, const char* value) {
    return CapacityValue(config, "DEVINFO", key) == value;
}

// A DEVINFO number when present and not empty.
bool DevNumber(const ConfigReader& config, const char* key, int* value) {
    const std::string text = CapacityValue(config, "DEVINFO", key);
    if (text.empty()) return false;
    *value = std::atoi(text.c_str());
    return true;
}

void Append(std::vector<int>& list, std::initializer_list<int> ids) { list.insert(list.end(), ids); }

int ResolutionBit(const std::string& size) {
    if (size == "640x360" || size == "640x480") return 0x01;
    if (size == "1280x720") return 0x02;
    if (size == "1920x1080") return 0x04;
    if (size == "2304x1296") return 0x08;
    if (size == "2560x1440" || size == "2688x1520") return 0x10;
    if (size == "2960x1666") return 0x20;
    return 0;
}

bool StreamSet(const ConfigReader& config, const char* key) {
    const std::string value = CapacityValue(config, "DEVINFO", key);
    return !value.empty() && value != "0";
}

}  // namespace

DeviceCapacity BuildDeviceCapacity(const ConfigReader& config) {
    DeviceCapacity out;
    std::vector<int>& f = out.features;
    Append(f, {512, 257, 514, 515, 516});
    if (CapacityValue(config, "USERINFO", "NightVision") != "Off") Append(f, {525});
    Append(f, {523});
    if (UserOn(config, "FullColorNight")) Append(f, {574});
    if (CapacityValue(config, "USERINFO", "SDRecordType") == "Mp4" || UserOn(config, "FillTimeline"))
        Append(f, {542});
    if (DevIs(config, "SpeakerPower", "1")) Append(f, {259});
    int watermark = 0;
    if (DevNumber(config, "WaterMarkSet", &watermark)) {
        if (watermark & 0x01) Append(f, {595});
        if (watermark & 0x10) Append(f, {603});
        if (watermark & 0x08) Append(f, {569, 595});
        if (watermark & 0x04) Append(f, {541, 553});
        if (watermark & 0x02) Append(f, {550, 601});
    }
    if (UserOn(config, "SDCard")) Append(f, {260});
    if (DevIs(config, "BuzzerPower", "1")) Append(f, {267});
    if (DevIs(config, "SupportPTZ", "1")) Append(f, {261, 262});
    if (DevIs(config, "FullDuplexSpeech", "1")) Append(f, {513});
    if (UserOn(config, "SupportMicphone")) Append(f, {258, 517, 518});
    if (UserOn(config, "SupportWiFi")) Append(f, {256});
    if (DevIs(config, "PtzPano", "1") && DevIs(config, "DeviceAngle", "1")) Append(f, {536});
    if (DevIs(config, "MotionTrack", "1")) Append(f, {529});
    if (UserOn(config, "AutoCruise")) Append(f, {532, 533, 534, 535, 544});
    if (DevIs(config, "PrivacyRegion", "1")) Append(f, {545});
    const std::string people = CapacityValue(config, "DEVINFO", "PeopleDetection");
    if (people == "1") Append(f, {519});
    if (people == "2") Append(f, {551, 552});
    if (people == "3") Append(f, {519, 551, 552});
    if (DevIs(config, "PeopleSensitivity", "1")) Append(f, {585});
    if (DevIs(config, "RichText", "1")) Append(f, {543});
    if (UserOn(config, "AcoustoOptic")) Append(f, {528});
    if (UserOn(config, "AcoustoOpticAlarmDur")) Append(f, {546});
    const std::string alarmFeature = CapacityValue(config, "USERINFO", "AcoustoOpticAlarmFeature");
    if (alarmFeature == "1" || alarmFeature == "3") Append(f, {547});
    if (UserOn(config, "VideoAdjust")) Append(f, {548});
    if (UserOn(config, "WIFIQuality")) Append(f, {549});
    if (UserOn(config, "ApmodePlay")) Append(f, {530});
    if (UserOn(config, "StaticFrame")) Append(f, {559});
    if (UserOn(config, "PictureQualityLevel")) Append(f, {557});
    if (UserOn(config, "DefenceAlarm")) Append(f, {558});
    if (DevIs(config, "WhiteLight", "1") && !DevIs(config, "WhiteLightNoLongBright", "1")) Append(f, {527});
    if (DevIs(config, "BoardGuradLamp", "1")) Append(f, {527});
    if (UserOn(config, "SDCard")) Append(f, {563});
    if (UserOn(config, "BodyRegion")) Append(f, {573});
    if (UserOn(config, "CommonThirdEvent")) Append(f, {586});
    if (UserOn(config, "ShockStop")) Append(f, {591});
    if (UserOn(config, "SpeakerVolume")) Append(f, {520});
    if (UserOn(config, "DefenceAlarmVolume")) Append(f, {584});
    if (UserOn(config, "AudioBroadcast")) Append(f, {605});
    if (UserOn(config, "CryDetect")) Append(f, {562});
    if (UserOn(config, "RegionHack")) Append(f, {596});
    Append(f, {UserOn(config, "SuperHD") ? 587 : 521});
    if (UserOn(config, "SoftProbe")) Append(f, {606});
    if (UserOn(config, "SwitchCode")) Append(f, {619});
    if (UserOn(config, "GetSnapshot")) Append(f, {653});
    if (UserOn(config, "AiDetectRegion")) Append(f, {633});
    if (UserOn(config, "APUploadLog")) Append(f, {641});
    if (DevIs(config, "SupportSpeex", "1")) Append(f, {656});

    const struct {
        const char* key;
        int id;
    } kDefines[] = {{"SetTimeZone", 2},  {"RelayPlayback", 4}, {"SDRecordStatic", 6},
                    {"SDRecordEnent", 7}, {"ThirdPartEvent", 1}, {"EventCombind", 13},
                    {"Tevo", 10},         {"RealDataHighPri", 16}, {"NewEvent", 11}};
    for (const auto& define : kDefines) {
        if (UserOn(config, define.key)) out.defines.push_back(define.id);
    }
    return out;
}

InitValues BuildInitValues(const ConfigReader& config, const StreamReader& streams) {
    InitValues values{1048576, 8000, 430080, 0, 0};
    DevNumber(config, "MaxBufferSize", &values.bufferSize);
    BASE_LOG(3, "max_buffer_size is %d\n", values.bufferSize);
    DevNumber(config, "MaxLogLines", &values.maxLogLines);
    BASE_LOG(3, "log_max_line is %d\n", values.maxLogLines);
    DevNumber(config, "MaxFrameSize", &values.maxFrameSize);
    BASE_LOG(3, "max_frame_size is %d\n", values.maxFrameSize);
    for (const char* stream : {"VideoMain", "VideoMainLow", "VideoMainSuper", "VideoSeco", "VideoSnap"}) {
        std::string size;
        if (streams && streams(stream, &size)) values.resolutions |= ResolutionBit(size);
    }
    DevNumber(config, "StreamPathSpace", &values.streamPathSpace);
    BASE_LOG(3, "stream_path_space is %d\n", values.streamPathSpace);
    return values;
}

int BuildChannelCount(const ConfigReader& config) {
    if (!StreamSet(config, "SecondStream")) return 1;
    return StreamSet(config, "ThirdStream") ? 3 : 2;
}

}  // namespace Adaptor

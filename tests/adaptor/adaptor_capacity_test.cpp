// What the adaptor tells the core about a device: feature and product-define
// lists of three product configurations, the init values and the channel
// count.
#include "src/adaptor/AdaptorCapacity.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using Adaptor::BuildChannelCount;
using Adaptor::BuildDeviceCapacity;
using Adaptor::BuildInitValues;
using Config = std::map<std::string, std::string>;  // "SECTION/Key" -> value

Adaptor::ConfigReader Reader(const Config& config) {
    return [config](const char* section, const char* key, std::string* value) {
        auto it = config.find(std::string(section) + "/" + key);
        if (it == config.end()) return false;
        *value = it->second;
        return true;
    };
}

TEST(AdaptorCapacity, ProductLists) {
    struct Row {
        const char* name;
        Config config;
        std::vector<int> features, defines;
    };
    const Row rows[] = {
        {"bare camera: night vision unset, no SuperHD", {},
         {512, 257, 514, 515, 516, 525, 523, 521}, {}},
        {"pan-tilt indoor camera",
         {{"USERINFO/NightVision", "Off"}, {"USERINFO/SDCard", "On"}, {"USERINFO/SDRecordType", "Mp4"},
          {"DEVINFO/SupportPTZ", "1"}, {"DEVINFO/SpeakerPower", "1"}, {"USERINFO/SupportMicphone", "On"},
          {"USERINFO/SupportWiFi", "On"}, {"DEVINFO/PtzPano", "1"}, {"DEVINFO/DeviceAngle", "1"},
          {"DEVINFO/MotionTrack", "1"}, {"USERINFO/AutoCruise", "On"}, {"DEVINFO/PeopleDetection", "3"},
          {"USERINFO/SuperHD", "On"}, {"USERINFO/GetSnapshot", "On"}, {"USERINFO/SetTimeZone", "On"},
          {"USERINFO/EventCombind", "On"}, {"USERINFO/NewEvent", "On"}},
         {512, 257, 514, 515, 516, 523, 542, 259, 260, 261, 262, 258, 517, 518, 256, 536, 529, 532, 533,
          534, 535, 544, 519, 551, 552, 563, 587, 653},
         {2, 13, 11}},
        {"outdoor camera with lamps and water marks",
         {{"USERINFO/FillTimeline", "On"}, {"DEVINFO/WaterMarkSet", "9"}, {"DEVINFO/BuzzerPower", "1"},
          {"DEVINFO/WhiteLight", "1"}, {"DEVINFO/BoardGuradLamp", "1"}, {"USERINFO/AcoustoOpticAlarmFeature", "3"},
          {"DEVINFO/PeopleDetection", "2"}, {"USERINFO/RegionHack", "On"}, {"DEVINFO/SupportSpeex", "1"},
          {"DEVINFO/PtzPano", "1"}, {"USERINFO/RealDataHighPri", "On"}, {"USERINFO/RelayPlayback", "On"}},
         {512, 257, 514, 515, 516, 525, 523, 542, 595, 569, 595, 267, 551, 552, 547, 527, 527, 596, 521, 656},
         {4, 16}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Adaptor::DeviceCapacity capacity = BuildDeviceCapacity(Reader(row.config));
        EXPECT_EQ(row.features, capacity.features);
        EXPECT_EQ(row.defines, capacity.defines);
    }
}

TEST(AdaptorCapacity, InitValuesAndChannels) {
    const std::map<std::string, std::string> sizes = {
        {"VideoMain", "2560x1440"}, {"VideoSeco", "640x360"}, {"VideoSnap", "1280x720"}, {"VideoMainLow", "999x1"}};
    auto streams = [&](const char* stream, std::string* size) {
        auto it = sizes.find(stream);
        if (it == sizes.end()) return false;
        *size = it->second;
        return true;
    };
    Adaptor::InitValues plain = BuildInitValues(Reader({}), nullptr);
    EXPECT_EQ(1048576, plain.bufferSize);
    EXPECT_EQ(8000, plain.maxLogLines);
    EXPECT_EQ(430080, plain.maxFrameSize);
    EXPECT_EQ(0, plain.resolutions);
    EXPECT_EQ(0, plain.streamPathSpace);

    Adaptor::InitValues set = BuildInitValues(
        Reader({{"DEVINFO/MaxBufferSize", "2097152"}, {"DEVINFO/MaxLogLines", "3000"},
                {"DEVINFO/MaxFrameSize", ""}, {"DEVINFO/StreamPathSpace", "8388608"}}),
        streams);
    EXPECT_EQ(2097152, set.bufferSize);
    EXPECT_EQ(3000, set.maxLogLines);
    EXPECT_EQ(430080, set.maxFrameSize);  // empty: the default
    EXPECT_EQ(0x10 | 0x01 | 0x02, set.resolutions);
    EXPECT_EQ(8388608, set.streamPathSpace);

    struct Row {
        const char* second;  // null: unset
        const char* third;
        int channels;
    };
    const Row rows[] = {{nullptr, "1", 1}, {"0", "1", 1}, {"", "1", 1}, {"1", nullptr, 2}, {"1", "0", 2}, {"1", "1", 3}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.second ? row.second : "unset") + "/" + (row.third ? row.third : "unset"));
        Config config;
        if (row.second) config["DEVINFO/SecondStream"] = row.second;
        if (row.third) config["DEVINFO/ThirdStream"] = row.third;
        EXPECT_EQ(row.channels, BuildChannelCount(Reader(config)));
    }
}

}  // namespace

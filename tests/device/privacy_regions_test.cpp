// Privacy regions on the simulated chip: the stored file, the covers each
// platform stream gets from it, hostile files, the channel entry points and
// the video manager's pause of motion events.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "device/video/VideoEncoder.h"
#include "device/video/VideoManager.h"
#include "plt/psdk_config.h"
#include "plt/psdk_osd.h"
#include "plt/psdk_sys.h"
#include "plt/psdk_video.h"
#include "sim/mi/sim_control.h"
#include "tests/device/device_services.h"
#include "tests/support/test_board.h"

namespace {

using Device::CVideoEncoder;
using Device::PrivacyRegion;
using TestSupport::BoardFile;
using TestSupport::ReadBoardFile;
using TestSupport::WriteBoardFile;

constexpr const char* kRegionPath = "/etc/conf/region.cfg";

// Covers by platform stream: the colours of the cover lines of the chip's
// state dump (handles 100 + 4 x stream + n).
std::map<int, std::vector<std::string>> Covers() {
    std::map<int, std::vector<std::string>> out;
    std::istringstream in(SimMi::StateDump());
    std::string line;
    while (std::getline(in, line)) {
        unsigned handle = 0;
        if (std::sscanf(line.c_str(), "rgn.%u.", &handle) != 1 || line.find(" cover ") == std::string::npos) continue;
        if (line.find("= cover") == std::string::npos) continue;
        out[static_cast<int>(handle - 100) / 4].push_back(line.substr(line.find("color=") + 6));
    }
    return out;
}

bool FileExists(const std::string& devicePath) {
    struct stat st;
    return ::stat(BoardFile(devicePath).c_str(), &st) == 0;
}

PrivacyRegion Region(int x, int y, int w, int h, int r, int g, int b) {
    return PrivacyRegion{7, x, y, w, h, 9, r, g, b};
}

class PrivacyRegions : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(DeviceTest::StartServices()); }
    void SetUp() override {
        SimMi::ClearFailures();
        TestSupport::ReplaceBoardFile("/sim/ctl/sensor", "");
        TestSupport::ReplaceBoardFile("/sim/ctl/encoder", "");
        ::unlink(BoardFile(kRegionPath).c_str());
        ASSERT_TRUE(DeviceTest::StartSmallPlatform(320, 180));
        g_psdk_device_caps->privacy_region = 1;
        ASSERT_EQ(0, psdk_video_start());
    }
    void TearDown() override {
        for (int s = 0; s < PSDK_STREAM_COUNT; ++s) psdk_cover_destroy(s);
        psdk_video_stop();
        psdk_sys_stop();
    }
    CVideoEncoder encoder_;
};

TEST_F(PrivacyRegions, TwoBlackRegionsAreStoredAndCoverEveryStream) {
    const PrivacyRegion regions[] = {Region(0, 0, 5000, 5000, 0, 0, 0), Region(5000, 5000, 2500, 2500, 0, 0, 0)};
    ASSERT_TRUE(encoder_.SetPrivacyRegions(regions, 2));
    EXPECT_EQ("2;0,0,5000,5000,255,0,0,0,5000,5000,2500,2500,255,0,0,0,", ReadBoardFile(kRegionPath));
    auto covers = Covers();
    const std::vector<std::string> two = {"0x801080", "0x801080"};
    for (int s : {0, 1, 2, 3}) {
        SCOPED_TRACE(s);
        EXPECT_EQ(two, covers[s]);
    }
    // A new list replaces the covers rather than adding to them.
    const PrivacyRegion white[] = {Region(100, 100, 1000, 1000, 255, 255, 255)};
    ASSERT_TRUE(encoder_.SetPrivacyRegions(white, 1));
    EXPECT_EQ(std::vector<std::string>{"0x80eb80"}, Covers()[0]);
}

TEST_F(PrivacyRegions, EmptyListDeletesTheFileAndTheCovers) {
    const PrivacyRegion regions[] = {Region(0, 0, 5000, 5000, 10, 20, 30)};
    ASSERT_TRUE(encoder_.SetPrivacyRegions(regions, 1));
    ASSERT_TRUE(FileExists(kRegionPath));
    EXPECT_TRUE(encoder_.SetPrivacyRegions(regions, 0));
    EXPECT_FALSE(FileExists(kRegionPath));
    EXPECT_TRUE(Covers().empty());
    EXPECT_FALSE(encoder_.DoPrivacyOn(0));
    EXPECT_TRUE(encoder_.SetPrivacyRegions(nullptr, 0));
}

TEST_F(PrivacyRegions, DevicesWithoutPrivacyTouchNothing) {
    g_psdk_device_caps->privacy_region = 0;
    WriteBoardFile(kRegionPath, "1;0,0,100,100,255,1,2,3,");
    const PrivacyRegion regions[] = {Region(0, 0, 5000, 5000, 0, 0, 0)};
    EXPECT_TRUE(encoder_.SetPrivacyRegions(regions, 1));
    EXPECT_TRUE(encoder_.SetPrivacyRegions(nullptr, 0));
    EXPECT_TRUE(encoder_.DoPrivacyOn(0));
    EXPECT_TRUE(encoder_.PrivacyOnChannel(0));
    EXPECT_TRUE(encoder_.PrivacyOffChannel(0));
    EXPECT_TRUE(encoder_.PrivacyOn());
    EXPECT_TRUE(encoder_.PrivacyOff());
    EXPECT_EQ("1;0,0,100,100,255,1,2,3,", ReadBoardFile(kRegionPath));
    EXPECT_TRUE(Covers().empty());
}

TEST_F(PrivacyRegions, FiveRegionsGiveFourCoversPerStream) {
    std::vector<PrivacyRegion> regions;
    for (int i = 0; i < 5; ++i) regions.push_back(Region(i * 1000, 0, 500, 500, i, i, i));
    ASSERT_TRUE(encoder_.SetPrivacyRegions(regions.data(), 5));
    EXPECT_EQ('5', ReadBoardFile(kRegionPath)[0]);
    auto covers = Covers();
    for (int s : {0, 1, 2, 3}) {
        SCOPED_TRACE(s);
        EXPECT_EQ(4u, covers[s].size());
    }
}

TEST_F(PrivacyRegions, AFileThatCannotBeWrittenKeepsTheOldRegions) {
    const PrivacyRegion old[] = {Region(0, 0, 5000, 5000, 0, 0, 0)};
    ASSERT_TRUE(encoder_.SetPrivacyRegions(old, 1));
    const std::string before = ReadBoardFile(kRegionPath);
    // The temporary file cannot be made where a folder stands.
    ASSERT_EQ(0, ::mkdir(BoardFile(std::string(kRegionPath) + "$$$$").c_str(), 0755));
    const PrivacyRegion fresh[] = {Region(0, 0, 100, 100, 255, 255, 255), Region(0, 0, 100, 100, 255, 255, 255)};
    EXPECT_FALSE(encoder_.SetPrivacyRegions(fresh, 2));
    ::rmdir(BoardFile(std::string(kRegionPath) + "$$$$").c_str());
    EXPECT_EQ(before, ReadBoardFile(kRegionPath));
    EXPECT_EQ(std::vector<std::string>{"0x801080"}, Covers()[0]);
}

TEST_F(PrivacyRegions, StoredFilesAreReadUpToTheirFirstBadGroup) {
    struct Row {
        const char* name;
        std::string file;
        bool want;
        size_t covers;
    };
    const Row rows[] = {
        {"one region", "1;0,0,100,100,255,1,2,3,", true, 1},
        {"count above the groups", "9;0,0,100,100,255,1,2,3,0,0,50,50,255,1,2,3,", true, 2},
        {"a cut group", "2;0,0,100,100,255,1,2,3,0,0,5", true, 1},
        {"huge count, no groups", "2147483647;", false, 0},
        {"negative count", "-4;0,0,100,100,255,1,2,3,", false, 0},
        {"count zero", "0;", false, 0},
        {"no count", "x;0,0,100,100,255,1,2,3,", false, 0},
        {"empty", "", false, 0},
        {"colour out of range", "1;0,0,100,100,255,-1,300,70000,", true, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        WriteBoardFile(kRegionPath, r.file);
        EXPECT_EQ(r.want, encoder_.DoPrivacyOn(0));
        EXPECT_EQ(r.covers, Covers()[0].size());
        psdk_cover_destroy(0);
    }
}

TEST_F(PrivacyRegions, ChannelsMapToTheirPlatformStreams) {
    WriteBoardFile(kRegionPath, "1;0,0,100,100,255,0,0,0,");
    const struct {
        int channel;
        int stream;
    } rows[] = {{0, 0}, {1, 2}, {2, 1}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.channel);
        ASSERT_TRUE(encoder_.PrivacyOnChannel(r.channel));
        auto covers = Covers();
        EXPECT_EQ(1u, covers.size());
        EXPECT_EQ(1u, covers[r.stream].size());
        ASSERT_TRUE(encoder_.PrivacyOffChannel(r.channel));
        EXPECT_TRUE(Covers().empty());
    }
    ASSERT_TRUE(encoder_.PrivacyOn());
    EXPECT_EQ(1u, Covers()[3].size());
    ASSERT_TRUE(encoder_.PrivacyOff());
    EXPECT_TRUE(Covers().empty());
    // Channel 4 has no platform stream: nothing is covered.
    encoder_.PrivacyOnChannel(4);
    EXPECT_TRUE(Covers().empty());
}

TEST_F(PrivacyRegions, VideoManagerPausesMotionEventsFirst) {
    const std::string before = ReadBoardFile("/tmp/device.log");
    const PrivacyRegion regions[] = {Region(0, 0, 5000, 5000, 0, 0, 0)};
    ASSERT_TRUE(Device::CVideoManager::Instance()->SetPrivacyRegions(regions, 1));
    std::string log = ReadBoardFile("/tmp/device.log").substr(before.size());
    size_t pause = log.find("disable moment(3000ms)");
    size_t applied = log.find("Got 1 privacy region(s).");
    ASSERT_NE(std::string::npos, pause) << log;
    ASSERT_NE(std::string::npos, applied) << log;
    EXPECT_LT(pause, applied);
    ASSERT_TRUE(Device::CVideoManager::Instance()->ClearPrivacyRegions());
    EXPECT_FALSE(FileExists(kRegionPath));
    EXPECT_TRUE(Covers().empty());
}

}  // namespace

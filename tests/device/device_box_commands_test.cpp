// The device box's queries, commands and dynamic-setting receivers.
#include <gtest/gtest.h>
#include <sys/reboot.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "device/DeviceBox.h"
#include "device/face/FaceBoard.h"
#include "device/DeviceBoxSettings.h"
#include "plt/psdk_config.h"
#include "src/base/src/Log.h"
#include "src/cg/board/command_runner.h"
#include "tests/device/device_box_support.h"
#include "tests/support/board_device_box.h"
#include "tests/support/eventually.h"
#include "tests/support/test_board.h"

namespace {

namespace fs = std::filesystem;
using BoxTest::Calls;
using BoxTest::JournalTail;
using BoxTest::LayScript;
using BoxTest::LogTail;
using BoxTest::WriteHostFile;
using Device::CDeviceBox;
using TestSupport::BoardFile;
using TestSupport::ReadBoardFile;
using TestSupport::WriteBoardFile;

class BoxCommandsTest : public ::testing::Test {
   protected:
    static void SetUpTestSuite() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        Base::LogInit("/tmp", "device.log");
        Base::LogSetLevel(0);
        Base::LogSetMaxLines(10000000);
        std::string pattern = TestSupport::BoardRoot() + "-exe-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(&pattern[0]));
        dir_ = new std::string(pattern);
        LayScript(*dir_, "t");
        TestSupport::UseBoardDeviceBox();
    }
    static void TearDownTestSuite() {
        fs::remove_all(*dir_);
        delete dir_;
    }
    void SetUp() override {
        fs::remove(BoardFile("/etc/conf/userconfig.ini"));
        Calls::Get().Take();
    }
    static std::string Dir() { return *dir_; }
    static std::string* dir_;
};
std::string* BoxCommandsTest::dir_ = nullptr;

// ---- identity and streams ------------------------------------------------------

struct InfoCase {
    const char* key;
    bool result;
    const char* value;  // what the output holds afterwards
};

TEST_F(BoxCommandsTest, DeviceInfoKeys) {
    CDeviceBox box(Dir() + "/x");
    g_psdk_config->sensor_name = "imx307";
    const InfoCase answered[] = {
        {"Firmware", true, "fw-3.4"},
        {"Board", true, "BOARD7"},
        {"BootLoader", true, "boot-1.2"},
        {"DeviceID", true, "did-t"},
        {"Appver", true, "app-t"},
        {"Localver", true, "lv-t"},
        {"vKEY", true, "vkey-secret-t"},
        {"DevKey", true, "key-secret-t"},
        {"Tid", true, "tid-t"},
        {"product", true, "QC_palteron_PT21"},  // the board's own script
        {"SensorName", true, "imx307"},
        {"RebootType", true, "power"},  // the board's reboot type
        {"Unknown", false, "before"},
        {"firmware", false, "before"},
    };
    LogTail log;
    for (const InfoCase& c : answered) {
        std::string value = "before";
        EXPECT_EQ(c.result, box.GetDeviceInfo(c.key, value)) << c.key;
        EXPECT_EQ(c.value, value) << c.key;
    }
    // The device keys are asked for, never logged.
    EXPECT_TRUE(log.Has("cmdline(")) << "the questions are logged";
    EXPECT_FALSE(log.Has("key-secret-t"));
    EXPECT_FALSE(log.Has("vkey-secret-t"));

    // A script that answers nothing: the values read before stay, the rest
    // is empty; vKEY leaves the output alone.
    WriteHostFile(Dir() + "/getver.sh", "#!/bin/sh\nexit 1\n", 0755);
    const InfoCase failing[] = {
        {"DeviceID", true, "did-t"}, {"Appver", true, ""}, {"Localver", true, ""},
        {"vKEY", true, "before"},    {"DevKey", true, ""}, {"Tid", true, ""},
        {"Firmware", true, "fw-3.4"},
    };
    for (const InfoCase& c : failing) {
        std::string value = "before";
        EXPECT_EQ(c.result, box.GetDeviceInfo(c.key, value)) << c.key;
        EXPECT_EQ(c.value, value) << c.key;
    }
    LayScript(Dir(), "t");

    // No product name, no sensor name: nothing to give.
    g_psdk_config->sensor_name.clear();
    std::string value = "before";
    EXPECT_FALSE(box.GetDeviceInfo("SensorName", value));
    EXPECT_FALSE(box.GetDeviceInfo(nullptr, value));
    WriteBoardFile("/opt/conf/customproduct", "UNKNOWN\n");
    CDeviceBox unknown(Dir() + "/x");
    EXPECT_FALSE(unknown.GetDeviceInfo("product", value));
    EXPECT_EQ("before", value);
    fs::remove(BoardFile("/opt/conf/customproduct"));
}

TEST_F(BoxCommandsTest, StreamInfo) {
    CDeviceBox box(Dir() + "/x");
    psdk_stream_config* s = g_psdk_config->streams;
    s[PSDK_ENTRY_MAIN_NORMAL].width = 1920, s[PSDK_ENTRY_MAIN_NORMAL].height = 1080;
    s[PSDK_ENTRY_MAIN_LOW].width = 1280, s[PSDK_ENTRY_MAIN_LOW].height = 720;
    s[PSDK_ENTRY_SECOND].width = 640, s[PSDK_ENTRY_SECOND].height = 360;
    s[PSDK_ENTRY_SNAPSHOT].width = 800, s[PSDK_ENTRY_SNAPSHOT].height = 448;
    const struct {
        const char* key;
        int32_t recordMode;
        bool result;
        const char* value;
    } cases[] = {
        {"VideoMain", 0, true, "1920x1080"}, {"VideoMainLow", 0, true, "1280x720"},
        {"VideoSeco", 0, true, "640x360"},   {"VideoSnap", 0, true, "800x448"},
        {"RecodeMode", 0, true, "before"},   {"RecodeMode", 1, true, "Mp4"},
        {"RecodeMode", 2, true, "Raw"},      {"RecodeMode", 7, true, "before"},
        {"VideoThird", 0, false, "before"},
    };
    for (const auto& c : cases) {
        Device::DevDyn::SetRecordMode(c.recordMode);
        std::string value = "before";
        EXPECT_EQ(c.result, box.GetStreamInfo(c.key, value)) << c.key;
        EXPECT_EQ(c.value, value) << c.key << " mode " << c.recordMode;
    }
    Device::DevDyn::SetRecordMode(0);
}

// ---- resources ---------------------------------------------------------------

// The board links "/proc/stat" and "/proc/meminfo" to the host's: a fixture
// replaces the link, never writes through it.
void ProcFixture(const char* devicePath, const char* content) {
    fs::remove(BoardFile(devicePath));
    if (content) WriteBoardFile(devicePath, content);
}

int32_t Resource(CDeviceBox& box, const char* key, int* result) {
    int32_t value = -12345;
    *result = box.GetDeviceResourceInfo(key, &value, sizeof value);
    return value;
}

TEST_F(BoxCommandsTest, ResourceUsage) {
    CDeviceBox box(Dir() + "/x");
    const struct {
        const char* what;
        const char* stat;
        const char* meminfo;
        int32_t cpu, memLoad, memFree, memSize;
    } cases[] = {
        {"an idle device reports 53", "cpu  0 0 0 500 0 0 0 0 0 0\ncpu0 0 0 0 500 0 0 0\n",
         "MemTotal:       1000 kB\nMemFree:         400 kB\nMemAvailable: 1 kB\n", 53, 60, 400,
         1000},
        {"95 % busy reports 89; 5 % memory 83", "cpu 90 0 5 5 0 0 0\n",
         "MemTotal: 1000 kB\nMemFree: 950 kB\n", 89, 83, 950, 1000},
        {"within the bounds as it is", "cpu 30 0 10 60 0 0 0\n",
         "MemTotal: 1000 kB\nMemFree: 100 kB\n", 40, 90, 100, 1000},
        {"an all-zero line counts as busy", "cpu 0 0 0 0 0 0 0\n",
         "MemTotal: 0 kB\nMemFree: 0 kB\n", 89, 83, 0, 0},
        {"unreadable lines are no readings", "cpu x\n", "garbage\n", 53, 83, 4068, 30868},
        {"missing files give the server's values", nullptr, nullptr, 53, 83, 4068, 30868},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProcFixture("/proc/stat", c.stat);
        ProcFixture("/proc/meminfo", c.meminfo);
        int result = 0;
        EXPECT_EQ(c.cpu, Resource(box, "CpuLoad", &result));
        EXPECT_EQ(1, result);
        EXPECT_EQ(c.memLoad, Resource(box, "MemLoad", &result));
        EXPECT_EQ(1, result);
        EXPECT_EQ(c.memFree, Resource(box, "MemFree", &result));
        EXPECT_EQ(1, result);
        EXPECT_EQ(c.memSize, Resource(box, "MemSize", &result));
        EXPECT_EQ(1, result);
    }

    // No room, no output, unknown keys: nothing written.
    int result = 0;
    EXPECT_EQ(-12345, Resource(box, "Battery", &result));
    EXPECT_EQ(0, result);
    int32_t value = -1;
    EXPECT_EQ(0, box.GetDeviceResourceInfo("CpuLoad", &value, 0));
    EXPECT_EQ(0, box.GetDeviceResourceInfo("CpuLoad", nullptr, 4));
    char two[2] = {'x', 'y'};
    EXPECT_EQ(0, box.GetDeviceResourceInfo("MemFree", two, sizeof two));
    EXPECT_EQ('x', two[0]);
    // The board's routes stand-in knows no default route: no loss figure.
    EXPECT_EQ(-12345, Resource(box, "PktLoss", &result));
    EXPECT_EQ(0, result);

    g_psdk_config->sensor_name = "imx307";
    char name[4] = "";
    EXPECT_EQ(1, box.GetDeviceResourceInfo("SensorName", name, sizeof name));
    EXPECT_STREQ("imx", name);
    g_psdk_config->sensor_name.clear();
    EXPECT_EQ(0, box.GetDeviceResourceInfo("SensorName", name, sizeof name));

    fs::remove(BoardFile("/proc/stat"));
    fs::remove(BoardFile("/proc/meminfo"));
    fs::create_symlink("/proc/stat", BoardFile("/proc/stat"));
    fs::create_symlink("/proc/meminfo", BoardFile("/proc/meminfo"));
}

// ---- factory ---------------------------------------------------------------------

TEST_F(BoxCommandsTest, PingRepliesAreCounted) {
    const struct {
        const char* what;
        const char* output;
        int replies;
    } cases[] = {
        {"iputils, answered",
         "PING 10.0.0.2 (10.0.0.2) 56(84) bytes of data.\n"
         "64 bytes from 10.0.0.2: icmp_seq=1 ttl=64 time=0.034 ms\n\n"
         "--- 10.0.0.2 ping statistics ---\n"
         "1 packets transmitted, 1 received, 0% packet loss, time 0ms\n"
         "rtt min/avg/max/mdev = 0.034/0.034/0.034/0.000 ms\n",
         1},
        {"iputils, no answer",
         "PING 10.0.0.2 (10.0.0.2) 56(84) bytes of data.\n\n"
         "--- 10.0.0.2 ping statistics ---\n"
         "1 packets transmitted, 0 received, 100% packet loss, time 0ms\n",
         0},
        {"busybox, answered",
         "PING 10.0.0.2 (10.0.0.2): 56 data bytes\n"
         "64 bytes from 10.0.0.2: seq=0 ttl=64 time=0.447 ms\n\n"
         "--- 10.0.0.2 ping statistics ---\n"
         "1 packets transmitted, 1 packets received, 0% packet loss\n"
         "round-trip min/avg/max = 0.447/0.447/0.447 ms",
         1},
        {"busybox, no answer",
         "PING 10.0.0.2 (10.0.0.2): 56 data bytes\n\n--- 10.0.0.2 ping statistics ---\n"
         "1 packets transmitted, 0 packets received, 100% packet loss\n",
         0},
        {"nothing", "", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.replies, CDeviceBox::CountPingReplies(c.output)) << c.what;
    }
}

TEST_F(BoxCommandsTest, WiredTestPingsOnlyAnAddress) {
    CDeviceBox box(Dir() + "/x");
    {
        JournalTail journal;
        EXPECT_EQ(1, box.FactoryTest("wiredtest", "127.0.0.1"));
        const std::vector<std::string> lines = journal.Lines();
        const std::vector<std::string> want = {
            "exec 'ifconfig' 'wlan0' 'down'", "prog ifconfig wlan0 down",
            "exec 'ping' '-c' '1' '127.0.0.1'", "exec 'ifconfig' 'wlan0' 'up'",
            "prog ifconfig wlan0 up"};
        EXPECT_EQ(want, lines);
    }
    const char* hostile[] = {"127.0.0.1;touch /tmp/x", "$(reboot)", "127.0.0.1 ", "", "1.2.3",
                             "-c 5 127.0.0.1", nullptr};
    for (const char* address : hostile) {
        JournalTail journal;
        EXPECT_EQ(0, box.FactoryTest("wiredtest", address)) << (address ? address : "(null)");
        EXPECT_TRUE(journal.Lines().empty()) << "ran something for " << (address ? address : "");
    }
    EXPECT_FALSE(fs::exists(BoardFile("/tmp/x")));
}

TEST_F(BoxCommandsTest, FactoryWriteGivesTheScriptTwoArguments) {
    CDeviceBox box(Dir() + "/x");
    const std::string value = "it's \"quoted\" $(touch \"$PELUX_ROOT/injected\"); `id` & x";
    fs::remove(BoardFile("/tmp/factory_cmd.args"));
    EXPECT_TRUE(box.FactoryWrite("mac", value.c_str()));
    const std::string args = ReadBoardFile("/tmp/factory_cmd.args");
    EXPECT_EQ(std::string("2\0mac\0", 6) + value + std::string("\0", 1), args);
    EXPECT_FALSE(fs::exists(BoardFile("/injected")));

    // The script's exit status decides.
    WriteBoardFile("/sim/ctl/factory_cmd", "3\n");
    EXPECT_FALSE(box.FactoryWrite("did", "x"));
    fs::remove(BoardFile("/sim/ctl/factory_cmd"));
    EXPECT_FALSE(box.FactoryWrite(nullptr, "x"));
    EXPECT_FALSE(box.FactoryWrite("did", std::string(300, 'v').c_str()));
}

TEST_F(BoxCommandsTest, OtherFactoryTests) {
    CDeviceBox box(Dir() + "/x");
    fs::create_directories(BoardFile("/mnt/sdcard"));
    EXPECT_EQ(1, box.FactoryTest("sdcardtest", nullptr));
    EXPECT_EQ(std::string("hello word\0", 11), ReadBoardFile("/mnt/sdcard/test.txt"));
    fs::remove_all(BoardFile("/mnt/sdcard"));
    EXPECT_EQ(0, box.FactoryTest("sdcardtest", nullptr)) << "no card mounted";
    fs::create_directories(BoardFile("/mnt/sdcard"));

    // No server of an earlier case counts as running.
    fs::remove(BoardFile("/sim/iperf3.pids"));
    JournalTail journal;
    EXPECT_EQ(1, box.FactoryTest("handlecapacity", nullptr));
    // The server is started in the background: wait for its call.
    TestSupport::Eventually([&journal] { return journal.Count("prog iperf3 -s") > 0; });
    EXPECT_EQ(1, journal.Count("prog iperf3 -s"));
    // The server this case started ends with it, once it is on the board's list.
    EXPECT_TRUE(TestSupport::Eventually([] { return fs::exists(BoardFile("/sim/iperf3.pids")); }));
    Board::RunShell("killall -9 iperf3");
    Device::AdcRegionMgr& regions = Device::CFaceBoard::Instance()->RegionManager();
    g_psdk_device_caps->auto_ircut = 0;  // the light-sensor input would keep it fast
    regions.Start();
    EXPECT_EQ(0, box.FactoryTest("fastircut", "on"));
    EXPECT_EQ(1, regions.Threshold());
    EXPECT_EQ(0, box.FactoryTest("fastircut", "off"));
    EXPECT_EQ(15, regions.Threshold());
    regions.Stop();
    EXPECT_EQ(0, box.FactoryTest("selftest", "x"));
    EXPECT_EQ(0, box.FactoryTest(nullptr, "x"));
}

// ---- reboot, logs, clock -------------------------------------------------------

TEST_F(BoxCommandsTest, RebootWithACause) {
    const std::string rebootLine = "sys reboot " + std::to_string(RB_AUTOBOOT);
    const struct {
        const char* cause;
        bool inPlace;
        bool reboots;
        bool marker;          // "/etc/rebootbycmd" created
        const char* welcome;  // the welcome-disable file after; null: left alone
    } cases[] = {
        {"reboot_by_update", true, false, false, "1"},
        {"reboot_by_update", false, true, false, "1"},
        {"reboot_by_cmd", false, true, true, "0"},
        {"reboot_by_cmd", true, true, true, "0"},
        {"reboot_by_reset", false, true, false, "1"},
        {"FactoryUpgrade", false, true, false, nullptr},
        {"Factory_set_MAC", false, true, false, nullptr},
    };
    CDeviceBox box(Dir() + "/x");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cause) + (c.inPlace ? " in place" : ""));
        g_psdk_device_caps->upgrade_in_place = c.inPlace ? 1 : 0;
        fs::remove(BoardFile("/etc/rebootbycmd"));
        fs::remove(BoardFile("/etc/conf/reboot_cause.log"));
        WriteBoardFile("/etc/conf/welcome_disable.cfg", "untouched");
        JournalTail journal;
        int64_t advanced = 0;
        EXPECT_EQ(1, BoxTest::OnManualClock<int>(
                         [&box, &c] { return box.write_reboot_cause(c.cause); }, &advanced));
        EXPECT_EQ(c.reboots ? 1 : 0, journal.Count(rebootLine));
        if (c.reboots) {
            EXPECT_GE(advanced, 4000000) << "rebooted before the pause";
        }
        EXPECT_EQ(c.marker, fs::exists(BoardFile("/etc/rebootbycmd")));
        const std::string log = ReadBoardFile("/etc/conf/reboot_cause.log");
        // The manual clock starts at 2023-11-14 22:13:20 UTC.
        EXPECT_EQ(0u, log.rfind(std::string(c.cause) + ":2023-11-14 22:1", 0)) << log;
        // A restart the user ordered greets; any other (but the factory's) does not.
        EXPECT_EQ(c.welcome ? c.welcome : "untouched", ReadBoardFile("/etc/conf/welcome_disable.cfg"));
    }
    g_psdk_device_caps->upgrade_in_place = 0;
}

TEST_F(BoxCommandsTest, LogArchiveAndHardwareClock) {
    CDeviceBox box(Dir() + "/x");
    std::string path = "before";
    EXPECT_TRUE(box.PackLogFiles(path));
    EXPECT_EQ("/tmp/pelux.tar.gz", path);
    EXPECT_TRUE(fs::exists(BoardFile("/tmp/pelux.tar.gz")));

    // The product's own program in a directory without the script.
    LayScript(Dir() + "/bare", "bare");
    CDeviceBox bare(Dir() + "/bare/peLux");
    path = "before";
    EXPECT_FALSE(bare.PackLogFiles(path));
    EXPECT_EQ("before", path);

    std::string time = "before";
    EXPECT_EQ(1, box.GetRtcTime(time));
    EXPECT_EQ(0u, time.rfind("[RTC_RD_TIME] year:", 0)) << time;
    EXPECT_EQ(std::string::npos, time.find('\n'));
    EXPECT_NE(std::string::npos, time.find(" second:")) << "every line joined";
}

// ---- named actions -------------------------------------------------------------

TEST_F(BoxCommandsTest, Run4GIsSignalledThroughTheBoardsProc) {
    CDeviceBox box(Dir() + "/x");
    WriteBoardFile("/proc/4242/status", "Name:\tRUN4G\nState:\tS (sleeping)\n");
    WriteBoardFile("/proc/4243/status", "Name:\tRUN4Gx\n");
    WriteBoardFile("/proc/4244x/status", "Name:\tRUN4G\n");
    WriteBoardFile("/proc/self4245/status", "Name:\tRUN4G\n");
    fs::create_directories(BoardFile("/proc/4246"));  // gone before it was read
    JournalTail journal;
    EXPECT_EQ(1, box.HandleAction("RUN4G", nullptr));
    EXPECT_EQ((std::vector<std::string>{"sys kill 4242 " + std::to_string(SIGUSR2)}),
              journal.Lines());

    fs::rename(BoardFile("/proc"), BoardFile("/proc.away"));
    EXPECT_EQ(0, box.HandleAction("RUN4G", nullptr));
    fs::rename(BoardFile("/proc.away"), BoardFile("/proc"));
    for (const char* d : {"/proc/4242", "/proc/4243", "/proc/4244x", "/proc/self4245",
                          "/proc/4246"}) {
        fs::remove_all(BoardFile(d));
    }

    // The setup actions are driven in setup_test against a setup thread of its own.
    for (const char* action : {"localeChanged", "Other"}) {
        EXPECT_EQ(0, box.HandleAction(action, "de_DE")) << action;
    }
    // The speaker takes the new language for its next prompt and the next start.
    EXPECT_EQ("2", ReadBoardFile("/etc/conf/localevalue.cfg"));
    EXPECT_EQ(0, box.HandleAction("localeChanged", "ja_JP.UTF-8"));
    EXPECT_EQ("3", ReadBoardFile("/etc/conf/localevalue.cfg"));
    // Back to no language (the speaker's and the board's), as a fresh
    // board has it: the prompt tests read it.
    EXPECT_EQ(0, box.HandleAction("localeChanged", ""));
    fs::remove(BoardFile("/etc/conf/localevalue.cfg"));
    EXPECT_EQ(0, box.HandleAction(nullptr, nullptr));
}

// ---- pan-tilt and time zone ------------------------------------------------------

TEST_F(BoxCommandsTest, LensAngles) {
    CDeviceBox box(Dir() + "/x", BoxTest::ProbeHeadPlatform());
    psdk_device_caps* caps = g_psdk_device_caps;
    const struct {
        const char* what;
        int ptz, track, pano;
        const char* panoFile;  // null: none
        int result;
        std::vector<int32_t> angles;
    } cases[] = {
        {"the user's panorama angle", 1, 0, 1, "180\n", 1, {355, 96, 69, 65, 10, 180}},
        {"the head's panorama angle", 1, 1, 0, nullptr, 1, {355, 96, 69, 65, 10, 45}},
        {"an unreadable file: the head's", 1, 1, 0, "wide\n", 1, {355, 96, 69, 65, 10, 45}},
        {"no tracking, no panorama", 1, 0, 0, "180\n", 0, {-1, -1, -1, -1, -1, -1}},
        {"no head", 0, 1, 1, "180\n", 0, {-1, -1, -1, -1, -1, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        caps->ptz_support = c.ptz, caps->motion_track = c.track, caps->ptz_pano = c.pano;
        fs::remove(BoardFile("/etc/config/pano.cfg"));
        if (c.panoFile) WriteBoardFile("/etc/config/pano.cfg", c.panoFile);
        std::vector<int32_t> a(6, -1);
        EXPECT_EQ(c.result, box.GetLensAngle(&a[0], &a[1], &a[2], &a[3], &a[4], &a[5]));
        EXPECT_EQ(c.angles, a);
    }
    int32_t x = 0;
    EXPECT_EQ(0, box.GetLensAngle(&x, &x, &x, &x, &x, nullptr));
}

TEST_F(BoxCommandsTest, CruiseNeedsHeadAndCruise) {
    CDeviceBox box(Dir() + "/x", BoxTest::ProbeHeadPlatform());
    psdk_device_caps* caps = g_psdk_device_caps;
    caps->ptz_support = 1, caps->ptz_cruise = 1;
    EXPECT_EQ(1, box.SetPtzCruise(1));
    EXPECT_EQ(1, box.SetPtzCruise(0));
    caps->ptz_cruise = 0;
    EXPECT_EQ(1, box.SetPtzCruise(1));
    caps->ptz_support = 0, caps->ptz_cruise = 1;
    EXPECT_EQ(1, box.SetPtzCruise(1));
    EXPECT_EQ((std::vector<std::string>{"cruise 1 0", "cruise 0 0"}), Calls::Get().Take());
    caps->ptz_cruise = 0;
}

TEST_F(BoxCommandsTest, TimeZoneOnlyWithItsOption) {
    {
        CDeviceBox box(Dir() + "/x");
        EXPECT_EQ(0, box.ApplyTimeZone(3600));
    }
    WriteBoardFile("/etc/conf/userconfig.ini", "[USERINFO]\nSetTimeZone=On\n");
    CDeviceBox box(Dir() + "/x");
    EXPECT_EQ(1, box.ApplyTimeZone(3600));
}

// ---- dynamic settings ------------------------------------------------------------

DevDynSettingParams Record(std::vector<int32_t> values, bool valid = true) {
    DevDynSettingParams p{};
    p.count = static_cast<int32_t>(values.size());
    for (size_t i = 0; i < values.size() && i < 10; ++i) p.values[i] = values[i];
    p.valid = valid;
    return p;
}

TEST_F(BoxCommandsTest, SceneSettingPicksDayAndNight) {
    using Device::DevDyn::DayScene;
    using Device::DevDyn::NightScene;
    const struct {
        int32_t value;
        const char* day;    // null: left alone
        const char* night;
    } cases[] = {
        {1, "", ""},       {2, "dh", nullptr}, {3, "hk", nullptr}, {4, "wlw", "gb"},
        {5, nullptr, "wlw"}, {9, nullptr, nullptr}, {0, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const char* day = DayScene(c.value);
        const char* night = NightScene(c.value);
        EXPECT_EQ(c.day == nullptr, day == nullptr) << c.value;
        if (c.day && day) {
            EXPECT_STREQ(c.day, day);
        }
        EXPECT_EQ(c.night == nullptr, night == nullptr) << c.value;
        if (c.night && night) {
            EXPECT_STREQ(c.night, night);
        }
    }
    // Day 9, night 4: only the night scene changes.
    LogTail log;
    DevDynSettingParams p = Record({9, 4});
    EXPECT_EQ(1, Device::DevDyn::IspScene(&p));
    EXPECT_TRUE(log.Has("set scene, daynight: 2, scene: gb"));
    EXPECT_FALSE(log.Has("set scene, daynight: 0"));
}

TEST_F(BoxCommandsTest, StreamSettingsBeforeAndAfterStart) {
    psdk_stream_config* s = g_psdk_config->streams;
    for (bool ready : {false, true}) {
        s[PSDK_ENTRY_MAIN_NORMAL].codec = s[PSDK_ENTRY_SECOND].codec = "h264";
        s[PSDK_ENTRY_MAIN_NORMAL].width = s[PSDK_ENTRY_SECOND].width = 640;
        s[PSDK_ENTRY_MAIN_NORMAL].bitrate = s[PSDK_ENTRY_SECOND].bitrate = 512;
        Device::DevDyn::SetSettingsReady(ready);
        LogTail log;
        DevDynSettingParams main = Record({2, 1280, 720, 15, 0, 1024, 40, 20, 2});
        DevDynSettingParams second = Record({1, 320, 180, 10, 0, 256, 45, 25, 4});
        EXPECT_EQ(1, Device::DevDyn::MainStream(&main));
        EXPECT_EQ(1, Device::DevDyn::SecondStream(&second));
        const std::string init = std::string("[init:") + (ready ? "1" : "0") + "]";
        EXPECT_TRUE(log.Has("Main Video [2] [1280] [720] [15] [0] [1024] [40] [20] [2] " + init));
        EXPECT_TRUE(log.Has("Sec Video [1] [320] [180] [10] [0] [256] [45] [25] [4] " + init));
        // Before start only the stored settings change (codec type 2 is
        // H.265); afterwards they are the running encoder's business.
        const psdk_stream_config& m = s[PSDK_ENTRY_MAIN_NORMAL];
        const psdk_stream_config& sec = s[PSDK_ENTRY_SECOND];
        EXPECT_EQ(ready ? "h264" : "h265", m.codec);
        EXPECT_EQ(ready ? 640 : 1280, m.width);
        EXPECT_EQ(ready ? 512 : 1024, m.bitrate);
        EXPECT_EQ("h264", sec.codec);
        EXPECT_EQ(ready ? 640 : 320, sec.width);
    }
    EXPECT_EQ(0, Device::DevDyn::CodecIndex(1));
    EXPECT_EQ(1, Device::DevDyn::CodecIndex(2));
    EXPECT_EQ(2, Device::DevDyn::CodecIndex(3));
    EXPECT_EQ(2, Device::DevDyn::CodecIndex(0));
}

TEST_F(BoxCommandsTest, RecordModeOnlyWithTheCardOption) {
    Device::DevDyn::SetRecordMode(0);
    {
        CDeviceBox box(Dir() + "/x");  // no SD card option
        DevDynSettingParams p = Record({2});
        EXPECT_EQ(1, Device::DevDyn::RecordModeSetting(&p));
        EXPECT_EQ(0, Device::DevDyn::RecordMode());
    }
    WriteBoardFile("/etc/conf/userconfig.ini", "[USERINFO]\nSDCard=On\n");
    CDeviceBox box(Dir() + "/x");
    DevDynSettingParams invalid = Record({2}, false);
    EXPECT_EQ(1, Device::DevDyn::RecordModeSetting(&invalid));
    EXPECT_EQ(1, Device::DevDyn::RecordModeSetting(nullptr));
    EXPECT_EQ(0, Device::DevDyn::RecordMode());
    DevDynSettingParams p = Record({2});
    EXPECT_EQ(1, Device::DevDyn::RecordModeSetting(&p));
    EXPECT_EQ(2, Device::DevDyn::RecordMode());
    std::string mode;
    EXPECT_TRUE(box.GetStreamInfo("RecodeMode", mode));
    EXPECT_EQ("Raw", mode);
    Device::DevDyn::SetRecordMode(0);
}

TEST_F(BoxCommandsTest, LightSensorThresholds) {
    psdk_config* c = g_psdk_config;
    c->adc_threshold_day_low_ex = 100, c->adc_threshold_day_ex = 85;
    const struct {
        std::vector<int32_t> values;
        std::vector<int32_t> after;  // night, day low, day, day low ex, day ex
    } cases[] = {
        {{30, 90, 80, 0, 70}, {30, 90, 80, 100, 85}},  // a pair of one: the old pair stays
        {{31, 91, 81, 95, 0}, {31, 91, 81, 100, 85}},
        {{32, 92, 82, 96, 76}, {32, 92, 82, 96, 76}},  // both given: both taken
    };
    for (const auto& k : cases) {
        DevDynSettingParams p = Record(k.values);
        EXPECT_EQ(1, Device::DevDyn::HardPhotosensor(&p));
        EXPECT_EQ(k.after, (std::vector<int32_t>{c->adc_threshold_night, c->adc_threshold_day_low,
                                                  c->adc_threshold_day, c->adc_threshold_day_low_ex,
                                                  c->adc_threshold_day_ex}));
    }
    DevDynSettingParams invalid = Record({1, 1, 1, 1, 1}, false);
    Device::DevDyn::HardPhotosensor(&invalid);
    EXPECT_EQ(32, c->adc_threshold_night);

    psdk_analysis_config* a = g_psdk_analysis_config;
    DevDynSettingParams sp = Record({1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(1, Device::DevDyn::SoftPhotosensitive(&sp));
    EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8}),
              (std::vector<int32_t>{a->soft_d2n_ev, a->soft_n2d_ev[0], a->soft_n2d_ev[1],
                                    a->soft_n2d_ev[2], a->soft_n2d_gr_gain,
                                    a->soft_n2d_gain_sum[0], a->soft_n2d_gain_sum[1],
                                    a->soft_n2d_gb}));

    DevDynSettingParams vm = Record({70, 3, 80, 4, 12});
    EXPECT_EQ(1, Device::DevDyn::AudioLevel(&vm));
    EXPECT_EQ((std::vector<int32_t>{70, 3, 80, 4, 12}),
              (std::vector<int32_t>{c->audio_volume_in, c->audio_gain_in, c->audio_volume_out,
                                    c->audio_gain_out, c->audio_anr_level}));
}

TEST_F(BoxCommandsTest, PeopleDetectionSensitivities) {
    const struct {
        int detection;  // board capability
        std::vector<int32_t> values;
        bool tracking, detect;
    } cases[] = {
        {1, {1, 2, 3, 4}, true, true},
        {1, {0, 2, 3, 4}, false, true},
        {1, {1, 2, 3, -4}, true, false},
        {0, {1, 2, 3, 4}, false, false},
    };
    for (const auto& c : cases) {
        g_psdk_device_caps->people_detection = c.detection;
        LogTail log;
        DevDynSettingParams p = Record(c.values);
        EXPECT_EQ(1, Device::DevDyn::PeopleDetect(&p));
        EXPECT_EQ(c.tracking, log.Has("BodyDetectParams n [0.500000]"));
        EXPECT_EQ(c.detect, log.Has("BodyDetectParams  [0.750000]"));
    }
    g_psdk_device_caps->people_detection = 0;
}

std::vector<std::string> Names(const std::vector<Device::DevDyn::Entry>& entries) {
    std::vector<std::string> names;
    for (const auto& e : entries) names.push_back(e.name);
    return names;
}

TEST_F(BoxCommandsTest, SettingsRegisteredByBoard) {
    WriteBoardFile("/etc/conf/userconfig.ini", "[USERINFO]\nSDCard=On\n");
    CDeviceBox box(Dir() + "/x");
    psdk_device_caps* caps = g_psdk_device_caps;
    const struct {
        int soft;
        const char* sensor;
        int people;
        std::vector<std::string> registered;
        std::vector<std::string> applied;
    } cases[] = {
        {0, "imx307", 0, {"hp1", "isp1", "em1", "es1", "vm1", "rm1"},
         {"em1", "es1", "isp1", "vm1", "rm1", "hp1"}},
        {1, "imx307", 2, {"sp1", "isp1", "em1", "es1", "vm1", "rm1", "bd1"},
         {"em1", "es1", "isp1", "vm1", "rm1", "bd1", "sp1"}},
        {1, "gc2063", 1, {"spgc2063", "isp1", "em1", "es1", "vm1", "rm1", "bd1"},
         {"em1", "es1", "isp1", "vm1", "rm1", "bd1", "spgc2063"}},
    };
    for (const auto& c : cases) {
        caps->soft_photosensitive = c.soft;
        caps->people_detection = c.people;
        g_psdk_config->sensor_name = c.sensor;
        const auto registered = Device::DevDyn::Registrations();
        EXPECT_EQ(c.registered, Names(registered));
        EXPECT_EQ(c.applied, Names(Device::DevDyn::ApplyOrder(registered)));
    }
    fs::remove(BoardFile("/etc/conf/userconfig.ini"));
    CDeviceBox noCard(Dir() + "/x");
    caps->soft_photosensitive = 0;
    caps->people_detection = 0;
    EXPECT_EQ((std::vector<std::string>{"hp1", "isp1", "em1", "es1", "vm1"}),
              Names(Device::DevDyn::Registrations()));
    g_psdk_config->sensor_name.clear();
}

}  // namespace

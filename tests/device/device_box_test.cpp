// The device box itself: identity, start and stop order, the detection
// callback and the wired-network notices.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/DeviceBox.h"
#include "device/DeviceBoxSettings.h"
#include "device/conf/DeviceConfig.h"
#include "device/reboot/ExceptionProc.h"
#include "plt/psdk_config.h"
#include "src/base/src/Log.h"
#include "src/base/src/TestSeam.h"
#include "src/cg/board/journal.h"
#include "bases/bus/NetworkManager.h"
#include "bases/bus/NoticeManager.h"
#include "bases/bus/Notices.h"
#include "tests/device/device_box_support.h"
#include "tests/support/board_device_box.h"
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

const char kRecord[] = "/etc/conf/exception_record.cfg";
// Board files the cases replace or remove: put back as the board had them
// when a suite ends, for the program's other suites.
const char* const kBoxKeptBoardFiles[] = {"/opt/pelux/getver.sh", "/opt/pelux/tag",
                                          "/sys/class/mstar/msys/REBOOT_TYPE"};

class DeviceBoxTest : public ::testing::Test {
   protected:
    static void SetUpTestSuite() {
        Base::LogInit("/tmp", "device.log");
        Base::LogSetLevel(0);
        Base::LogSetMaxLines(10000000);
        // A host directory outside the board: the executable's directory
        // must be used as it is, never placed under the board root.
        std::string pattern = TestSupport::BoardRoot() + "-exe-XXXXXX";
        ASSERT_NE(nullptr, ::mkdtemp(&pattern[0]));
        outside_ = new std::string(pattern);
        for (const char* p : kBoxKeptBoardFiles) {
            if (!fs::exists(BoardFile(p))) continue;
            fs::create_directories(Kept(p).parent_path());
            fs::copy_file(BoardFile(p), Kept(p));
        }
        LayScript(*outside_, "outside");
        LayScript(BoardFile("/opt/pelux"), "opt");
        LayScript(BoardFile("/opt/my build"), "spaced");
        // The singleton (which the reboot-cause service asks for the
        // configuration directory) is the product's program in a directory
        // with a blank.
        // Built now: building it loads the configuration into the platform
        // records, which the cases set after building their own box.
        TestSupport::UseBoardDeviceBox(BoardFile("/opt/my build") + "/peLux");
    }
    static void TearDownTestSuite() {
        for (const char* p : kBoxKeptBoardFiles) {
            fs::remove(BoardFile(p));
            if (fs::exists(Kept(p))) fs::copy_file(Kept(p), BoardFile(p));
        }
        fs::remove_all(*outside_);
        delete outside_;
    }
    static fs::path Kept(const char* devicePath) {
        return fs::path(*outside_ + "/kept") / fs::path(devicePath).relative_path();
    }
    void SetUp() override {
        for (const char* p : {"/tmp/factorymode", "/opt/conf/customproduct",
                              "/sys/class/mstar/msys/REBOOT_TYPE", "/etc/conf/userconfig.ini"}) {
            fs::remove(BoardFile(p));
        }
        for (const std::string& d : {*outside_, BoardFile("/opt/my build")}) {
            fs::remove(d + "/moduleid");
        }
        Calls::Get().Take();
    }
    static std::string Outside() { return *outside_; }
    static std::string* outside_;
};
std::string* DeviceBoxTest::outside_ = nullptr;

// ---- identity ---------------------------------------------------------------

struct IdentityCase {
    const char* what;
    std::string exe;            // host path of the running program
    const char* moduleid;       // the script's moduleid answer; null: none
    const char* factorymode;    // null: no file
    const char* customproduct;  // null: no file
    const char* rebootType;     // null: no file
    std::string appPath;
    const char* moduleId;
    const char* deviceId;
    std::string product;
    int reboot;
    const char* rebootText;
};

TEST_F(DeviceBoxTest, IdentityFromTheExecutableAndTheBoard) {
    const std::string outside = Outside();
    const std::string spaced = BoardFile("/opt/my build");
    const std::string longName(100, 'p');
    const IdentityCase cases[] = {
        {"another program name: the product directory; the script still from beside the "
         "executable",
         outside + "/pelux", "MOD1", nullptr, nullptr, nullptr, "/opt/pelux", "MOD1", "did-outside",
         "opt_product", 0, "none"},
        {"the product's own name: its own directory, even with a blank in it", spaced + "/peLux",
         "MOD2", nullptr, nullptr, "Reboot_Type: 2\n", spaced, "MOD2", "did-spaced",
         "spaced_product", 2, "reboot"},
        {"module id UNKNOWN: the board answer", outside + "/peLux", "UNKNOWN\n", nullptr, nullptr,
         "Reboot_Type: 1", outside, "BOARD7", "did-outside", "outside_product", 1, "watchdog"},
        {"no module id answer: the board answer", outside + "/x", nullptr, nullptr, nullptr,
         "Reboot_Type: 4", "/opt/pelux", "BOARD7", "did-outside", "opt_product", 4, "rebootbycmd"},
        {"factory mode wins over the custom product", outside + "/x", "M", "fac_tory\nsecond\n",
         "cus_tom\n", "junk", "/opt/pelux", "M", "did-outside", "fac_tory", 0, "none"},
        {"the custom product, line end removed", outside + "/x", "M", nullptr, "cus_tom\r\n",
         "Reboot_Type: 3", "/opt/pelux", "M", "did-outside", "cus_tom", 3, "power"},
        {"a product name is cut to 63 characters", outside + "/x", "M", longName.c_str(), nullptr,
         "Reboot_Type: 9", "/opt/pelux", "M", "did-outside", longName.substr(0, 63), 9, "none"},
        {"no script beside the executable: empty answers", BoardFile("/opt/empty/peLux"), "M",
         nullptr, nullptr, nullptr, BoardFile("/opt/empty"), "", "", "", 0, "none"},
        {"no executable path at all", "", "M", nullptr, nullptr, nullptr, "/opt/pelux", "", "",
         "opt_product", 0, "none"},
    };
    for (const IdentityCase& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        const std::string exeDir = fs::path(c.exe).parent_path();
        if (c.moduleid && fs::exists(exeDir + "/getver.sh")) {
            WriteHostFile(exeDir + "/moduleid", c.moduleid);
        }
        if (c.factorymode) WriteBoardFile("/tmp/factorymode", c.factorymode);
        if (c.customproduct) WriteBoardFile("/opt/conf/customproduct", c.customproduct);
        if (c.rebootType) WriteBoardFile("/sys/class/mstar/msys/REBOOT_TYPE", c.rebootType);

        CDeviceBox box(c.exe);
        EXPECT_EQ(c.appPath, box.GetAppPath());
        EXPECT_STREQ("/etc/conf", box.GetConfigPath());
        EXPECT_EQ(c.moduleId, box.ModuleId());
        EXPECT_EQ(c.deviceId, box.DeviceId());
        const bool answered = *c.deviceId != '\0';
        EXPECT_EQ(answered ? "boot-1.2" : "", box.BootVersion());
        EXPECT_EQ(answered ? "fw-3.4" : "", box.FirmwareVersion());
        EXPECT_EQ(c.product, box.ProductName());
        EXPECT_EQ(c.product.empty() ? "UNKNOWN" : c.product,
                  Device::CDeviceConfig::Instance().ProductName());
        EXPECT_EQ(c.reboot, box.RebootType());
        EXPECT_EQ(c.reboot, box.ReadRebootType());
        std::string text;
        EXPECT_TRUE(box.GetDeviceInfo("RebootType", text));
        EXPECT_EQ(c.rebootText, text);
    }
}

TEST_F(DeviceBoxTest, SettingsComeFromTheDeviceConfiguration) {
    WriteBoardFile("/etc/conf/userconfig.ini", "[USERINFO]\nWiredNic=On\nName=abcdef\n");
    CDeviceBox box(Outside() + "/x");
    char value[16] = "";
    EXPECT_TRUE(box.GetConfig("USERINFO", "WiredNic", value, sizeof value));
    EXPECT_STREQ("On", value);
    char small[4] = "";
    EXPECT_TRUE(box.GetConfig("USERINFO", "Name", small, sizeof small));
    EXPECT_STREQ("abc", small);
    EXPECT_FALSE(box.GetConfig("USERINFO", "Missing", value, sizeof value));
    EXPECT_FALSE(box.GetConfig("USERINFO", "WiredNic", nullptr, 4));
    EXPECT_FALSE(box.GetConfig("USERINFO", "WiredNic", value, 0));
    EXPECT_FALSE(box.GetConfig(nullptr, "WiredNic", value, sizeof value));
}

TEST_F(DeviceBoxTest, SingletonIsTheSeamsBoxAndForwardsFaults) {
    // Without a seam the singleton would read this test program.
    EXPECT_EQ(fs::read_symlink("/proc/self/exe").filename(),
              fs::path(CDeviceBox::ExecutablePath()).filename());
    // A seam of this case's own: the program's other suites may have put
    // theirs in before.
    CDeviceBox own(BoardFile("/opt/my build") + "/peLux");
    Base::TestSeam<CDeviceBox> seam(own);
    Device::IDeviceBox* box = Device::IDeviceBox::Instance();
    ASSERT_EQ(&own, CDeviceBox::Instance());
    ASSERT_EQ(static_cast<Device::IDeviceBox*>(CDeviceBox::Instance()), box);
    EXPECT_EQ(BoardFile("/opt/my build"), box->GetAppPath());

    // Faults reach the reboot-cause service: with no record every fault
    // reboots.
    fs::remove(BoardFile(kRecord));
    EXPECT_FALSE(box->DeleteException("reboot_by_init_fail"));
    JournalTail journal;
    BoxTest::OnManualClock<bool>([box] { return box->WriteException("reboot_by_init_fail"); });
    ASSERT_FALSE(journal.Lines().empty());
    EXPECT_EQ("prog reboot ", journal.Lines().back());
}

// ---- start and stop ------------------------------------------------------------

// The platform as the start and stop tests see it: every call logged, the
// media system's start and stop answering what the case asks.
struct FakePlatform {
    static int sysStartResult;
    static int sysStopResult;
    static int sysStops;
    static int exits;
    static int Init(const char* app, const char* conf, const char* module) {
        BASE_LOG(3, "fake psdk_init(%s, %s, %s)\n", app, conf, module);
        return 0;
    }
    static int SysStart() {
        BASE_LOG(3, "fake psdk_sys_start\n");
        return sysStartResult;
    }
    static int SysStop() {
        BASE_LOG(3, "fake psdk_sys_stop\n");
        ++sysStops;
        return sysStopResult;
    }
    static int Exit() {
        BASE_LOG(3, "fake psdk_exit\n");
        ++exits;
        return 0;
    }
    static bool VideoStart() {
        BASE_LOG(3, "fake video start\n");
        return true;
    }
    static bool VideoStop() {
        BASE_LOG(3, "fake video stop\n");
        return true;
    }
    static bool AudioStart() {
        BASE_LOG(3, "fake audio start\n");
        return true;
    }
    static bool AudioStop() {
        BASE_LOG(3, "fake audio stop\n");
        return true;
    }
    static CDeviceBox::Platform Make(int startResult, int stopResult = 0) {
        sysStartResult = startResult;
        sysStopResult = stopResult;
        sysStops = 0;
        exits = 0;
        return {&Init,       &SysStart,  &SysStop,    &Exit,     &VideoStart,
                &VideoStop, &AudioStart, &AudioStop, &BoxTest::ProbeHead};
    }
};
int FakePlatform::sysStartResult = 0;
int FakePlatform::sysStopResult = 0;
int FakePlatform::sysStops = 0;
int FakePlatform::exits = 0;

// The network-change monitor of the started box: a real one would publish
// the host's own interfaces.
class RecordingNetworkMonitor : public Manager::INetworkManager {
   public:
    bool Start() override {
        BASE_LOG(3, "fake network monitor start\n");
        return true;
    }
    bool Stop() override {
        BASE_LOG(3, "fake network monitor stop\n");
        return true;
    }
    std::vector<Manager::NetworkChange> GetLinks() override { return {}; }
    std::vector<Manager::NetworkChange> GetAddresses() override { return {}; }
    std::vector<Manager::NetworkChange> GetRoutes() override { return {}; }
    void Monitor() override {}
};

class DeviceBoxStartTest : public DeviceBoxTest {
   protected:
    RecordingNetworkMonitor monitor;
    Base::TestSeam<Manager::INetworkManager> monitorSeam{monitor};

    void SetUp() override {
        DeviceBoxTest::SetUp();
        fs::remove(BoardFile(kRecord));
        // The box starts the reboot-cause service itself: not left running by
        // an earlier suite.
        Device::CExceptionProc::Instance()->Stop();
        // No dynamic settings stored by an earlier case: they would set scenes.
        fs::remove(BoardFile("/etc/conf/dynsetting.cfg"));
        WriteBoardFile("/etc/conf/userconfig.ini", "[USERINFO]\nWiredNic=On\nSetTimeZone=On\n");
    }
    void TearDown() override { Device::CExceptionProc::Instance()->Stop(); }
    // Board capabilities are read at construction; the cases set theirs.
    static void Caps(bool ptz) { g_psdk_device_caps->ptz_support = ptz ? 1 : 0; }
    // Whether the box follows the wired network: a published address on
    // "eth0" reaches it. The published removal leaves the flag clear again.
    static bool Following(CDeviceBox& box) {
        Manager::NetworkChange record{};
        record.type = Manager::NetworkChange::kAddressAdded;
        std::strcpy(record.text[2], "eth0");
        std::strcpy(record.text[3], "eth0");
        Manager::INoticeManager* bus = Manager::INoticeManager::Instance();
        bus->Notify(Manager::Notice::NetworkManager, &record, sizeof record);
        bool following = box.IsWiredConnected();
        record.type = Manager::NetworkChange::kAddressRemoved;
        bus->Notify(Manager::Notice::NetworkManager, &record, sizeof record);
        return following;
    }
};

// Each service's log line at its place in the order. A service that joins
// the device layer adds its line here.
const std::vector<std::string> kStartOrder = {
    "config path(/etc/conf)",  // reboot causes
    "fake psdk_init(/opt/pelux, /etc/conf, MOD)",
    "set scene, daynight: 0, scene: default",
    "set scene, daynight: 2, scene: night",
    "InitDevDynSetting",
    "fake psdk_sys_start",
    "open file: /etc/conf/exception_record.cfg!",  // the cured fault removed
    "turn off audio circuit!",                     // face board
    "Start",                                       // speaker power
    "fake video start",
    "fake audio start",
    "Start",  // audio detection
    "night mode(2)",
    "probe ptz start",
    "Start",  // speaker
    "fake network monitor start",
    "config path(/etc/conf)",  // time zone
};
const std::vector<std::string> kStopOrder = {
    "fake network monitor stop",
    "__end!",  // time zone
    "Stop",  // speaker power
    "End",   // speaker
    "probe ptz stop",
    "Stop",  // audio detection
    "fake audio stop",
    "fake video stop",
    "__end!",  // face board
    "fake psdk_sys_stop",
    "fake psdk_exit",
};

TEST_F(DeviceBoxStartTest, StartsAndStopsInOrder) {
    WriteHostFile(Outside() + "/moduleid", "MOD\n");
    CDeviceBox box(Outside() + "/x", FakePlatform::Make(0));
    Caps(true);
    g_psdk_config->day_iq_scene = "default";
    g_psdk_config->night_iq_scene = "night";
    WriteBoardFile(kRecord, "{\"reboot_by_init_fail\":2}\n");
    Device::DevDyn::SetSettingsReady(false);

    LogTail log;
    EXPECT_EQ(1, box.Start());
    EXPECT_TRUE(log.InOrder(kStartOrder));
    EXPECT_EQ("{\"reboot_by_init_fail\":0}\n", ReadBoardFile(kRecord));
    EXPECT_TRUE(Device::DevDyn::SettingsReady());
    EXPECT_TRUE(Following(box));

    LogTail stopLog;
    EXPECT_EQ(1, box.Stop());
    EXPECT_FALSE(Device::CExceptionProc::Instance()->Stop());
    EXPECT_TRUE(stopLog.InOrder(kStopOrder));
    EXPECT_FALSE(Following(box));
    EXPECT_EQ((std::vector<std::string>{"start", "stop"}), Calls::Get().Take());
}

TEST_F(DeviceBoxStartTest, StoredSettingsReachTheReceiversAtStart) {
    CDeviceBox box(Outside() + "/x", FakePlatform::Make(0));
    g_psdk_config->day_iq_scene = "default";
    g_psdk_config->night_iq_scene = "night";
    WriteBoardFile("/etc/conf/dynsetting.cfg", "{\"v1\": \"isp1,em1\", \"isp1\": \"3|5\"}");
    LogTail log;
    box.Start();
    // The stored scenes replace the configured ones.
    EXPECT_TRUE(log.InOrder({"set scene, daynight: 2, scene: night", "set scene, daynight: 0, scene: hk",
                             "set scene, daynight: 2, scene: wlw"}));
    // A new document reaches the same receivers; a clear drops the file.
    LogTail set;
    EXPECT_EQ(1, box.SetDevDynConfSetting("{\"v1\": \"isp1\", \"isp1\": \"2|4\"}"));
    EXPECT_TRUE(set.InOrder({"set scene, daynight: 0, scene: dh", "set scene, daynight: 2, scene: gb"}));
    DevDynSettingParams params{};
    EXPECT_EQ(1, box.GetDevDynConfSetting("isp1", &params));
    EXPECT_EQ(2, params.count);
    EXPECT_EQ(1, box.ClearDevDynConfSetting());
    EXPECT_FALSE(fs::exists(BoardFile("/etc/conf/dynsetting.cfg")));
    box.Stop();
    // Stopped: the registrations are gone.
    LogTail after;
    EXPECT_EQ(1, box.SetDevDynConfSetting("{\"v1\": \"isp1\", \"isp1\": \"3|5\"}"));
    EXPECT_FALSE(after.Has("set scene"));
    box.ClearDevDynConfSetting();
}

TEST_F(DeviceBoxStartTest, ColourNightSceneOnlyForItsSensor) {
    CDeviceBox box(Outside() + "/x", FakePlatform::Make(0));
    g_psdk_config->day_iq_scene = "f37";
    g_psdk_config->night_iq_scene = "";
    LogTail log;
    box.Start();
    EXPECT_TRUE(log.InOrder({"set scene, daynight: 0, scene: f37",
                             "set scene, daynight: 1, scene: f37"}));
    EXPECT_FALSE(log.Has("set scene, daynight: 2"));
    box.Stop();
}

TEST_F(DeviceBoxStartTest, NoWelcomeAfterAWatchdogOrOrderedRestart) {
    const struct {
        const char* rebootType;
        const char* welcome;  // the welcome-disable file after the start
    } cases[] = {
        {"Reboot_Type: 1", "1"},
        {"Reboot_Type: 2", "1"},
        {"Reboot_Type: 3", "untouched"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rebootType);
        WriteBoardFile("/sys/class/mstar/msys/REBOOT_TYPE", c.rebootType);
        WriteBoardFile("/etc/conf/welcome_disable.cfg", "untouched");
        CDeviceBox box(Outside() + "/x", FakePlatform::Make(0));
        EXPECT_EQ(1, box.Start());
        EXPECT_EQ(c.welcome, ReadBoardFile("/etc/conf/welcome_disable.cfg"));
        box.Stop();
    }
}

struct FailedStartCase {
    const char* what;
    int result;
    bool recorded;
};

TEST_F(DeviceBoxStartTest, FailedMediaSystemStartsNothingElse) {
    const FailedStartCase cases[] = {
        {"-1: the restart that cures it is recorded", -1, true},
        {"-2: nothing recorded", -2, false},
    };
    for (const FailedStartCase& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(BoardFile(kRecord));
        CDeviceBox box(Outside() + "/x", FakePlatform::Make(c.result));
        Caps(true);
        JournalTail journal;
        LogTail log;
        EXPECT_EQ(1, BoxTest::OnManualClock<int>([&box] { return box.Start(); }));
        EXPECT_TRUE(log.Has("psdk_sys_start() failed"));
        EXPECT_EQ(c.recorded, fs::exists(BoardFile(kRecord)));
        if (c.recorded) {
            EXPECT_EQ("{\"reboot_by_init_fail\":1}\n", ReadBoardFile(kRecord));
        }
        EXPECT_EQ(c.recorded ? 1 : 0, journal.Count("prog reboot"));
        EXPECT_TRUE(Calls::Get().Take().empty()) << "the head was started";
        EXPECT_FALSE(log.Has("fake video start"));
        EXPECT_FALSE(Following(box));
        box.Stop();
        Calls::Get().Take();
    }
}

TEST_F(DeviceBoxStartTest, MediaSystemStopsOnce) {
    CDeviceBox box(Outside() + "/x", FakePlatform::Make(0));
    Caps(false);
    box.Start();
    EXPECT_EQ(1, box.Stop());
    EXPECT_EQ(1, box.Stop());
    EXPECT_EQ(1, FakePlatform::sysStops);
    EXPECT_EQ(2, FakePlatform::exits);
    EXPECT_TRUE(Calls::Get().Take().empty()) << "no head on this board";
}

TEST_F(DeviceBoxStartTest, FailedMediaSystemStopSkipsTheRest) {
    CDeviceBox box(Outside() + "/x", FakePlatform::Make(0, -1));
    Caps(false);
    box.Start();
    LogTail log;
    EXPECT_EQ(1, box.Stop());
    EXPECT_TRUE(log.Has("psdk_sys_stop() failed"));
    EXPECT_EQ(0, FakePlatform::exits);
    EXPECT_TRUE(Device::CExceptionProc::Instance()->Stop()) << "reboot causes left running";
}

TEST_F(DeviceBoxStartTest, WiredNetworkOnlyWhenEnabled) {
    WriteBoardFile("/etc/conf/userconfig.ini", "[USERINFO]\nWiredNic=Off\n");
    CDeviceBox box(Outside() + "/x", FakePlatform::Make(0));
    box.Start();
    EXPECT_FALSE(Following(box));
    box.Stop();
}

// ---- detection callback ------------------------------------------------------

struct Event {
    int32_t type, action;
    uint64_t time;
    int32_t value;
    void* extra;
    bool operator==(const Event& o) const {
        return type == o.type && action == o.action && time == o.time && value == o.value &&
               extra == o.extra;
    }
};

TEST_F(DeviceBoxTest, DetectionEventsReachTheCallback) {
    CDeviceBox box(Outside() + "/x");
    std::vector<Event> got;
    int extra = 0;
    EXPECT_EQ(0, box.NotifyDetect(1, 5, &extra)) << "no callback";
    EXPECT_EQ(0, box.RaiseDetectEvent(1, 1, 5, 1, nullptr));
    Device::IDeviceBox::DetectCallback callback(
        [&got](int32_t t, int32_t a, uint64_t ms, int32_t v, void* x) {
            got.push_back({t, a, ms, v, x});
        });
    EXPECT_EQ(1, box.SetDetectCallback(callback));

    const struct {
        int state;
        std::vector<Event> events;
    } cases[] = {
        {1, {{271, 1, 1700000000123ULL, 1, &extra}}},
        {0, {{271, 2, 1700000000123ULL, 0, &extra}}},
        {5, {}},
    };
    for (const auto& c : cases) {
        got.clear();
        EXPECT_EQ(1, box.NotifyDetect(c.state, 1700000000123ULL, &extra));
        EXPECT_EQ(c.events, got) << "state " << c.state;
    }
    got.clear();
    EXPECT_EQ(1, box.RaiseDetectEvent(29, 1, 77, 3, nullptr));
    {
        Board::Clock::ManualScope clock(1000000000LL, 1700000000000000LL);
        box.RaiseAlarmInputEvent();
    }
    EXPECT_EQ((std::vector<Event>{{29, 1, 77, 3, nullptr}, {273, 0, 1700000000000ULL, 0, nullptr}}),
              got);
    EXPECT_EQ(1, box.ClearDetectCallback());
    EXPECT_EQ(0, box.NotifyDetect(1, 5, nullptr));
}

TEST_F(DeviceBoxTest, CallbackReplacedWhileEventsAreRaised) {
    CDeviceBox box(Outside() + "/x");
    std::atomic<bool> stop{false};
    std::atomic<long> calls{0};
    // Each callback owns heap state: a torn or released callback would be
    // called after its state is gone.
    auto make = [&calls](int tag) {
        auto state = std::make_shared<std::vector<int>>(64, tag);
        return Device::IDeviceBox::DetectCallback(
            [state, &calls, tag](int32_t, int32_t, uint64_t, int32_t, void*) {
                if ((*state)[63] == tag) calls.fetch_add(1, std::memory_order_relaxed);
            });
    };
    std::thread raiser([&] {
        while (!stop.load()) box.NotifyDetect(1, 1, nullptr);
    });
    for (int i = 0; i < 2000; ++i) {
        box.SetDetectCallback(make(i));
        if (i % 3 == 0) box.ClearDetectCallback();
    }
    stop.store(true);
    raiser.join();
    // The last callback stays; the count shows events were raised.
    EXPECT_EQ(1, box.NotifyDetect(1, 1, nullptr));
    EXPECT_GT(calls.load(), 0);
}

// ---- wired network notices -------------------------------------------------------

Manager::NetworkChange Link(const char* name, bool running) {
    Manager::NetworkChange r{};
    r.type = Manager::NetworkChange::kLinkUp;
    std::strcpy(r.text[0], name);
    r.text[2][1] = 1;
    r.text[2][2] = running ? 1 : 0;
    return r;
}

Manager::NetworkChange Address(int32_t type, const char* interface, const char* label) {
    Manager::NetworkChange r{};
    r.type = type;
    std::strcpy(r.text[0], "192.168.1.20");
    std::strcpy(r.text[2], interface);
    std::strcpy(r.text[3], label);
    return r;
}

struct NoticeCase {
    const char* what;
    Manager::NetworkChange record;
    const char* script;  // the wired script's journal line; null: not run
    int netChanges;
    int wiredDetects;
    bool connected;  // afterwards
    bool detected;
};

TEST_F(DeviceBoxTest, NetworkNoticesFollowTheWiredInterface) {
    CDeviceBox box(Outside() + "/x");
    using C = Manager::NetworkChange;
    // The wired flags are the box's: a new one starts with both clear.
    EXPECT_FALSE(box.IsWiredConnected());
    EXPECT_FALSE(box.IsWiredDetected());
    Manager::INoticeManager* bus = Manager::INoticeManager::Instance();
    int netChanges = 0, wiredDetects = 0;
    int h1 = 0, h2 = 0;
    ASSERT_TRUE(bus->Attach(Manager::Notice::DeviceNetChg,
                            Manager::INoticeManager::Handler(
                                [&](const char*, const void*, int) { return ++netChanges; }),
                            &h1));
    ASSERT_TRUE(bus->Attach(Manager::Notice::WiredNetworkDetect,
                            Manager::INoticeManager::Handler(
                                [&](const char*, const void*, int) { return ++wiredDetects; }),
                            &h2));
    const NoticeCase cases[] = {
        {"eth0 up and running: the wired script starts it", Link("eth0", true),
         "prog eth_cmd.sh start eth0", 0, 0, false, false},
        {"eth0 up, not running: the script stops it", Link("eth0", false),
         "prog eth_cmd.sh stop eth0", 0, 0, false, false},
        {"wlan0 up: nothing", Link("wlan0", true), nullptr, 0, 0, false, false},
        {"address on lo: nothing", Address(C::kAddressAdded, "lo", "lo"), nullptr, 0, 0, false,
         false},
        {"address on wlan0: the network changed", Address(C::kAddressAdded, "wlan0", "wlan0"),
         nullptr, 1, 0, false, false},
        {"address on eth0: both notices, both flags", Address(C::kAddressAdded, "eth0", "eth0"),
         nullptr, 1, 1, true, true},
        {"an unlabelled address goes by its interface", Address(C::kAddressAdded, "eth0", ""),
         nullptr, 1, 1, true, true},
        {"eth0 address removed: changed, no longer connected",
         Address(C::kAddressRemoved, "eth0", "eth0"), nullptr, 1, 0, false, true},
        {"route records: nothing", Address(C::kRouteAdded, "eth0", "eth0"), nullptr, 0, 0, false,
         true},
    };
    for (const NoticeCase& c : cases) {
        SCOPED_TRACE(c.what);
        netChanges = wiredDetects = 0;
        JournalTail journal;
        EXPECT_EQ(0, box.NoticeCallback(Manager::Notice::NetworkManager, &c.record,
                                        sizeof c.record));
        EXPECT_EQ(c.script ? 1 : 0, journal.Count("prog eth_cmd.sh"));
        if (c.script) {
            EXPECT_EQ(1, journal.Count(c.script));
        }
        EXPECT_EQ(c.netChanges, netChanges);
        EXPECT_EQ(c.wiredDetects, wiredDetects);
        EXPECT_EQ(c.connected, box.IsWiredConnected());
        EXPECT_EQ(c.detected, box.IsWiredDetected());
    }
    EXPECT_EQ(1, box.SetWiredDetected(false));
    EXPECT_FALSE(box.IsWiredDetected());

    // Other notices, short records and missing data change nothing.
    netChanges = 0;
    const Manager::NetworkChange added = Address(C::kAddressAdded, "eth0", "eth0");
    EXPECT_EQ(0, box.NoticeCallback("Other", &added, sizeof added));
    EXPECT_EQ(0, box.NoticeCallback(Manager::Notice::NetworkManager, &added, 100));
    EXPECT_EQ(0, box.NoticeCallback(Manager::Notice::NetworkManager, nullptr, sizeof added));
    EXPECT_EQ(0, box.NoticeCallback(nullptr, &added, sizeof added));
    EXPECT_EQ(0, netChanges);
    EXPECT_FALSE(box.IsWiredConnected());
    // Texts that fill their fields are cut inside them.
    Manager::NetworkChange unterminated = Link("eth0", true);
    std::memset(unterminated.text[0], 'e', sizeof unterminated.text[0]);
    JournalTail journal;
    EXPECT_EQ(0, box.NoticeCallback(Manager::Notice::NetworkManager, &unterminated,
                                    sizeof unterminated));
    EXPECT_EQ(0, journal.Count("eth_cmd.sh"));

    bus->Detach(Manager::Notice::DeviceNetChg, h1);
    bus->Detach(Manager::Notice::WiredNetworkDetect, h2);
}

TEST_F(DeviceBoxTest, WiredScriptFromTheProgramsOwnDirectory) {
    // The product's own program keeps its scripts beside it on the host.
    const std::string dir = Outside() + "/bin";
    LayScript(dir, "own");
    WriteHostFile(Outside() + "/network/eth_cmd.sh",
                  "#!/bin/sh\necho \"own $*\" >> \"$(dirname \"$0\")/calls\"\n", 0755);
    CDeviceBox box(dir + "/peLux");
    const Manager::NetworkChange up = Link("eth0", true);
    box.NoticeCallback(Manager::Notice::NetworkManager, &up, sizeof up);
    std::ifstream calls(Outside() + "/network/calls");
    std::string line;
    std::getline(calls, line);
    EXPECT_EQ("own start eth0", line);
}

TEST_F(DeviceBoxTest, FixedOperations) {
    CDeviceBox box(Outside() + "/x");
    box.SetNetChangeFlag(1);
    EXPECT_EQ(0, box.GetNetChangeFlag());
    EXPECT_EQ(1, box.AutoQrcode());
    EXPECT_EQ(0, box.Unused1());
    EXPECT_EQ(1, box.Unused3());
}

}  // namespace

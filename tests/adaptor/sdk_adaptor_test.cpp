// The adaptor's start and stop against the core's flat interface (recorded
// by the cc_api double) on a fresh board with the real device box: what the
// core is given, the registration paths, the notices taken and given back,
// the loop and privacy threads on the manual clock, the ini restore.
#include "src/adaptor/SDKAdaptor.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/DeviceBox.h"
#include "device/detect/VideoDetect.h"
#include "src/adaptor/LocalNetCheck.h"
#include "src/adaptor/ProductCallbacks.h"
#include "src/base/src/FactoryManager.h"
#include "src/base/src/TestSeam.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/journal.h"
#include "src/common/src/file_stamp.h"
#include "src/manager/DetectManager.h"
#include "bases/bus/NoticeManager.h"
#include "bases/bus/Notices.h"
#include "bases/bus/StreamNoticeManager.h"
#include "src/stream/MediaPacket.h"
#include "tests/support/thread_count.h"
#include "tests/support/recording_core/recording_core.h"
#include "tests/support/eventually.h"
#include "tests/support/test_board.h"

namespace {

using TestSupport::WriteBoardFile;

// What the adaptor did to the device, in order ("led 1", "state 4", ...).
class DeviceRecord {
public:
    void Add(const std::string& act) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_acts.push_back(act);
    }
    std::vector<std::string> Acts() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_acts;
    }
    size_t Count(const std::string& act) {
        auto acts = Acts();
        return static_cast<size_t>(std::count(acts.begin(), acts.end(), act));
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_acts;
};

SDKAdaptor::Links RecordingLinks(DeviceRecord& record, int cardState = 3) {
    SDKAdaptor::Links links;
    links.ledSwitch = [&record](int on) { record.Add("led " + std::to_string(on)); return 1; };
    links.ledState = [&record](int state) { record.Add("state " + std::to_string(state)); return 1; };
    links.qrcodeKey = [&record] { record.Add("qrcode key"); return 1; };
    links.nightMode = [&record](int mode) { record.Add("night " + std::to_string(mode)); };
    links.ptzHome = [&record] { record.Add("ptz home"); };
    links.volume = [] { return 7; };
    links.mac = [] { return std::string("AA:BB:CC:00:00:42"); };
    links.localNetCheck = [&record](bool on) { record.Add(on ? "localnet on" : "localnet off"); };
    links.videoStop = [&record] { record.Add("video stop"); };
    links.cardState = [cardState] { return cardState; };
    links.privacy0 = [&record] { record.Add("privacy 0"); return 1; };
    links.privacy1 = [&record] { record.Add("privacy 1"); return 1; };
    return links;
}


int JournalCount(const std::string& text) {
    int count = 0;
    for (const std::string& line : Board::ReadJournal()) {
        if (line.find(text) != std::string::npos) ++count;
    }
    return count;
}

void FillWordNine(cc_product_callbacks& table) {
    table.cc_product_storage_format_cb = [] { return 0; };
}

// A device box read from the board's configuration as the test wrote it,
// in place of the process's box for the test.
class SdkAdaptorTest : public ::testing::Test {
protected:
    // userconfig.ini with these lines ("[USERINFO]" and "[DEVINFO]" sections).
    void UseBox(const std::string& user, const std::string& dev = "") {
        WriteBoardFile("/etc/conf/userconfig.ini", "[USERINFO]\n" + user + "[DEVINFO]\n" + dev);
        // The old box closes the configuration: it goes before the new one loads.
        m_seam.reset();
        m_box.reset();
        m_box = std::make_unique<Device::CDeviceBox>(Board::Path("/opt/pelux/pelux"));
        m_seam = std::make_unique<Base::TestSeam<Device::CDeviceBox>>(*m_box);
    }

    // The board's mount table as the case found it: the card case mounts
    // one, which the storage tests of the program must not find.
    void SetUp() override { m_mounts = TestSupport::ReadBoardFile("/proc/mounts"); }
    void TearDown() override {
        m_seam.reset();
        m_box.reset();
        WriteBoardFile("/proc/mounts", m_mounts);
    }

    std::string m_mounts;
    TestSupport::CRecordingCore m_core;
    std::unique_ptr<Device::CDeviceBox> m_box;
    std::unique_ptr<Base::TestSeam<Device::CDeviceBox>> m_seam;
};

TEST_F(SdkAdaptorTest, StartGivesTheCoreItsStartOnceAndStopGivesEverythingBack) {
    UseBox("");
    SDKAdaptor::AddTableFiller(&FillWordNine);
    DeviceRecord record;
    {
        SDKAdaptor adaptor(RecordingLinks(record), m_core.Face());
        adaptor.SetModuleId("QN-C21");
        adaptor.SetVersion("2.3.0.1");
        EXPECT_EQ(1, adaptor.Start());

        const std::vector<std::string> order = {
            "cc_api_get_version",        "cc_api_init",          "cc_api_set_log_level",
            "cc_api_set_device_info",    "cc_api_set_device_feature", "cc_api_set_product_define",
            "cc_api_set_callback",       "cc_api_start",         "cc_api_get_device_status"};
        EXPECT_EQ(order, m_core.Calls());

        const TestSupport::CoreStart start = m_core.Start();
        EXPECT_EQ("/etc/conf", start.configPath);
        EXPECT_EQ("/tmp", start.logPath);
        EXPECT_NE(std::string::npos, start.caPath.find("/ca-bundle-add.crt"));
        EXPECT_EQ(0, start.init.record_time);
        EXPECT_EQ(0, start.init.max_buffer_duration);
        EXPECT_EQ(1, start.logLevel);
        EXPECT_STREQ("IPC", start.device.dev_type);
        EXPECT_STREQ("AA:BB:CC:00:00:42", start.device.mac);
        EXPECT_STREQ("QN-C21", start.module.module_id);
        EXPECT_EQ(1, start.device.channel_count);
        EXPECT_EQ('\0', start.device.dev_key[0]);
        ASSERT_GE(start.features.size(), 5u);
        EXPECT_EQ(512, start.features[0]);
        // The adaptor's callbacks, the words the program filled, no user value.
        EXPECT_EQ(nullptr, start.table.user);
        EXPECT_NE(nullptr, start.table.cc_product_storage_format_cb);
        EXPECT_EQ(&cc_product_device_cb, start.table.cc_product_device_cb);
        EXPECT_EQ(&cc_product_video_cb, start.table.cc_product_video_cb);
        EXPECT_EQ(&cc_product_audio_cb, start.table.cc_product_audio_cb);
        EXPECT_EQ(&cc_product_get_feature_default_value_cb, start.table.cc_product_get_feature_default_value_cb);
        EXPECT_EQ(&cc_product_get_feature_capacity_cb, start.table.cc_product_get_feature_capacity_cb);
        EXPECT_EQ(&cc_running_exception_cb1, start.table.cc_running_exception_cb1);
        EXPECT_EQ(&cc_product_network_cb, start.table.cc_product_network_cb);
        EXPECT_EQ(&cc_product_ptz_cb, start.table.cc_product_ptz_cb);

        const std::vector<std::string> notices = {
            "Detect",     "QrcodeReset", "QrcodeSet",  "APModeSet", "APModeUploadLog",
            "WPSModeSet", "PanoPicture", "bodyDetect", "ptzStatus", "getDst",
            "WiredNetworkDetect", "KeyEvent", "OnFactoryRestore"};
        EXPECT_EQ(notices, adaptor.SubscribedNotices());
        EXPECT_TRUE(TestSupport::Eventually([] { return TestSupport::ThreadCount("sdkAdaptor") == 1; }));

        // A second start repeats only the cache drop.
        const int drops = JournalCount("drop_caches");
        EXPECT_EQ(1, adaptor.Start());
        EXPECT_EQ(order.size(), m_core.Calls().size());
        EXPECT_EQ(drops + 1, JournalCount("drop_caches"));

        // Stop, Start, Stop: one subscription per notice, no thread left.
        EXPECT_EQ(1, adaptor.Stop());
        EXPECT_TRUE(adaptor.SubscribedNotices().empty());
        EXPECT_TRUE(TestSupport::ThreadsSettleAt(0, "sdkAdaptor"));
        EXPECT_EQ(1, adaptor.Start());
        EXPECT_EQ(notices, adaptor.SubscribedNotices());
        EXPECT_EQ(1, adaptor.Stop());
        EXPECT_TRUE(adaptor.SubscribedNotices().empty());
        EXPECT_TRUE(TestSupport::ThreadsSettleAt(0, "sdkAdaptor"));
        EXPECT_EQ(1, adaptor.Stop());  // not started: nothing more
        const auto calls = m_core.Calls();
        EXPECT_EQ(2, std::count(calls.begin(), calls.end(), "cc_api_stop"));
        EXPECT_EQ(2u, record.Count("video stop"));
    }
}

TEST_F(SdkAdaptorTest, RegistrationStatusDecidesLedsAndSetup) {
    struct Row {
        const char* name;
        int status;
        std::string user;
        std::vector<std::string> acts;
    };
    const Row rows[] = {
        {"not registered: pan-tilt home", 0, "", {"led 1", "state 4", "night 0", "ptz home"}},
        {"not registered, soft reset", 0, "AutoSoftReset=On\n", {"led 1", "state 4", "night 0", "qrcode key"}},
        {"registered: local network checked", 1, "", {"led 1", "state 8", "localnet on"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_core.Reset();
        UseBox(row.user);
        m_core.SetDeviceStatus(row.status);
        DeviceRecord record;
        SDKAdaptor adaptor(RecordingLinks(record), m_core.Face());
        adaptor.Start();
        EXPECT_EQ(row.acts, record.Acts());
        adaptor.Stop();
    }
}

// The product's local-network link: a registered start runs the watchdog
// when "CheckLocalNet" is on, Stop ends it. The clock stands, so the
// watchdog never makes a pass (and never pings).
TEST_F(SdkAdaptorTest, RegisteredStartRunsTheLocalNetworkCheckWhenSwitchedOn) {
    Board::Clock::ManualScope clock;
    struct StopCheck {
        ~StopCheck() { checkLocalNetStop(); }
    } stopCheck;
    for (const char* user : {"CheckLocalNet=On\n", "CheckLocalNet=Off\n"}) {
        SCOPED_TRACE(user);
        const bool on = std::string(user) == "CheckLocalNet=On\n";
        m_core.Reset();
        UseBox(user);
        m_core.SetDeviceStatus(1);
        DeviceRecord record;
        SDKAdaptor::Links links = RecordingLinks(record);
        links.localNetCheck = SDKAdaptor::RealLinks().localNetCheck;
        SDKAdaptor adaptor(links, m_core.Face());
        adaptor.Start();
        EXPECT_EQ(on, Adaptor::CLocalNetCheck::Instance().Running());
        EXPECT_TRUE(TestSupport::Eventually([on] { return TestSupport::ThreadCount("check_localnet") == (on ? 1 : 0); }));
        adaptor.Stop();
        EXPECT_FALSE(Adaptor::CLocalNetCheck::Instance().Running());
        EXPECT_TRUE(TestSupport::ThreadsSettleAt(0, "check_localnet"));
        EXPECT_EQ(0, Adaptor::CLocalNetCheck::Instance().Passes());
    }
}

// The detection manager in the registry: what the adaptor asks of it.
class RecordingDetect : public Manager::IDetectManager {
public:
    bool Start() override { return true; }
    bool Stop() override { return true; }
    bool Enable(int on) override {
        record.Add("detect " + std::to_string(on));
        return true;
    }
    bool SetCombineInterval(int) override { return true; }
    bool PutDetectEvent(uint64_t, int, int) override { return false; }
    DeviceRecord record;
};

class RecordingDetectFactory : public Manager::IDetectManager::IFactory {
public:
    RecordingDetectFactory() : IFactory(Manager::kDetectManagerKey) {}
    std::shared_ptr<Manager::IDetectManager> GetInstance() override { return detect; }
    std::shared_ptr<RecordingDetect> detect = std::make_shared<RecordingDetect>();
};

// The case's own registry in place of the program's while this lives; the
// program's (another suite's, or none) comes back at its end, so no suite
// is left with a registry that is gone.
class RegistryScope {
public:
    explicit RegistryScope(Base::Detail::CFactoryManager* registry)
        : m_previous(Holder().GetFactoryManager()) {
        Holder().SetFactoryManager(nullptr);
        Holder().SetFactoryManager(registry);
    }
    ~RegistryScope() {
        Holder().SetFactoryManager(nullptr);
        Holder().SetFactoryManager(m_previous);
    }
    RegistryScope(const RegistryScope&) = delete;
    RegistryScope& operator=(const RegistryScope&) = delete;

private:
    static Base::Detail::CFactoryManagerHolder& Holder() { return Base::Detail::CFactoryManagerHolder::Instance(); }
    Base::Detail::CFactoryManager* const m_previous;
};

TEST_F(SdkAdaptorTest, DetectionEnabledWhileStarted) {
    UseBox("");
    Base::Detail::CFactoryManager registry;
    RegistryScope scope(&registry);
    RecordingDetectFactory factory;
    ASSERT_TRUE(factory.Register());
    DeviceRecord record;
    SDKAdaptor adaptor(RecordingLinks(record), m_core.Face());
    adaptor.Start();
    EXPECT_EQ((std::vector<std::string>{"detect 1"}), factory.detect->record.Acts());
    adaptor.Stop();
    adaptor.Stop();  // not started: nothing more
    EXPECT_EQ((std::vector<std::string>{"detect 1", "detect 0"}), factory.detect->record.Acts());
}

TEST_F(SdkAdaptorTest, FailedCoreInitIsNotStarted) {
    UseBox("");
    m_core.ScriptResults("cc_api_init", {-1});
    DeviceRecord record;
    SDKAdaptor adaptor(RecordingLinks(record), m_core.Face());
    EXPECT_EQ(1, adaptor.Start());
    const auto calls = m_core.Calls();
    EXPECT_EQ(0, std::count(calls.begin(), calls.end(), "cc_api_start"));
    adaptor.Stop();
}

// The stream notices keep one listener: frames, whole or in pieces, reach
// the core of the adaptor started last, and none once it stopped.
TEST_F(SdkAdaptorTest, StreamFramesReachTheStartedAdaptorsCoreOnly) {
    UseBox("");
    DeviceRecord record;
    TestSupport::CRecordingCore other;
    SDKAdaptor first(RecordingLinks(record), m_core.Face());
    SDKAdaptor second(RecordingLinks(record), other.Face());
    Manager::IStreamNoticeManager* notices = Manager::IStreamNoticeManager::Instance();
    Stream::StreamInfo header{};
    header.streamId = static_cast<int16_t>(Stream::kStreamMain);
    header.format = Stream::kMediaVideo;
    header.type = 'P';
    header.length = 4;
    const uint8_t bytes[] = {1, 2, 3, 4};
    const uint8_t* const pieces[] = {bytes, bytes + 2};
    const uint32_t lengths[] = {2, 2};
    auto send = [&] {
        notices->NotifyStream(&header, bytes, 4);
        notices->NotifyStreamEx(&header, pieces, lengths, 2);
    };
    struct Row {
        const char* name;
        SDKAdaptor* started;  // null: both stopped
        size_t first, second;  // frames each core holds after the row
    } rows[] = {{"first started", &first, 2, 0}, {"second started", &second, 0, 2}, {"both stopped", nullptr, 0, 0}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        first.Stop();
        second.Stop();
        if (row.started) row.started->Start();
        m_core.Reset();
        other.Reset();
        send();
        EXPECT_EQ(row.first, m_core.Frames().size());
        EXPECT_EQ(row.second, other.Frames().size());
        const auto frames = (row.started == &first ? m_core : other).Frames();
        if (row.started && frames.size() == 2) {
            EXPECT_EQ(std::string("\x01\x02\x03\x04", 4), frames[0].payload);
            EXPECT_EQ((std::vector<uint32_t>{2, 2}), frames[1].pieceLengths);
        }
    }
}

TEST_F(SdkAdaptorTest, DeviceKeyOnlyWhenTheProductAsksForIt) {
    // Without "DevKey" On the key never reaches the core whatever the box holds.
    UseBox("DevKey=Off\n", "SecondStream=1\nThirdStream=1\n");
    DeviceRecord record;
    SDKAdaptor adaptor(RecordingLinks(record), m_core.Face());
    adaptor.Start();
    const TestSupport::CoreStart start = m_core.Start();
    EXPECT_EQ('\0', start.device.dev_key[0]);
    EXPECT_EQ(3, start.device.channel_count);
    adaptor.Stop();
}

TEST_F(SdkAdaptorTest, LoopThreadReportsTheCardOnceAndDropsCaches) {
    WriteBoardFile("/proc/mounts", "proc /proc proc rw 0 0\n/dev/mmcblk0p1 /mnt/sdcard vfat rw 0 0\n");
    UseBox("SDCard=On\n");
    Board::Clock::ManualScope clock;
    DeviceRecord record;
    SDKAdaptor adaptor(RecordingLinks(record, 3), m_core.Face());
    adaptor.Start();
    // Moves the clock until the thread made at least `passes` more passes
    // (it may be between two waits when the clock moves).
    auto pass = [&adaptor](int passes) {
        const int until = adaptor.Passes() + passes;
        ASSERT_TRUE(TestSupport::Eventually([&] {
            if (adaptor.Passes() >= until) return true;
            Board::Clock::Advance(500 * 1000);
            return false;
        }));
    };
    pass(2);
    EXPECT_TRUE(m_core.Events().empty());  // not online yet

    adaptor.m_serverStatus = 3;
    pass(3);
    auto events = m_core.Events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(CC_EVENT_SDCARD_STATUS, events[0].type);
    EXPECT_EQ(3, events[0].card.status);
    EXPECT_EQ(1, events[0].card.record_kind);
    EXPECT_STREQ("/mnt/sdcard", events[0].card.mount_point);

    // Offline while connecting: the connecting LED, and the card is told again.
    adaptor.m_serverStatus = 2;
    adaptor.m_connecting = 1;
    pass(1);
    EXPECT_EQ(1u, record.Count("state 3"));
    adaptor.m_connecting = 0;
    adaptor.m_serverStatus = 3;
    pass(1);
    EXPECT_EQ(2u, m_core.Events().size());

    adaptor.m_stopRegister = 1;
    pass(1);
    const auto calls = m_core.Calls();
    EXPECT_EQ(1, std::count(calls.begin(), calls.end(), "cc_api_stop_register"));
    EXPECT_EQ(0, adaptor.m_stopRegister.load());

    // Every 15th pass drops the page caches once.
    const int drops = JournalCount("drop_caches");
    const int from = adaptor.Passes();
    pass(31);
    adaptor.Stop();
    const int to = adaptor.Passes();
    EXPECT_EQ(drops + to / 15 - from / 15, JournalCount("drop_caches"));
}

TEST_F(SdkAdaptorTest, PrivacyRequestsOnlineOnlyAndThreadJoinedByStop) {
    UseBox("", "SupportPTZ=1\n");
    Board::Clock::ManualScope clock;
    DeviceRecord record;
    SDKAdaptor adaptor(RecordingLinks(record), m_core.Face());
    adaptor.Start();
    EXPECT_TRUE(TestSupport::Eventually([] { return TestSupport::ThreadCount("private_proc") == 1; }));
    adaptor.m_privacyRequest = 1;
    Board::Clock::Advance(100 * 1000);
    EXPECT_EQ(0u, record.Count("privacy 1"));  // offline: nothing applied
    EXPECT_EQ(1, adaptor.m_privacyRequest.load());

    // Online: the pending request is applied once, then the next one.
    adaptor.m_serverStatus = 3;
    // The request is marked taken just before the action runs: wait for both.
    auto applied = [&adaptor, &record](const char* act) {
        return TestSupport::Eventually([&] {
            Board::Clock::Advance(40 * 1000);
            return adaptor.m_privacyRequest.load() == 2 && record.Count(act) == 1;
        });
    };
    ASSERT_TRUE(applied("privacy 1"));
    adaptor.m_privacyRequest = 0;
    ASSERT_TRUE(applied("privacy 0"));
    Board::Clock::Advance(200 * 1000);
    const std::vector<std::string> acts = record.Acts();
    ASSERT_GE(acts.size(), 2u);
    EXPECT_EQ((std::vector<std::string>{"privacy 1", "privacy 0"}),
              std::vector<std::string>(acts.end() - 2, acts.end()));
    EXPECT_EQ(1u, record.Count("privacy 1"));
    EXPECT_EQ(1u, record.Count("privacy 0"));
    adaptor.Stop();
    EXPECT_TRUE(TestSupport::ThreadsSettleAt(0, "private_proc"));
}

TEST_F(SdkAdaptorTest, SimCardInsertIsEventSeventyTwo) {
    UseBox("");
    DeviceRecord record;
    SDKAdaptor adaptor(RecordingLinks(record), m_core.Face());
    EXPECT_EQ(1, adaptor.LedChangeByInsertSim());
    m_core.ScriptResults("cc_api_set_event", {-1});
    EXPECT_EQ(0, adaptor.LedChangeByInsertSim());
    const auto events = m_core.Events();
    ASSERT_EQ(2u, events.size());
    EXPECT_EQ(72, events[0].type);
    EXPECT_EQ(2, events[0].action);
    EXPECT_FALSE(events[0].attribute);
}

TEST_F(SdkAdaptorTest, UnknownProductRestoresCloudIniFromTheAppDir) {
    WriteBoardFile("/opt/conf/customproduct", "UNKNOWN\n");
    UseBox("");
    const std::string app = m_box->GetAppPath();
    // Written after the box: its load writes the product's cloud files.
    WriteBoardFile("/etc/conf/cloud_sdk.ini", "stale\n");
    WriteBoardFile(app + "/cloud_sdk.ini", "from app dir\n");
    WriteBoardFile(app + "/cloud_sdk_1.ini", "app copy\n");
    // An intact stamped file in the config dir is kept.
    WriteBoardFile("/etc/conf/cloud_sdk_1.ini", "key=0000000000000000\nvalue=kept\n");
    ASSERT_EQ(1, file_stamp_write("/etc/conf/cloud_sdk_1.ini"));
    const std::string kept = TestSupport::ReadBoardFile("/etc/conf/cloud_sdk_1.ini");

    DeviceRecord record;
    SDKAdaptor adaptor(RecordingLinks(record), m_core.Face());
    adaptor.Start();
    EXPECT_EQ("from app dir\n", TestSupport::ReadBoardFile("/etc/conf/cloud_sdk.ini"));
    EXPECT_EQ(kept, TestSupport::ReadBoardFile("/etc/conf/cloud_sdk_1.ini"));
    adaptor.Stop();
    std::remove(Board::Path("/opt/conf/customproduct").c_str());
}

TEST_F(SdkAdaptorTest, NoticesReachTheirHandlersOnlyWhileStarted) {
    UseBox("SDCard=On\n");
    // The loop thread stays between passes: only the notices reach the core.
    Board::Clock::ManualScope clock;
    DeviceRecord record;
    Device::CVideoDetect hub{Device::CVideoDetect::Detectors{}};
    SDKAdaptor::Links links = RecordingLinks(record);
    links.detectHub = [&hub]() -> Device::IVideoDetect* { return &hub; };
    SDKAdaptor adaptor(links, m_core.Face());
    Adaptor::CProductCallbacks callbacks(adaptor, Adaptor::ProductServices{});
    Base::TestSeam<Adaptor::CProductCallbacks> seam(callbacks);
    Manager::DetectInfo detection{};
    detection.type = 5;
    const std::string card = R"({"Action":"Remove","Device":"mmcblk0p1"})";
    struct Row {
        const char* name;
        const void* data;
        int size;
        const char* call;  // what reaches the core, nothing for null
        int event;
    } rows[] = {{Manager::Notice::Detect, &detection, Manager::Notice::kDetectInfoSize, "cc_api_set_event", 15},
                {Manager::Notice::WiredNetworkDetect, nullptr, 0, "cc_api_set_event", 72},
                {Manager::Notice::Hotplug, card.data(), static_cast<int>(card.size()), "cc_api_set_event", 70},
                {Manager::Notice::GetDst, &detection, Manager::Notice::kDetectInfoSize, "cc_api_get_dst_info", -1},
                {Manager::Notice::APModeUploadLog, nullptr, 0, nullptr, -1}};
    Manager::INoticeManager* bus = Manager::INoticeManager::Instance();
    for (bool started : {true, false}) {
        if (started) {
            adaptor.Start();
        } else {
            adaptor.Stop();
        }
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (started ? " started" : " stopped"));
            m_core.Reset();
            bus->Notify(row.name, row.data, row.size);
            const auto calls = m_core.Calls();
            const bool reached = started && row.call;
            EXPECT_EQ(reached ? std::vector<std::string>{row.call} : std::vector<std::string>{}, calls);
            const auto events = m_core.Events();
            ASSERT_EQ(reached && row.event >= 0 ? 1u : 0u, events.size());
            if (!events.empty()) { EXPECT_EQ(row.event, events[0].type); }
        }
        // The hub's no-motion status in the core's words.
        m_core.Reset();
        hub.FireStaticStatus(Device::IVideoDetect::SS_STILL, 1);
        hub.FireStaticStatus(Device::IVideoDetect::SS_MOVING, 2);
        const std::vector<int> expected = started ? std::vector<int>{1, 2} : std::vector<int>();
        EXPECT_EQ(expected, m_core.StaticStatuses());
        EXPECT_EQ(started, adaptor.StaticListening());
    }
    // Started again: one listener, not two.
    adaptor.Start();
    m_core.Reset();
    hub.FireStaticStatus(Device::IVideoDetect::SS_MOVING, 1);
    EXPECT_EQ(std::vector<int>{2}, m_core.StaticStatuses());
    adaptor.Stop();
}

}  // namespace

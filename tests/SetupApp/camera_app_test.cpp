// The camera application's run loop and notice handling, with recording
// components in the registry. The run loop serves the fixed local port, so
// this program runs in a network namespace of its own.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/SetupApp/CameraApp.h"
#include "src/manager/DetectManager.h"
#include "src/SetupApp/FactoryService.h"
#include "src/SetupApp/LocalServer.h"
#include "src/base/src/FactoryManager.h"
#include "src/manager/ConfigManager.h"
#include "bases/bus/NoticeManager.h"
#include "tests/SetupApp/fake_cloud_app.h"
#include "tests/SetupApp/test_client.h"
#include "tests/support/private_network.h"
#include "tests/support/registry_in_use.h"

namespace {

// Before main, while the process has one thread: a private network with
// its loopback up, so port 9008 is this program's alone.
const bool g_privateNetwork = TestSupport::EnterPrivateNetwork();

using ShellTest::Events;

class RecordingConfigManager : public Manager::IConfigManager {
public:
    bool Start() override { return Add("config.Start"); }
    bool Stop() override { return Add("config.Stop"); }
    bool Attach(const Observer&, const char*, int* handle) override {
        *handle = 0;
        return true;
    }
    bool Detach(const char*, int) override { return true; }
    bool GetConfig(Json::Value&, const char*) override { return false; }
    bool GetDefaultConfig(Json::Value&, const char*) override { return false; }
    bool SetConfig(const Json::Value&, const char*) override { return false; }
    bool Restore() override { return Add("config.Restore"); }

private:
    bool Add(const char* e) {
        Events::Get().Add(e);
        return true;
    }
};

class RecordingConfigFactory : public Manager::IConfigManager::IFactory {
public:
    RecordingConfigFactory() : IFactory("Manager::IConfigManager") {}
    std::shared_ptr<Manager::IConfigManager> GetInstance() override { return instance; }
    std::shared_ptr<RecordingConfigManager> instance = std::make_shared<RecordingConfigManager>();
};

class RecordingDetectManager : public Manager::IDetectManager {
public:
    bool Start() override {
        Events::Get().Add("detect.Start");
        return true;
    }
    bool Stop() override {
        Events::Get().Add("detect.Stop");
        return true;
    }
    bool Enable(int) override { return true; }
    bool SetCombineInterval(int) override { return true; }
    bool PutDetectEvent(uint64_t, int, int) override { return false; }
};

class RecordingDetectFactory : public Manager::IDetectManager::IFactory {
public:
    RecordingDetectFactory() : IFactory(Manager::kDetectManagerKey) {}
    std::shared_ptr<Manager::IDetectManager> GetInstance() override { return instance; }
    std::shared_ptr<RecordingDetectManager> instance = std::make_shared<RecordingDetectManager>();
};

// The recording components, registered into this program's registry when
// the first case puts it in the holder.
struct RecordingComponents {
    RecordingComponents() {
        config.Register();
        detect.Register();
        app.Register();
    }
    RecordingConfigFactory config;
    RecordingDetectFactory detect;
    ShellTest::FakeCloudAppFactory app;
};

ShellTest::FakeCloudAppFactory* g_app = nullptr;

class CameraAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!g_privateNetwork) GTEST_SKIP() << "no private network namespace";
        // Never destroyed, like the registry they are in.
        static auto* components = new RecordingComponents;
        g_app = &components->app;
        Events::Get().Take();
    }

    // Runs the loop on its own thread until the local port answers.
    void RunLoop() {
        loop = std::thread([this] { app.LoopRun(); });
        ASSERT_TRUE(LocalServer::Instance().WaitListening(10000));
    }
    void EndLoop() {
        app.LoopExit();
        loop.join();
    }

    static void Notify(const char* name, const void* data, int size) {
        Manager::INoticeManager::Instance()->Notify(name, data, size);
    }

    TestSupport::RegistryInUse inUse{TestSupport::LibraryRegistry()};
    Quennaris::CCameraApp app;
    std::thread loop;
};

TEST_F(CameraAppTest, StartsAndStopsTheComponentsInOrder) {
    RunLoop();
    EXPECT_EQ(LocalTest::Header(0, 0x901),
              LocalTest::Exchange(LocalServer::kPort, LocalTest::Frame(0x900, "x")));
    EndLoop();
    const std::vector<std::string> expected = {"config.Start", "detect.Start", "app.Start",
                                               "app.Stop",     "detect.Stop",  "config.Stop"};
    EXPECT_EQ(expected, Events::Get().Take());
    // The local server is down with the loop.
    LocalTest::Client late(LocalServer::kPort);
    EXPECT_FALSE(late.Connected());
}

TEST_F(CameraAppTest, QrcodeResetWithoutDataResetsTheComponentOnce) {
    RunLoop();
    Notify("QrcodeReset", nullptr, 0);
    ASSERT_TRUE(Events::Get().WaitCount("app.Reset", 1));
    // With data (a key press) the component is not reset.
    Notify("QrcodeReset", "SHORT_KEY", 9);
    EndLoop();  // message 1 is queued behind any message 2
    EXPECT_EQ(1, Events::Get().Count("app.Reset"));
    EXPECT_EQ(1, Events::Get().Count("app.QrcodeReset"));
}

TEST_F(CameraAppTest, ResetThroughTheLocalPortReachesTheComponent) {
    RunLoop();
    EXPECT_EQ(LocalTest::Header(0, 0x901),
              LocalTest::Exchange(LocalServer::kPort, LocalTest::Frame(0x900, "RESETQRCODE")));
    ASSERT_TRUE(Events::Get().WaitCount("app.Reset", 1));
    EndLoop();
}

TEST_F(CameraAppTest, NoticesReachTheirHandlers) {
    struct Case {
        const char* name;
        std::string data;
        bool null;
        const char* event;  // null: nothing recorded
    };
    const Case cases[] = {
        {"QrcodeSet", "code text", false, "app.QrcodeSet(code text)"},
        {"QrcodeSet", std::string("", 1), false, nullptr},
        {"QrcodeSet", "", true, nullptr},
        {"ConfigReset", "null\n", false, "config.Restore"},
        {"FactoryReset", "1\n", false, "app.FactoryReset(0)"},
        {"DeviceNetChg", "", true, nullptr},
        {"APModeSet", "ap text", false, nullptr},
        {"QrcodeSetData", "xy", false, nullptr},
    };
    for (const Case& c : cases) {
        Notify(c.name, c.null ? nullptr : c.data.data(), static_cast<int>(c.data.size()));
        std::vector<std::string> seen = Events::Get().Take();
        if (c.event) {
            EXPECT_EQ(std::vector<std::string>{c.event}, seen) << c.name;
        } else {
            EXPECT_TRUE(seen.empty()) << c.name;
        }
    }
    // A text without its terminator is read only within its size.
    const char unterminated[4] = {'a', 'b', 'c', 'd'};
    Notify("QrcodeSet", unterminated, 3);
    EXPECT_EQ(std::vector<std::string>{"app.QrcodeSet(abc)"}, Events::Get().Take());
}

TEST_F(CameraAppTest, ConfigHandsTheRecordOnAndKeepsIdentityForTheFactory) {
    CameraAppConfig config = {"Camera", "2.3.0.12247", "KEYID", "SECRET", "MOD-1"};
    app.Config(config);
    EXPECT_EQ(std::vector<std::string>{"app.Config"}, Events::Get().Take());
    EXPECT_EQ("Camera", g_app->instance->name);
    EXPECT_EQ("2.3.0.12247", g_app->instance->version);
    EXPECT_EQ("MOD-1", g_app->instance->moduleId);
    EXPECT_EQ("2.3.0.12247", FactoryService::Version());
    EXPECT_EQ("KEYIDSECRET", FactoryService::ProductKey());
    EXPECT_EQ("SECRET", FactoryService::Secret());
    EXPECT_EQ(7, app.LedChangeByInsertSim());
    EXPECT_EQ(1, app.Suspend());
    EXPECT_EQ(0, app.FactoryReset(1));
}

TEST_F(CameraAppTest, ExitPostedBeforeTheLoopEndsItRightAfterStart) {
    app.LoopExit();
    app.LoopExit();  // the second stays unread
    app.LoopRun();
    const std::vector<std::string> expected = {"config.Start", "detect.Start", "app.Start",
                                               "app.Stop",     "detect.Stop",  "config.Stop"};
    EXPECT_EQ(expected, Events::Get().Take());
}

}  // namespace

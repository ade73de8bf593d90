// Eight threads change the parameter store at once, each a key of its own
// and one key they share, with reads between: every change is saved whole,
// the files stay valid, and each thread's last value is the one kept, in
// memory and after a fresh start.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "bases/common/json/json_util.h"
#include "bases/common/sdk_log.h"
#include "private/mainprocess/store/ConfigFile.h"
#include "tests/support/core_log_scope.h"
#include "tests/support/test_board.h"

namespace {

constexpr int kThreadCount = 8;
constexpr int kThreadChanges = 20;
constexpr char kThreadDir[] = "/etc/conf/threads";

// An int key of each thread's own.
constexpr int kThreadKeys[kThreadCount] = {
    CONFIG_TURNONTIME, CONFIG_UNMUTETIME, CONFIG_CRUISETIME,     CONFIG_ANTITAMPERTIME,
    CONFIG_WAIT,       CONFIG_INTERVAL,   CONFIG_RELAYSTRATEGY,  CONFIG_STAYTIME,
};

int32_t ThreadValue(int thread, int change) { return thread * 1000 + change; }

TEST(ConfigStoreThreads, ConcurrentChangesKeepEveryLastValue) {
    TestSupport::CCoreLogScope logScope;
    sdk_log_set_level(7);
    const ConfigFileOps& ops = *ConfigFileGetOps();
    ASSERT_EQ(0, ops.Init(kThreadDir));
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreadCount; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 1; n <= kThreadChanges; ++n) {
                const int32_t value = ThreadValue(t, n);
                if (ops.SetParam(kThreadKeys[t], &value, 0) != 0) ++failures;
                const std::string name = "t" + std::to_string(t) + "-" + std::to_string(n);
                if (ops.SetParam(CONFIG_DEVICENAME, name.c_str(), 0) != 0) ++failures;
                int32_t back = -1;
                if (ops.GetParamEx(kThreadKeys[t], &back, 0) != 0 || back != value) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(0, failures.load());

    char shared[kConfigStringMax + 1] = {};
    ASSERT_EQ(0, ops.GetParamEx(CONFIG_DEVICENAME, shared, sizeof shared));
    const std::string last = shared;
    bool isALastName = false;
    for (int t = 0; t < kThreadCount; ++t) {
        isALastName |= last == "t" + std::to_string(t) + "-" + std::to_string(kThreadChanges);
    }
    EXPECT_TRUE(isALastName) << last;

    // What is on disk is what is in memory.
    const std::string main = TestSupport::ReadBoardFile(std::string(kThreadDir) + "/config.cfg");
    EXPECT_EQ(main, TestSupport::ReadBoardFile(std::string(kThreadDir) + "/config.cfg.bak"));
    Json::Value root;
    ASSERT_TRUE(JsonParseText(main, &root));
    EXPECT_EQ(last, root["devicename"].asString());
    ops.Uninit();
    ASSERT_EQ(0, ops.Init(kThreadDir));
    for (int t = 0; t < kThreadCount; ++t) {
        SCOPED_TRACE(t);
        int32_t value = -1;
        ASSERT_EQ(0, ops.GetParamEx(kThreadKeys[t], &value, 0));
        EXPECT_EQ(ThreadValue(t, kThreadChanges), value);
    }
    ops.Uninit();
}

}  // namespace

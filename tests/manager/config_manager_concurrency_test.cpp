// The configuration manager used from several threads while its saver
// writes: the file written at Stop holds every thread's last value.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/cg/board/clock.h"
#include "src/manager/ConfigManager.h"
#include "tests/manager/config_test_util.h"
#include "tests/support/test_board.h"

namespace {

using Manager::CConfigManager;
using namespace ConfigTest;

TEST(ConfigManagerThreads, WritersReadersObserversAndSaverTogether) {
    Board::Clock::ManualScope clock;
    Remove(kMain);
    Remove(kBackup);
    TestSupport::WriteBoardFile(kDefaults, R"({"Volume": 5})");

    CConfigManager m(ConfigTest::kPaths);
    m.Start();
    constexpr int kWriters = 4;
    constexpr int kRounds = 300;
    std::atomic<int> observed{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t) {
        threads.emplace_back([&, t] {
            const std::string item = "Item" + std::to_string(t);
            for (int r = 1; r <= kRounds; ++r) {
                int handle = 0;
                m.Attach([&](const char*, const Json::Value&) { ++observed; }, item.c_str(),
                         &handle);
                Json::Value value;
                value["round"] = r;
                value["writer"] = t;
                m.SetConfig(value, item.c_str());
                Json::Value back;
                m.GetConfig(back, item.c_str());
                m.Detach(item.c_str(), handle);
            }
        });
    }
    // A reader of the defaults and a clock that keeps the saver writing.
    threads.emplace_back([&] {
        while (!done.load()) {
            Json::Value v;
            m.GetConfig(v, "Volume");
            m.GetDefaultConfig(v, "Volume");
            Board::Clock::Advance(10000000);
            std::this_thread::yield();
        }
    });
    for (int t = 0; t < kWriters; ++t) threads[t].join();
    done = true;
    threads.back().join();
    m.Stop();

    EXPECT_GE(observed.load(), kWriters * kRounds);
    Json::Value saved = Parse(kMain);
    for (int t = 0; t < kWriters; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(kRounds, saved["Item" + std::to_string(t)]["round"].asInt());
    }
    EXPECT_EQ(0u, m.GetSaverStats().failed);

    // A fresh manager reads the same back.
    CConfigManager again(ConfigTest::kPaths);
    ASSERT_TRUE(again.Load());
    Json::Value v;
    ASSERT_TRUE(again.GetConfig(v, "Item0"));
    EXPECT_EQ(kRounds, v["round"].asInt());
}

}  // namespace

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bases/common/sdk_log.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_log.h"
#include "src/cg/unix/cg_thread_id.h"
#include "tests/cg/unix/log/log_test_util.h"
#include "tests/support/test_board.h"

namespace {

using LogTest::Lines;
using LogTest::Read;

const int64_t kWall = LogTest::UtcUs(2024, 3, 1, 8, 15, 42, 123456);

// A stand-in as core code writes one.
namespace CoreStandIns {
const int kPendingLine = __LINE__ + 2;
int Pending() {
    PELUX_NOT_BUILT();
    return 0;
}
}  // namespace CoreStandIns

std::string Tid() { return std::to_string(cg_thread_self_id()); }
std::string Stamp() { return "2024-03-01 08:15:42.123456 [" + Tid() + "] "; }

class CoreLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        for (const char* v : {"cc_api_LOGNAME", "cc_api_LOGLEVEL", "cc_api_LOGMAXLINE"}) {
            ::unsetenv(v);
        }
        dir_ = LogTest::FreshDir(std::string("/tmp/") +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override {
        sdk_log_set_file_output(true);
        sdk_log_set_full_callback(nullptr);
        sdk_log_set_scramble(false);
    }

    Board::Clock::ManualScope clock_{1000000000LL, kWall};
    std::string dir_;
};

TEST_F(CoreLogTest, DefaultsWriteCamerasdkLogAndMinimumLevelDropsFirst) {
    sdk_log_init(dir_.c_str(), nullptr);
    char name[1027], dir[1025];
    sdk_log_get_name(name);
    sdk_log_get_dir(dir);
    EXPECT_STREQ("camerasdk.log", name);
    EXPECT_EQ(dir_, dir);
    EXPECT_TRUE(cg_log_enabled(1));
    EXPECT_FALSE(cg_log_enabled(0));

    sdk_log_set_level(2);
    EXPECT_EQ(2, sdk_log_get_level());
    EXPECT_FALSE(cg_log_enabled(1)) << "the back end's minimum follows";
    cg_log_set_level(1);  // so a dropped level-1 line is the core's own doing
    sdk_log_print(1, "src/x/Core", 5, "f", "dropped\n");
    sdk_log_print(8, "src/x/Core", 5, "f", "kept %d\n", 8);
    std::string longFunction(200, 'h');
    sdk_log_print(3, "a/b.c", 1, longFunction.c_str(), "after the cut\n");
    std::vector<std::string> lines = Lines(Read(dir_ + "/camerasdk.log"));
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ(Stamp() + "[Core(5) f]Error: kept 8", lines[0]);
    EXPECT_EQ(Stamp() + ("[b.c(1) " + longFunction).substr(0, 126) + "Info: after the cut",
              lines[1]);
    sdk_log_set_level(0);
}

TEST_F(CoreLogTest, NotBuiltMarkerWritesOneInfoLinePerFunction) {
    sdk_log_init(dir_.c_str(), nullptr);
    sdk_log_set_level(4);
    CoreStandIns::Pending();  // below the core's minimum: the line is still to come
    sdk_log_set_level(0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(0, CoreStandIns::Pending());
    EXPECT_EQ(Stamp() + "[log_sdk_test.cpp(" + std::to_string(CoreStandIns::kPendingLine) +
                  ") Pending]Info: CoreStandIns::Pending: not built yet\n",
              Read(dir_ + "/camerasdk.log"));
}

TEST_F(CoreLogTest, EnvironmentAndArguments) {
    ::setenv("cc_api_LOGNAME", "env.log", 1);
    ::setenv("cc_api_LOGLEVEL", "4", 1);
    ::setenv("cc_api_LOGMAXLINE", "2", 1);
    sdk_log_init(dir_.c_str(), nullptr);
    char name[1027];
    sdk_log_get_name(name);
    EXPECT_STREQ("env.log", name);
    EXPECT_FALSE(cg_log_enabled(3));
    EXPECT_TRUE(cg_log_enabled(4));
    for (int i = 0; i < 3; ++i) sdk_log_print(7, "F", 1, "f", "%d\n", i);
    EXPECT_EQ(Stamp() + "[F(1) f]Warn: 2\n", Read(dir_ + "/env.log")) << "two lines per file";

    sdk_log_init(dir_.c_str(), "arg.log");
    sdk_log_get_name(name);
    EXPECT_STREQ("arg.log", name);
    // Bad numbers fall back to the defaults.
    ::setenv("cc_api_LOGLEVEL", "x3", 1);
    sdk_log_init(dir_.c_str(), "arg.log");
    EXPECT_TRUE(cg_log_enabled(1));
    EXPECT_FALSE(cg_log_enabled(0));
}

TEST_F(CoreLogTest, NamesFitTheCallersBuffer) {
    std::string longName(1026, 'n');  // too long to open, but kept in the record
    sdk_log_init(dir_.c_str(), longName.c_str());
    char name[1025];
    sdk_log_get_name(name);
    EXPECT_EQ(longName.substr(0, 1024), name);
}

int g_coreFullCalls = 0;
void CoreFull() {
    ++g_coreFullCalls;
    SDK_LOG(8, "handler logs too\n");
}

TEST_F(CoreLogTest, FullCallbackRunsBeforeTheFileStartsOver) {
    g_coreFullCalls = 0;
    ::setenv("cc_api_LOGMAXLINE", "3", 1);
    sdk_log_set_full_callback(CoreFull);
    sdk_log_init(dir_.c_str(), nullptr);
    for (int i = 1; i <= 4; ++i) SDK_LOG(3, "%d\n", i);
    EXPECT_EQ(1, g_coreFullCalls);
    std::vector<std::string> lines = Lines(Read(dir_ + "/camerasdk.log"));
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("Info: 4"));
    sdk_log_set_max_lines(0);
    for (int i = 5; i <= 12; ++i) SDK_LOG(3, "%d\n", i);
    EXPECT_EQ(1, g_coreFullCalls) << "line limit 0 never wraps";
}

TEST_F(CoreLogTest, ConsoleOutputAndClocks) {
    sdk_log_init(dir_.c_str(), nullptr);
    sdk_log_set_file_output(false);
    LogTest::StdoutCapture capture;
    sdk_log_print(3, "src/P", 7, "Main", "plain %s\n", "text");
    const int64_t setMs = LogTest::UtcUs(2030, 12, 31, 23, 59, 59, 0) / 1000 + 987;
    Board::Clock::SetWallUs(setMs * 1000);
    sdk_log_print(8, "src/P", 7, "Main", "clock set\n");
    EXPECT_EQ("20240301 08:15:42.123456 [" + Tid() + "] [P(7) Main]plain text\n" +
                  "20301231 23:59:59.987000 [" + Tid() + "] [P(7) Main]clock set\n",
              capture.Text());
    EXPECT_EQ("", Read(dir_ + "/camerasdk.log"));

    EXPECT_EQ(setMs, sdk_get_time_ms()) << "the wall clock as set";
    Board::Clock::SetWallUs(kWall);
    EXPECT_EQ(kWall / 1000, sdk_get_time_ms());
    EXPECT_EQ(1000000, sdk_get_monotonic_ms());
    Board::Clock::Advance(7000);
    EXPECT_EQ(1000007, sdk_get_monotonic_ms());
    const std::pair<const char*, int> zones[] = {{"UTC", 0}, {"CET-1", 3600}, {"EST5", -18000}};
    for (const auto& z : zones) {
        ::setenv("TZ", z.first, 1);
        EXPECT_EQ(z.second, sdk_get_timezone_offset()) << z.first;
    }
    ::setenv("TZ", "UTC", 1);
    ::tzset();
}

TEST_F(CoreLogTest, InitWithoutDirectoryOnlySwitchesFileOutputOff) {
    sdk_log_init(dir_.c_str(), "keep.log");
    sdk_log_init(nullptr, "other.log");
    char name[1027];
    sdk_log_get_name(name);
    EXPECT_STREQ("keep.log", name) << "the record is unchanged";
    LogTest::StdoutCapture capture;
    SDK_LOG(8, "console\n");
    EXPECT_NE(std::string::npos, capture.Text().find("]console\n"));
    EXPECT_EQ("", Read(dir_ + "/keep.log"));
}

TEST_F(CoreLogTest, ScrambleSwitchReachesTheBackEnd) {
    sdk_log_init(dir_.c_str(), nullptr);
    sdk_log_set_scramble(true);
    SDK_LOG(8, "secretless but scrambled\n");
    std::string data = Read(dir_ + "/camerasdk.log");
    ASSERT_EQ("AAAA", data.substr(0, 4));
    int n = std::atoi(data.substr(4, 4).c_str());
    std::string text = data.substr(8);
    ASSERT_EQ(static_cast<size_t>(n), text.size());
    cg_log_unscramble(&text[0], text.size(), n);
    EXPECT_NE(std::string::npos, text.find("Error: secretless but scrambled\n"));
}

}  // namespace

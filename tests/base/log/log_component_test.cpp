#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_log.h"
#include "src/cg/unix/cg_thread_id.h"
#include "tests/cg/unix/log/log_test_util.h"
#include "tests/support/test_board.h"

namespace {

using LogTest::Lines;
using LogTest::Read;

const int64_t kWall = LogTest::UtcUs(2024, 3, 1, 8, 15, 42, 123456);

// Stand-ins as product code writes them.
namespace LogStandIns {
const int kPendingLine = __LINE__ + 2;
int Pending(int) {
    PELUX_NOT_BUILT();
    return 1;
}
const int kStartLine = __LINE__ + 3;
struct CService {
    bool Start() {
        PELUX_NOT_BUILT();
        return true;
    }
};
}  // namespace LogStandIns

std::string Tid() { return std::to_string(cg_thread_self_id()); }
std::string Stamp() { return "2024-03-01 08:15:42.123456 [" + Tid() + "] "; }

class ComponentLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        for (const char* v :
             {"CAMERA_LOGPATH", "CAMERA_LOGNAME", "CAMERA_LOGLEVEL", "CAMERA_LOGMAXLINE"}) {
            ::unsetenv(v);
        }
        Base::LogSetFileOutput(true);
        dir_ = LogTest::FreshDir(std::string("/tmp/") +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override { Base::LogSetFileOutput(true); }
    std::string File() { return Read(dir_ + "/c.log"); }

    Board::Clock::ManualScope clock_{1000000000LL, kWall};
    std::string dir_;
};

TEST_F(ComponentLogTest, LineFormatAndPrefix) {
    Base::LogInit(dir_.c_str(), "c.log");
    Base::LogPrint(2, "src/base/src/Component", 12, "Run", "msg %s\n", "here");
    Base::LogPrint(2, "Plain", 3, "f", "whole path\n");
    std::string longFunction(200, 'g');
    Base::LogPrint(2, "a/b.cpp", 1, longFunction.c_str(), "still follows\n");
    int line = __LINE__ + 1;
    BASE_LOG(8, "from the macro\n");

    std::vector<std::string> lines = Lines(File());
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ(Stamp() + "[Component(12) Run]Trace: msg here", lines[0]);
    EXPECT_EQ(Stamp() + "[Plain(3) f]Trace: whole path", lines[1]);
    std::string cut = ("[b.cpp(1) " + longFunction).substr(0, 126);
    EXPECT_EQ(Stamp() + cut + "Trace: still follows", lines[2]);
    EXPECT_EQ(Stamp() + "[log_component_test.cpp(" + std::to_string(line) +
                  ") TestBody]Error: " + "from the macro",
              lines[3]);
}

TEST_F(ComponentLogTest, LevelsMapOntoBackEndWords) {
    Base::LogInit(dir_.c_str(), "c.log");
    Base::LogSetLevel(0);
    const std::pair<int, const char*> table[] = {
        {0, "Trace: "}, {1, "Debug: "},    {2, "Trace: "},  {3, "Info: "},
        {4, "Trace: "}, {5, "Trace: "},    {6, "Trace: "},  {7, "Warn: "},
        {8, "Error: "}, {9, "Critical: "}, {12, "Trace: "}, {-1, "Trace: "}};
    std::string expected;
    for (const auto& row : table) {
        Base::LogPrint(row.first, "F", 1, "f", "%d\n", row.first);
        expected += Stamp() + "[F(1) f]" + row.second + std::to_string(row.first) + "\n";
    }
    EXPECT_EQ(expected, File());
}

TEST_F(ComponentLogTest, EnvironmentLevelFiltersAndSetLevelTakesOnlyZeroToSeven) {
    ::setenv("CAMERA_LOGLEVEL", "3", 1);
    Base::LogInit(dir_.c_str(), "c.log");
    EXPECT_EQ(3, Base::LogGetLevel());
    for (int level : {2, 3, 7, 8, 9}) Base::LogPrint(level, "F", 1, "f", "%d\n", level);
    std::string expected = Stamp() + "[F(1) f]Info: 3\n" + Stamp() + "[F(1) f]Warn: 7\n" + Stamp() +
                           "[F(1) f]Error: 8\n" + Stamp() + "[F(1) f]Critical: 9\n";
    EXPECT_EQ(expected, File());

    for (int ignored : {9, 8, -1}) {
        Base::LogSetLevel(ignored);
        EXPECT_EQ(3, Base::LogGetLevel());
        EXPECT_FALSE(cg_log_enabled(2));
        EXPECT_TRUE(cg_log_enabled(3));
    }
    Base::LogSetLevel(6);
    EXPECT_EQ(6, Base::LogGetLevel());
    EXPECT_FALSE(cg_log_enabled(5));
}

TEST_F(ComponentLogTest, NotBuiltMarkerWritesOneInfoLinePerFunction) {
    Base::LogInit(dir_.c_str(), "c.log");
    Base::LogSetLevel(4);
    LogStandIns::Pending(1);  // dropped by the level: the line is still to come
    EXPECT_EQ("", File());
    Base::LogSetLevel(0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(1, LogStandIns::Pending(i));
        EXPECT_TRUE(LogStandIns::CService().Start());
    }
    const std::string file = "[log_component_test.cpp(";
    EXPECT_EQ(Stamp() + file + std::to_string(LogStandIns::kPendingLine) +
                  ") Pending]Info: LogStandIns::Pending: not built yet\n" + Stamp() + file +
                  std::to_string(LogStandIns::kStartLine) +
                  ") Start]Info: LogStandIns::CService::Start: not built yet\n",
              File());
}

TEST_F(ComponentLogTest, ArgumentsOverrideTheEnvironment) {
    std::string envDir = LogTest::FreshDir(dir_ + "/env");
    ::setenv("CAMERA_LOGPATH", envDir.c_str(), 1);
    ::setenv("CAMERA_LOGNAME", "env.log", 1);
    ::setenv("CAMERA_LOGMAXLINE", "2", 1);
    Base::LogInit(nullptr, nullptr);
    char dir[1025];
    Base::LogGetDir(dir);
    EXPECT_EQ(envDir, dir);
    for (int i = 1; i <= 3; ++i) BASE_LOG(3, "%d\n", i);
    EXPECT_EQ(1u, Lines(Read(envDir + "/env.log")).size()) << "two lines per file";

    Base::LogInit(dir_.c_str(), "c.log");
    Base::LogGetDir(dir);
    EXPECT_EQ(dir_, dir);
    BASE_LOG(3, "x\n");
    EXPECT_EQ(1u, Lines(File()).size());
}

size_t OpenDescriptors() {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

TEST_F(ComponentLogTest, RepeatedInitKeepsOneFileOpen) {
    Base::LogInit(dir_.c_str(), "c.log");
    size_t before = OpenDescriptors();
    for (int i = 0; i < 20; ++i) Base::LogInit(dir_.c_str(), i % 2 ? "c.log" : "d.log");
    EXPECT_EQ(before, OpenDescriptors());
    BASE_LOG(8, "last\n");
    EXPECT_EQ(1u, Lines(File()).size());
    EXPECT_EQ("", Read(dir_ + "/d.log"));
}

TEST_F(ComponentLogTest, ConsolePathPrintsColourDateThreadAndPrefixUnfiltered) {
    Base::LogInit(dir_.c_str(), "c.log");
    Base::LogSetLevel(7);
    Base::LogSetFileOutput(false);
    LogTest::StdoutCapture capture;
    Base::LogPrint(0, "src/P", 7, "Main", "zero\n");
    Base::LogPrint(8, "src/P", 7, "Main", "red %d\n", 8);
    Base::LogPrint(10, "src/P", 7, "Main", "never\n");
    Base::LogPrint(-1, "src/P", 7, "Main", "never\n");
    Board::Clock::Advance(300000);  // same second: only the microseconds change
    Base::LogPrint(3, "src/P", 7, "Main", "later\n");
    Board::Clock::Advance(1000000);
    Base::LogPrint(9, "src/P", 7, "Main", "next second\n");
    std::string tid = Tid();
    std::string expected = "\033[0m20240301 08:15:42.123456 [" + tid +
                           "] [P(7) Main]zero\n\033[0m"
                           "\033[31m20240301 08:15:42.123456 [" +
                           tid +
                           "] [P(7) Main]red 8\n\033[0m"
                           "\033[32m20240301 08:15:42.423456 [" +
                           tid +
                           "] [P(7) Main]later\n\033[0m"
                           "\033[35m20240301 08:15:43.423456 [" +
                           tid + "] [P(7) Main]next second\n\033[0m";
    EXPECT_EQ(expected, capture.Text());
    EXPECT_EQ("", File()) << "nothing reaches the file while its output is off";
}

TEST_F(ComponentLogTest, ClocksAndTimezone) {
    EXPECT_EQ(1000000, Base::GetMonotonicMs());
    EXPECT_EQ(kWall / 1000, Base::GetTimeMs());
    Board::Clock::Advance(2500);
    EXPECT_EQ(1000002, Base::GetMonotonicMs());
    EXPECT_EQ(kWall / 1000 + 2, Base::GetTimeMs());
    const std::pair<const char*, int> zones[] = {{"UTC", 0}, {"CET-1", 3600}, {"EST5", -18000}};
    for (const auto& z : zones) {
        ::setenv("TZ", z.first, 1);
        EXPECT_EQ(z.second, Base::GetTimezoneOffset()) << z.first;
    }
    ::setenv("TZ", "UTC", 1);
    ::tzset();
}

}  // namespace

// Both front ends used from many threads at once: every line whole and
// none lost, on the file and on the console path.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "bases/common/sdk_log.h"
#include "src/base/src/Log.h"
#include "tests/cg/unix/log/log_test_util.h"
#include "tests/support/test_board.h"

namespace {

constexpr int kThreadsEach = 4;
constexpr int kLines = 1500;

void RunWriters(bool core) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 2 * kThreadsEach; ++t) {
        threads.emplace_back([t, core] {
            for (int i = 0; i < kLines; ++i) {
                if (core && t % 2) {
                    SDK_LOG(3, "core %d %d tail\n", t, i);
                } else {
                    BASE_LOG(3, "component %d %d tail\n", t, i);
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
}

TEST(LogConcurrency, FrontEndsShareTheFileWithWholeLines) {
    std::string dir = LogTest::FreshDir("/tmp/concurrent");
    ::setenv("cc_api_LOGMAXLINE", "1000000", 1);
    sdk_log_init(dir.c_str(), nullptr);
    RunWriters(true);
    std::vector<std::string> lines = LogTest::Lines(LogTest::Read(dir + "/camerasdk.log"));
    EXPECT_EQ(static_cast<size_t>(2 * kThreadsEach * kLines), lines.size());
    const std::string stamp = "####-##-## ##:##:##.###### [+] [log_concurrency_test.cpp(+) ";
    for (const std::string& l : lines) {
        ASSERT_TRUE(LogTest::Shape(l, stamp + "operator()]Info: core # + tail") ||
                    LogTest::Shape(l, stamp + "operator()]Info: component # + tail"))
            << l;
    }
}

TEST(LogConcurrency, ConsolePathKeepsLinesWhole) {
    Base::LogSetFileOutput(false);
    std::string text;
    {
        LogTest::StdoutCapture capture;
        RunWriters(false);
        text = capture.Text();
    }
    Base::LogSetFileOutput(true);
    const std::string whole =
        "\033[32m######## ##:##:##.###### [+] "
        "[log_concurrency_test.cpp(+) operator()]component # + tail";
    std::vector<std::string> lines = LogTest::Lines(text);
    ASSERT_EQ(static_cast<size_t>(2 * kThreadsEach * kLines + 1), lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string l = lines[i];
        if (i > 0) {
            ASSERT_EQ(0u, l.find("\033[0m")) << l;
            l = l.substr(4);
        }
        if (i + 1 == lines.size()) {
            EXPECT_EQ("", l);
            break;
        }
        ASSERT_TRUE(LogTest::Shape(l, whole)) << l;
    }
}

}  // namespace

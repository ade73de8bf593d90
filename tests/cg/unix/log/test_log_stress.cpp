// Many threads writing through one numbered log: every line whole, every
// wrap counted exactly once, never more files than the maximum.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bases/common/sanitizer_build.h"
#include "src/cg/unix/cg_log.h"
#include "tests/cg/unix/log/log_test_util.h"
#include "tests/support/test_board.h"

namespace {

#if defined(PELUX_THREAD_SANITIZER)
constexpr int kLinesPerThread = 2000;  // ThreadSanitizer runs far slower
#else
constexpr int kLinesPerThread = 20000;
#endif
constexpr int kThreads = 8;
constexpr int kMaxFiles = 3;
constexpr int kLinesPerFile = 100;

std::string g_numberedHost;
std::atomic<int> g_wraps{0};
std::atomic<int> g_mostFiles{0};

int CountLogFiles() {
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(g_numberedHost)) {
        if (e.path().extension() == ".log") ++n;
    }
    return n;
}

void OnFull() {
    g_wraps.fetch_add(1);
    int n = CountLogFiles();
    if (n > g_mostFiles.load()) g_mostFiles.store(n);
}

TEST(CgLogStress, ConcurrentWritersInNumberedMode) {
    g_wraps = 0;  // a repeat counts its own wraps
    g_mostFiles = 0;
    std::string dir = LogTest::FreshDir("/tmp/stress");
    g_numberedHost = TestSupport::BoardFile(dir + "/logs");
    static cg_log_config record;
    cg_log_set_max_files(kMaxFiles);
    cg_log_set_full_callback(OnFull);
    cg_log_configure(&record, dir.c_str(), "logs", 1, kLinesPerFile * kMaxFiles);
    ASSERT_EQ(0, cg_log_open(&record));

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            char prefix[32];
            std::snprintf(prefix, sizeof(prefix), "[worker(%d) run]", t);
            for (int i = 0; i < kLinesPerThread; ++i) {
                if (cg_log_enabled(CG_LOG_LEVEL_INFO)) {
                    cg_log_info(prefix, "thread %d line %d %s\n", t, i,
                                "padding-padding-padding-padding-padding-padding");
                }
            }
        });
    }
    for (std::thread& th : threads) th.join();
    int files = CountLogFiles();
    cg_log_close(&record);
    cg_log_set_full_callback(nullptr);
    cg_log_set_max_files(1);

    const int total = kThreads * kLinesPerThread;
    EXPECT_EQ(total / kLinesPerFile, g_wraps.load()) << "a wrap missed or doubled";
    EXPECT_LE(g_mostFiles.load(), kMaxFiles);
    EXPECT_EQ(kMaxFiles, files);

    const std::string line =
        "####-##-## ##:##:##.###### [+] [worker(#) run]Info: "
        "thread # line + padding-padding-padding-padding-padding-padding";
    size_t kept = 0;
    for (const auto& e : std::filesystem::directory_iterator(g_numberedHost)) {
        std::string text = LogTest::Read(dir + "/logs/" + e.path().filename().string());
        EXPECT_TRUE(text.empty() || text.back() == '\n');
        for (const std::string& l : LogTest::Lines(text)) {
            ASSERT_TRUE(LogTest::Shape(l, line)) << l;
            ++kept;
        }
    }
    // The two files before the current one are full; the current one is
    // fresh, because the total is a multiple of the limit.
    EXPECT_EQ(static_cast<size_t>((kMaxFiles - 1) * kLinesPerFile), kept);
}

}  // namespace

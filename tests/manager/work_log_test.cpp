// The work log over files of a fresh board: items written, handed out in
// batches, confirmed or abandoned on the manual clock, cut at 32 KiB and
// reset when the files a restart finds are damaged.
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/cg/board/clock.h"
#include "src/manager/WorkLogManager.h"
#include "tests/support/test_board.h"

namespace {

using Manager::Internal::WorkLogManager;
using TestSupport::ReadBoardFile;
using TestSupport::WriteBoardFile;

constexpr char kDir[] = "/etc/conf/worklog";
constexpr char kWork[] = "/etc/conf/worklog/work.log";
constexpr char kIdx[] = "/etc/conf/worklog/idx.log";
constexpr char kHeader[] = "WorkLog_1.2\n";

class WorkLogTest : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::remove_all(TestSupport::BoardFile(kDir)); }
    bool Exists(const char* path) { return std::filesystem::exists(TestSupport::BoardFile(path)); }
    void MakeDir() { std::filesystem::create_directories(TestSupport::BoardFile(kDir)); }
    std::string Get(WorkLogManager& log, uint64_t* id) {
        std::vector<char> buffer(1024, 'x');
        const int n = log.GetWorkLog(buffer.data(), static_cast<int>(buffer.size()), id);
        return std::string(buffer.data(), static_cast<size_t>(n));
    }

    Board::Clock::ManualScope clock;
};

TEST_F(WorkLogTest, WithoutADirectoryWritesAreRefusedAndNothingIsMade) {
    EXPECT_EQ(nullptr, Manager::IWorkLogManager::Instance(2));
    EXPECT_EQ(nullptr, Manager::IWorkLogManager::Instance(-1));
    ASSERT_NE(nullptr, Manager::IWorkLogManager::Instance(1));
    WorkLogManager log(0);
    EXPECT_FALSE(log.WriteWorkLog(11, "dsts", "launch", "exp,cnt_%d", 3));
    uint64_t id = 0;
    EXPECT_EQ("", Get(log, &id));
    EXPECT_FALSE(log.SetWorkLogPath(""));
    EXPECT_FALSE(log.SetWorkLogPath(nullptr));
    EXPECT_FALSE(Exists(kWork));
}

TEST_F(WorkLogTest, ItemsAreLinesOfModuleLevelActionTimeAndText) {
    MakeDir();
    WorkLogManager log(1);
    ASSERT_TRUE(log.SetWorkLogPath(kDir));
    EXPECT_EQ(kHeader, ReadBoardFile(kWork));
    EXPECT_EQ("0 0 0\n", ReadBoardFile(kIdx));
    EXPECT_TRUE(log.SetWorkLogPath("/elsewhere"));  // set once
    EXPECT_TRUE(log.WriteWorkLog(11, "dsts", "launch", "exp,cnt_%d", 3));
    // A "%" of module or action is data, not a conversion.
    EXPECT_TRUE(log.WriteWorkLog(7, "d%sd", "m%n", "done\n"));
    EXPECT_FALSE(log.WriteWorkLog(7, "", "mode", "x"));
    EXPECT_FALSE(log.WriteWorkLog(7, "dadd", nullptr, "x"));
    const std::string work = ReadBoardFile(kWork);
    const std::regex shape(
        "WorkLog_1\\.2\n"
        "dsts,11\\|launch,\\d{4}-\\d\\d-\\d\\d_\\d\\d:\\d\\d:\\d\\d\\|exp,cnt_3\n"
        "d%sd,7\\|m%n,\\d{4}-\\d\\d-\\d\\d_\\d\\d:\\d\\d:\\d\\d\\|done\n");
    EXPECT_TRUE(std::regex_match(work, shape)) << work;
}

TEST_F(WorkLogTest, UploadsAreConfirmedOrHandedOutAgainAfterThirtySeconds) {
    MakeDir();
    WorkLogManager log(0);
    ASSERT_TRUE(log.SetWorkLogPath(kDir));
    ASSERT_TRUE(log.WriteWorkLog(11, "dsts", "net", "a"));
    ASSERT_TRUE(log.WriteWorkLog(11, "dsts", "net", "b"));
    uint64_t id = 0;
    const std::string first = Get(log, &id);
    EXPECT_TRUE(std::regex_match(first, std::regex("dsts,11\\|net,[^|]*\\|a;dsts,11\\|net,[^|]*\\|b;")))
        << first;
    EXPECT_NE(0u, id);
    uint64_t again = 0;
    EXPECT_EQ("", Get(log, &again));  // still running
    EXPECT_FALSE(log.WorkLogSended(id, false));
    EXPECT_FALSE(log.WorkLogSended(id + 1, true));  // stale id
    EXPECT_EQ("0 0 0\n", ReadBoardFile(kIdx));

    Board::Clock::Advance(30001LL * 1000);
    EXPECT_EQ(first, Get(log, &again));
    EXPECT_NE(id, again);
    EXPECT_FALSE(log.WorkLogSended(id, true));
    EXPECT_TRUE(log.WorkLogSended(again, true));
    const std::string read = std::to_string(first.size()) + " 0 0\n";
    EXPECT_EQ(read, ReadBoardFile(kIdx));
    EXPECT_EQ("", Get(log, &again));

    ASSERT_TRUE(log.WriteWorkLog(10, "upgd", "pre", "c"));
    const std::string next = Get(log, &again);
    EXPECT_TRUE(std::regex_match(next, std::regex("upgd,10\\|pre,[^|]*\\|c;"))) << next;

    // A restart finds the read position in the files.
    WorkLogManager restarted(0);
    ASSERT_TRUE(restarted.SetWorkLogPath(kDir));
    EXPECT_EQ(next, Get(restarted, &again));
    char small[255];
    EXPECT_EQ(0, restarted.GetWorkLog(small, sizeof small, &again));
}

TEST_F(WorkLogTest, ALogAbove32KiBIsCutToTheLinesOfItsLast4KiB) {
    MakeDir();
    std::string items;
    for (int i = 0; items.size() < 40000; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "dsts,11|net,2026-01-01_00:00:00|item %05d\n", i);
        items += line;
    }
    WriteBoardFile(kWork, kHeader + items);
    // Read up to 20 lines before the end (lines are all of one length).
    const int read = static_cast<int>(items.size() - 20 * items.find('\n') - 20);
    const std::string idx = std::to_string(read) + " 100 0\n";
    WriteBoardFile(kIdx, idx);
    WorkLogManager log(0);
    ASSERT_TRUE(log.SetWorkLogPath(kDir));
    EXPECT_EQ(idx, ReadBoardFile(kIdx));
    ASSERT_TRUE(log.WriteWorkLog(11, "dsts", "net", "last"));

    const std::string tail = items.substr(items.size() - 4096);
    const std::string kept = tail.substr(tail.find('\n') + 1);
    const std::string work = ReadBoardFile(kWork);
    ASSERT_EQ(kHeader + kept, work.substr(0, 12 + kept.size()));
    const int removed = static_cast<int>(items.size() - kept.size());
    EXPECT_EQ(std::to_string(read - removed) + " 0 0\n", ReadBoardFile(kIdx));
    // The read position still points at the same item.
    uint64_t id = 0;
    const std::string got = Get(log, &id);
    EXPECT_EQ(items.substr(static_cast<size_t>(read), 40), got.substr(0, 40));
}

TEST_F(WorkLogTest, DamagedFilesAreResetWhenThePathIsSet) {
    const std::string item = "dsts,11|net,2026-01-01_00:00:00|x\n";
    struct Case {
        const char* name;
        const char* work;  // null: no file
        const char* idx;
        bool kept;
    };
    const std::string good = kHeader + item;
    const Case cases[] = {
        {"valid pair", good.c_str(), "0 0 0\n", true},
        {"read to the end", good.c_str(), "34 34 0\n", true},
        {"no work file", nullptr, "0 0 0\n", false},
        {"other version", "WorkLog_2.0\nx\n", "0 0 0\n", false},
        {"short", "WorkLog_1.2", "0 0 0\n", false},
        {"no index", good.c_str(), nullptr, false},
        {"two values", good.c_str(), "0 0\n", false},
        {"negative", good.c_str(), "-1 0 0\n", false},
        {"beyond the items", good.c_str(), "35 0 0\n", false},
        {"text", good.c_str(), "a b c\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(TestSupport::BoardFile(kDir));
        MakeDir();
        if (c.work) WriteBoardFile(kWork, c.work);
        if (c.idx) WriteBoardFile(kIdx, c.idx);
        WorkLogManager log(0);
        ASSERT_TRUE(log.SetWorkLogPath(kDir));
        EXPECT_EQ(c.kept ? std::string(c.work) : kHeader, ReadBoardFile(kWork));
        EXPECT_EQ(c.kept ? std::string(c.idx) : "0 0 0\n", ReadBoardFile(kIdx));
    }
}

}  // namespace

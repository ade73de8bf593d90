// The work logs: file mode with its work and index files (set-up over
// damaged files, truncation, fetch and commit), memory mode, request ids.
#include "cloudstream/devicelog/WorkLogManager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "src/cg/board/clock.h"
#include "tests/support/test_board.h"

namespace {

using BrookStream::BrookStreamInternal::RequestIdSource;
using BrookStream::BrookStreamInternal::WorkLogManager;

const char kDir[] = "/var/worklog";
const char kHeader[] = "WorkLog_2.0\n";

class WorkLogTest : public ::testing::Test {
   protected:
    void SetUp() override {
        ::mkdir(TestSupport::BoardFile("/var").c_str(), 0755);
        ::mkdir(TestSupport::BoardFile(kDir).c_str(), 0755);
        std::remove(TestSupport::BoardFile("/var/worklog/work.log").c_str());
        std::remove(TestSupport::BoardFile("/var/worklog/idx.log").c_str());
    }
    std::string Work() { return TestSupport::ReadBoardFile("/var/worklog/work.log"); }
    std::string Index() { return TestSupport::ReadBoardFile("/var/worklog/idx.log"); }
    std::string Fetch(WorkLogManager& log, int64_t* id, int size = 65536) {
        std::vector<char> buffer(static_cast<size_t>(size));
        int n = log.GetWorkLog(buffer.data(), size, id);
        return std::string(buffer.data(), static_cast<size_t>(n > 0 ? n : 0));
    }

    Board::Clock::ManualScope clock_;
    RequestIdSource ids_;
};

TEST_F(WorkLogTest, DamagedFilesAreReplacedByAFreshPair) {
    const std::string good = std::string(kHeader) + "abcd";  // 16 bytes, 4 of data
    struct Row {
        const char* name;
        std::string work;  // "" : no work file
        std::string index;  // "" : no index file
        bool kept;
    } rows[] = {
        {"both good", good, "4 0 4\n", true},
        {"no work file", "", "0 0 0\n", false},
        {"other version", "WorkLog_1.0\nabcd", "0 0 0\n", false},
        {"empty work file", "\n", "0 0 0\n", false},
        {"no index file", good, "", false},
        {"two numbers", good, "1 2\n", false},
        {"send past the data", good, "5 0 0\n", false},
        {"negative", good, "0 -1 0\n", false},
        {"not numbers", good, "x y z\n", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        if (!row.work.empty()) TestSupport::WriteBoardFile("/var/worklog/work.log", row.work);
        if (!row.index.empty()) TestSupport::WriteBoardFile("/var/worklog/idx.log", row.index);
        WorkLogManager log(ids_);
        ASSERT_EQ(log.SetWorkLogPath(kDir, 0, "DEV1", nullptr), 1);
        EXPECT_EQ(Work(), row.kept ? good : kHeader);
        EXPECT_EQ(Index(), row.kept ? row.index : "0 0 0\n");
        EXPECT_EQ(log.SetWorkLogPath(nullptr, 0, "OTHER", nullptr), 1);  // set up once
    }
}

TEST_F(WorkLogTest, LinesCarryTheirPrefixAndRequestIds) {
    WorkLogManager log(ids_);
    ASSERT_EQ(log.WriteWorkLog(12, "srel", "on", "x"), 0);  // not set up yet
    ASSERT_EQ(log.SetWorkLogPath(kDir, 0, "abcdS_DEV1", nullptr), 1);
    EXPECT_EQ(log.WriteWorkLog(12, "", "on", "x"), 0);
    EXPECT_EQ(log.WriteWorkLog(12, "srel", "", "x"), 0);

    char action[256];
    log.MakeActionId(nullptr, "cfig", action, sizeof action);
    const std::string id = std::string(action).substr(5);
    const std::string ms = std::to_string(Board::Clock::WallMs());
    EXPECT_EQ(std::string(action), "cfig:DEV1" + std::string(13 - ms.size(), '0') + ms + "0001");
    ASSERT_EQ(log.WriteWorkLog(12, action, "set", "k,%d", 5), 1);
    ASSERT_EQ(log.WriteWorkLog(7, "srel:REQ9", "off", "reason,%d", 3), 1);
    const std::string work = Work();
    std::string time = work.substr(work.find('|', work.find('|') + 1) - 19, 19);
    EXPECT_EQ(work, std::string(kHeader) + id + "," + ms + "@cfig,12|set," + time + "|k,5\n" +
                        "REQ9," + ms + "@srel,7|off," + time + "|reason,3\n");

    // Lines are cut to 254 characters.
    ASSERT_EQ(log.WriteWorkLog(12, "srel:R", "long", "%s", std::string(400, 'z').c_str()), 1);
    std::string last = Work().substr(Work().rfind('\n', Work().size() - 2) + 1);
    EXPECT_EQ(last.size(), 255u);

    char prepared[256];
    EXPECT_EQ(log.PrepareWorkLog(prepared, 255, 12, "srel", "on", "x"), -5988);
    EXPECT_EQ(log.PrepareWorkLog(prepared, 256, 12, "srel:R", "on", "x\n"), 0);
    EXPECT_EQ(std::string(prepared), "R," + ms + "@srel,12|on," + time + "|x");
}

TEST_F(WorkLogTest, TheCounterWrapsAfter9999) {
    ids_.SetDeviceId("D");
    for (int i = 1; i <= 9999; ++i) ASSERT_EQ(ids_.NextCounter(), i);
    char id[64];
    ids_.Generate(id, sizeof id);  // the 10000th
    EXPECT_EQ(std::string(id).substr(std::string(id).size() - 4), "0001");
}

TEST_F(WorkLogTest, FetchAndCommit) {
    WorkLogManager log(ids_);
    ASSERT_EQ(log.SetWorkLogPath(kDir, 0, "DEV1", nullptr), 1);
    log.WriteWorkLog(12, "srel:A", "on", "one");
    log.WriteWorkLog(12, "srel:B", "on", "two");
    int64_t id = 0;
    const std::string first = Fetch(log, &id);
    ASSERT_GT(id, 0);
    EXPECT_EQ(std::count(first.begin(), first.end(), ';'), 2);

    // Not committed: nothing within 30 s, the same lines after.
    Board::Clock::Advance(1000000);
    int64_t again = 0;
    EXPECT_EQ(Fetch(log, &again), "");
    Board::Clock::Advance(30000000);
    EXPECT_EQ(Fetch(log, &again), first);
    EXPECT_EQ(log.CommitWorkLog(0, id, true), 0);  // a stale read id
    EXPECT_EQ(log.CommitWorkLog(0, again, false), 1);
    Board::Clock::Advance(1000);
    EXPECT_EQ(Fetch(log, &id), first);
    EXPECT_EQ(log.CommitWorkLog(0, id, true), 1);
    const int dataLength = static_cast<int>(Work().size()) - 12;
    EXPECT_EQ(Index(), std::to_string(dataLength) + " 0 0\n");
    Board::Clock::Advance(1000);
    EXPECT_EQ(Fetch(log, &id), "");

    // A new line only; a restart keeps the position.
    log.WriteWorkLog(12, "srel:C", "on", "three");
    WorkLogManager restarted(ids_);
    ASSERT_EQ(restarted.SetWorkLogPath(kDir, 0, "DEV1", nullptr), 1);
    Board::Clock::Advance(1000);
    const std::string third = Fetch(restarted, &id);
    EXPECT_NE(third.find("|three;"), std::string::npos);
    EXPECT_EQ(std::count(third.begin(), third.end(), ';'), 1);
}

TEST_F(WorkLogTest, ALineWithAZeroByteIsSkippedAndItsBytesCounted) {
    const std::string work = std::string(kHeader) + "first\n" + std::string("da\0mage\n", 8) +
                             std::string("\0\n", 2) + "last\n";
    TestSupport::WriteBoardFile("/var/worklog/work.log", work);
    TestSupport::WriteBoardFile("/var/worklog/idx.log", "0 0 0\n");
    WorkLogManager log(ids_);
    ASSERT_EQ(log.SetWorkLogPath(kDir, 0, "DEV1", nullptr), 1);
    int64_t id = 0;
    EXPECT_EQ(Fetch(log, &id), "first;last;");
    EXPECT_EQ(log.CommitWorkLog(0, id, true), 1);
    EXPECT_EQ(Index(), std::to_string(work.size() - 12) + " 0 0\n");
    EXPECT_EQ(Work(), work);  // nothing sent is lost to a reset
}

TEST_F(WorkLogTest, AWorkFileOver8192BytesIsCutToTheLinesOfItsLast4096) {
    // A work file of exactly 8192 bytes, the send position at its end.
    std::string lines;
    while (lines.size() < 8192 - 12 - 100) lines += std::string(99, 'a') + "\n";
    lines += std::string(8192 - 12 - lines.size() - 1, 'b') + "\n";
    TestSupport::WriteBoardFile("/var/worklog/work.log", kHeader + lines);
    TestSupport::WriteBoardFile("/var/worklog/idx.log", std::to_string(lines.size()) + " 10 20\n");
    WorkLogManager log(ids_);
    ASSERT_EQ(log.SetWorkLogPath(kDir, 0, "DEV1", nullptr), 1);
    ASSERT_EQ(Work().size(), 8192u);

    ASSERT_EQ(log.WriteWorkLog(12, "srel:A", "on", "next"), 1);  // not cut yet
    const std::string longer = Work();
    ASSERT_GT(longer.size(), 8192u);
    ASSERT_EQ(log.WriteWorkLog(12, "srel:B", "on", "after"), 1);
    const std::string tail = longer.substr(longer.size() - 4096);
    const std::string kept = tail.substr(tail.find('\n') + 1);
    const std::string cut = Work();
    EXPECT_EQ(cut.substr(0, 12 + kept.size()), kHeader + kept);
    EXPECT_EQ(cut.find("|after\n"), cut.size() - 7);
    // The positions moved back with the text; those inside the cut are 0.
    const int removed = static_cast<int>(longer.size() - 12 - kept.size());
    EXPECT_EQ(Index(), std::to_string(static_cast<int>(lines.size()) - removed) + " 0 0\n");
}

TEST_F(WorkLogTest, MemoryModeKeeps128LinesAndHandsThemOutOnce) {
    WorkLogManager log(ids_);
    ASSERT_EQ(log.SetWorkLogPath(nullptr, 1, "DEV1", nullptr), 1);
    for (int i = 1; i <= 129; ++i) log.WriteWorkLog(12, "srel:R", "n", "%d", i);
    int64_t id = 0;
    std::string text = Fetch(log, &id, 65536);
    EXPECT_EQ(std::count(text.begin(), text.end(), ';'), 128);
    EXPECT_EQ(text.find("|1;"), std::string::npos);
    EXPECT_NE(text.find("|2;"), std::string::npos);
    EXPECT_EQ(log.CommitWorkLog(0, id, false), 1);
    Board::Clock::Advance(1000);
    EXPECT_EQ(Fetch(log, &id), "");  // taken lines are gone
}

}  // namespace

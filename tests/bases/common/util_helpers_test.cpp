#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bases/common/circ_list.h"
#include "bases/common/cost_timer.h"
#include "bases/common/sdk_util.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_base.h"
#include "tests/bases/common/util_oracle.h"
#include "tests/support/test_board.h"

namespace {

TEST(CostTimerTest, FirstStartKeptTriesCountedCostMeasured) {
    Board::Clock::ManualScope clock;
    CostTimer t = {0, 0, 0};
    int64_t first = Board::Clock::MonotonicMs();
    CostTimer_Start(&t);
    Board::Clock::Advance(250000);
    CostTimer_Start(&t);
    Board::Clock::Advance(250000);
    CostTimer_Start(&t);
    EXPECT_EQ(first, t.start);
    EXPECT_EQ(3, CostTimer_GetTries(&t));
    Board::Clock::Advance(1000000);
    CostTimer_Stop(&t);
    EXPECT_EQ(1500, CostTimer_GetCost(&t));
    CostTimer_Reset(&t);
    EXPECT_EQ(0, t.start);
    EXPECT_EQ(0, t.end);
    EXPECT_EQ(0, CostTimer_GetTries(&t));
    // A missing timer is ignored.
    CostTimer_Start(nullptr);
    CostTimer_Stop(nullptr);
    CostTimer_Reset(nullptr);
    EXPECT_EQ(0, CostTimer_GetCost(nullptr));
    EXPECT_EQ(0, CostTimer_GetTries(nullptr));
}

TEST(GenerateUuidTest, DistinctVersion4Rfc4122LowerCase) {
    constexpr int kCount = 5000;
    std::set<std::string> seen;
    std::string all;
    for (int i = 0; i < kCount; ++i) {
        char text[37];
        std::memset(text, 'x', sizeof(text));
        ASSERT_EQ(text, GenerateUuid(text));
        ASSERT_EQ(36u, std::strlen(text));
        seen.insert(text);
        all += text;
        all += '\n';
    }
    EXPECT_EQ(static_cast<size_t>(kCount), seen.size());
    std::string path = UtilOracle::WriteScratch("uuids.txt", all);
    auto run = UtilOracle::Python(
        "import sys, uuid\n"
        "bad = 0\n"
        "for line in open(sys.argv[1]).read().split():\n"
        "    u = uuid.UUID(line)\n"
        "    if u.version != 4 or u.variant != uuid.RFC_4122 or str(u) != line: bad += 1\n"
        "print('bad', bad)\n",
        {path});
    EXPECT_EQ("bad 0\n", run.out);
    EXPECT_EQ(nullptr, GenerateUuid(nullptr));
}

TEST(GetRandomTest, SpanBoundAndFreshValuesWithinOneSecond) {
    // Every call within the same second used to give the same value.
    std::set<int> seen;
    for (int i = 0; i < 2000; ++i) {
        int r = Utils::getrandom(1, 10);
        ASSERT_GE(r, 1);
        ASSERT_LE(r, 10);
        seen.insert(r);
    }
    EXPECT_EQ(10u, seen.size());
    struct Case {
        int a, b, lo, hi;
    } cases[] = {
        {5, 3, 5, 5},  // a + 3u lies above b: always a
        {0, 0, 0, 0},
        {-5, 10, -5, 4},
        {INT_MAX - 1, INT_MAX, INT_MAX - 1, INT_MAX},
        {INT_MIN, -1, INT_MIN, INT_MIN},  // b * u is never positive: a
    };
    for (const auto& c : cases) {
        for (int i = 0; i < 200; ++i) {
            int r = Utils::getrandom(c.a, c.b);
            ASSERT_GE(r, c.lo) << c.a << "," << c.b;
            ASSERT_LE(r, c.hi) << c.a << "," << c.b;
        }
    }
}

TEST(GetOffsetValueTest, NumberAfterTheFirstOffset) {
    struct Case {
        const char* text;
        int value;
    } cases[] = {
        {"offset 42", 42},   {"abc offset12 offset 7", 12}, {"offset-3", -3},
        {"offset=42", 0},    {"offset", 0},                 {"no number", 0},
        {"", 0},             {"offset 99999999999999", INT_MAX},
        {"Offset 5", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(c.value, GetOffsetValue(c.text)) << c.text;
    EXPECT_EQ(0, GetOffsetValue(nullptr));
}

TEST(GetExePathTest, SplitsTheRunningProgramsPath) {
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
    char dir[4096], name[256];
    ASSERT_EQ(0, GetExePath(dir, sizeof(dir), name, sizeof(name)));
    EXPECT_EQ(self.parent_path().string(), dir);
    EXPECT_EQ(self.filename().string(), name);

    char only[256];
    ASSERT_EQ(0, GetExePath(nullptr, 0, only, sizeof(only)));
    EXPECT_EQ(self.filename().string(), only);
    ASSERT_EQ(0, GetExePath(dir, sizeof(dir), nullptr, 0));
    EXPECT_EQ(self.parent_path().string(), dir);

    // Too small: a clear failure, never a cut or unterminated path.
    char tiny[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(-1, GetExePath(tiny, sizeof(tiny), name, sizeof(name)));
    EXPECT_EQ('\0', tiny[0]);
    EXPECT_EQ('\0', name[0]);
}

TEST(GetLocalFileSizeTest, ResolvesUnderTheBoardRoot) {
    TestSupport::WriteBoardFile("/tmp/sizes/some.bin", std::string(1234, 'z'));
    TestSupport::WriteBoardFile("/tmp/sizes/empty.bin", "");
    EXPECT_EQ(1234, GetLocalFileSize("/tmp/sizes/some.bin"));
    EXPECT_EQ(0, GetLocalFileSize("/tmp/sizes/empty.bin"));
    EXPECT_EQ(0, GetLocalFileSize("/tmp/sizes/missing.bin"));
    EXPECT_EQ(0, GetLocalFileSize("/tmp/sizes"));
    EXPECT_EQ(0, GetLocalFileSize(""));
    EXPECT_EQ(0, GetLocalFileSize(nullptr));
}

char* Text(const char* s) { return cg_strdup(s); }

std::vector<std::string> Contents(const CircList* list) {
    std::vector<std::string> out;
    for (const CircListNode* n = list->next; n != list; n = n->next) {
        out.emplace_back(static_cast<const char*>(n->data));
        EXPECT_EQ(n, n->next->prev) << "links agree both ways";
    }
    return out;
}

TEST(CircListTest, InsertRemoveClearDestroyFreeWhatTheyOwn) {
    CircList* list = CircList_Create();
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(list, list->next);
    EXPECT_EQ(list, list->prev);
    EXPECT_EQ(0, CircList_Count(list));

    CircList_InsertFront(list, Text("a"));
    CircListNode* b = CircList_InsertFront(list, Text("b"));
    CircListNode* c = CircList_InsertFront(list, Text("c"));
    EXPECT_EQ((std::vector<std::string>{"c", "b", "a"}), Contents(list));
    EXPECT_EQ(3, CircList_Count(list));

    CircList_RemoveWithData(b);
    EXPECT_EQ((std::vector<std::string>{"c", "a"}), Contents(list));
    char* keep = static_cast<char*>(c->data);
    CircList_Remove(c);  // the data stays the caller's
    EXPECT_STREQ("c", keep);
    cg_free(keep);
    EXPECT_EQ((std::vector<std::string>{"a"}), Contents(list));

    CircList_ClearWithData(list);
    EXPECT_EQ(0, CircList_Count(list));
    char* d = Text("d");
    char* e = Text("e");
    CircList_InsertFront(list, d);
    CircList_InsertFront(list, e);
    EXPECT_EQ((std::vector<std::string>{"e", "d"}), Contents(list));
    CircList_Clear(list);  // frees the nodes only
    cg_free(d);
    cg_free(e);
    EXPECT_EQ(0, CircList_Count(list));
    CircList_Destroy(list);

    CircList* other = CircList_Create();
    CircList_InsertFront(other, Text("x"));
    CircList_InsertFront(other, Text("y"));
    CircList_DestroyWithData(other);  // the sanitizer sees anything left

    EXPECT_EQ(nullptr, CircList_InsertFront(nullptr, nullptr));
    EXPECT_EQ(0, CircList_Count(nullptr));
    CircList_Remove(nullptr);
    CircList_Clear(nullptr);
    CircList_Destroy(nullptr);
}

}  // namespace

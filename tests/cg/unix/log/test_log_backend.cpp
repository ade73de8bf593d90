#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_file.h"
#include "src/cg/unix/cg_log.h"
#include "src/cg/unix/cg_thread_id.h"
#include "tests/cg/unix/log/log_test_util.h"
#include "tests/support/test_board.h"

namespace {

using LogTest::Entries;
using LogTest::Exists;
using LogTest::FreshDir;
using LogTest::Lines;
using LogTest::Read;

const int64_t kWall = LogTest::UtcUs(2024, 3, 1, 8, 15, 42, 123456);

__attribute__((format(printf, 3, 4))) void Log(int level, const char* prefix, const char* format,
                                               ...) {
    va_list args;
    va_start(args, format);
    cg_log_print(level, prefix, format, args);
    va_end(args);
}

std::string Stamp() {
    return "2024-03-01 08:15:42.123456 [" + std::to_string(cg_thread_self_id()) + "] ";
}

class CgLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        cg_log_set_max_files(1);
        cg_log_set_max_bytes(0);
        cg_log_set_scramble(false);
        cg_log_set_full_callback(nullptr);
        dir_ = FreshDir(std::string("/tmp/") +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    void TearDown() override {
        cg_log_close(&record_);
        cg_log_close(&other_);
        cg_log_set_max_files(1);
        cg_log_set_max_bytes(0);
        cg_log_set_scramble(false);
        cg_log_set_full_callback(nullptr);
    }
    void Open(const char* name, int level, int maxLines) {
        cg_log_configure(&record_, dir_.c_str(), name, level, maxLines);
        ASSERT_EQ(0, cg_log_open(&record_));
    }
    std::string File(const std::string& name) { return Read(dir_ + "/" + name); }

    Board::Clock::ManualScope clock_{1000000000LL, kWall};
    cg_log_config record_ = {};
    cg_log_config other_ = {};
    std::string dir_;
};

TEST_F(CgLogTest, LineCarriesTimeThreadPrefixAndWord) {
    Open("a.log", 0, 100);
    Log(2, "[Component(12) Run]", "msg %d\n", 7);
    EXPECT_EQ(Stamp() + "[Component(12) Run]Trace: msg 7\n", File("a.log"));
    EXPECT_EQ(record_.file, cg_log_current_file());
    EXPECT_NE(cg_stdout(), cg_log_current_file());
}

TEST_F(CgLogTest, LevelWordsAndMinimumLevel) {
    Open("a.log", 0, 100);
    const char* words[8] = {
        " ", "Debug: ", "Trace: ", "Info: ", "Warn: ", "Critical: ", "Error: ", " "};
    std::string expected;
    for (int level = 0; level <= 7; ++level) {
        Log(level, "[p]", "%d\n", level);
        expected += Stamp() + "[p]" + words[level] + std::to_string(level) + "\n";
    }
    EXPECT_EQ(expected, File("a.log"));

    // Minimum 6: level 5 is dropped, 6 is written as "Error: ".
    cg_log_set_level(6);
    EXPECT_FALSE(cg_log_enabled(5));
    EXPECT_TRUE(cg_log_enabled(6));
    Log(5, "[p]", "five\n");
    Log(6, "[p]", "six\n");
    EXPECT_EQ(expected + Stamp() + "[p]Error: six\n", File("a.log"));

    // The fixed-level functions.
    cg_log_set_level(0);
    cg_log_debug("[d]", "x\n");
    cg_log_trace("[t]", "x\n");
    cg_log_info("[i]", "x\n");
    cg_log_warn("[w]", "x\n");
    cg_log_critical("[c]", "x\n");
    cg_log_error("[e]", "x\n");
    std::vector<std::string> lines = Lines(File("a.log"));
    ASSERT_EQ(15u, lines.size());
    EXPECT_EQ(Stamp() + "[d]Debug: x", lines[9]);
    EXPECT_EQ(Stamp() + "[t]Trace: x", lines[10]);
    EXPECT_EQ(Stamp() + "[i]Info: x", lines[11]);
    EXPECT_EQ(Stamp() + "[w]Warn: x", lines[12]);
    EXPECT_EQ(Stamp() + "[c]Critical: x", lines[13]);
    EXPECT_EQ(Stamp() + "[e]Error: x", lines[14]);
}

int g_fullCalls = 0;
std::string g_fullSeen;
std::string g_fullPath;
void RecordFull() {
    ++g_fullCalls;
    g_fullSeen = LogTest::Read(g_fullPath);
    // The handler may log itself without deadlock.
    cg_log_error("[handler]", "copied\n");
}

TEST_F(CgLogTest, LineLimitEmptiesSingleFileAfterCallback) {
    g_fullCalls = 0;
    g_fullPath = dir_ + "/a.log";
    cg_log_set_full_callback(RecordFull);
    Open("a.log", 0, 3);
    for (int i = 1; i <= 4; ++i) Log(3, "[p]", "line %d\n", i);
    EXPECT_EQ(1, g_fullCalls);
    EXPECT_EQ(3u, Lines(g_fullSeen).size()) << "the handler sees the full file";
    EXPECT_EQ(Stamp() + "[p]Info: line 4\n", File("a.log"));
    for (int i = 5; i <= 6; ++i) Log(3, "[p]", "line %d\n", i);
    EXPECT_EQ(2, g_fullCalls);
    EXPECT_EQ("", File("a.log"));
}

TEST_F(CgLogTest, LineRuleOpensEmptyAndAModeChangeEmptiesTheFile) {
    TestSupport::WriteBoardFile(dir_ + "/a.log", "old line\n");
    Open("a.log", 0, 100);
    EXPECT_EQ("", File("a.log"));
    Log(6, "[p]", "a\n");
    cg_log_set_max_bytes(1000000);  // the size rule from now on
    Log(6, "[p]", "b\n");
    EXPECT_EQ(Stamp() + "[p]Error: b\n", File("a.log"));
}

TEST_F(CgLogTest, SizeRuleTruncatesOnlyAtTheCheckLineAboveTheLimit) {
    struct Case {
        int64_t limit;
        bool emptied;
    } cases[] = {{500, true}, {1000000, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        cg_log_set_max_bytes(c.limit);
        Open("settle.log", 0, 100);
        Log(6, "[p]", "settles the mode\n");
        cg_log_close(&record_);

        TestSupport::WriteBoardFile(dir_ + "/s.log", "kept\n");
        Open("s.log", 0, 100);
        for (int i = 1; i <= 100; ++i) Log(3, "[p]", "line %d\n", i);
        std::string before = File("s.log");
        EXPECT_GT(before.size(), 500u);
        EXPECT_EQ("kept\n", before.substr(0, 5)) << "below the limit: appended to";
        EXPECT_EQ(101u, Lines(before).size()) << "no truncation before the check";
        Log(3, "[p]", "line 101\n");
        EXPECT_EQ(c.emptied, File("s.log").empty());
        cg_log_close(&record_);
    }
    // A file already above the limit is emptied when it is opened.
    cg_log_set_max_bytes(10);
    TestSupport::WriteBoardFile(dir_ + "/big.log", std::string(100, 'x') + "\n");
    Open("big.log", 0, 100);
    EXPECT_EQ("", File("big.log"));
}

TEST_F(CgLogTest, NumberedFilesRotateDeletingOnlyTheOldestLogFile) {
    std::string sub = dir_ + "/num";
    TestSupport::WriteBoardFile(sub + "/notes", "keep me");
    TestSupport::WriteBoardFile(sub + "/7.txt", "keep me");
    TestSupport::WriteBoardFile(sub + "/x.log", "keep me");
    TestSupport::WriteBoardFile(sub + "/old/1.log", "keep me");
    g_fullCalls = 0;
    g_fullPath = "/nonexistent";
    cg_log_set_full_callback(RecordFull);
    cg_log_set_max_files(3);
    Open("num", 0, 6);  // two lines per file
    const std::vector<std::string> strays = {"7.txt", "notes", "old", "x.log"};
    auto logs = [&]() {
        std::vector<std::string> names;
        for (const std::string& n : Entries(sub)) {
            if (std::find(strays.begin(), strays.end(), n) == strays.end()) names.push_back(n);
        }
        return names;
    };
    EXPECT_EQ(std::vector<std::string>({"1.log"}), logs());
    int line = 0;
    auto two = [&]() {
        Log(3, "[p]", "line %d\n", ++line);
        Log(3, "[p]", "line %d\n", ++line);
    };
    two();
    EXPECT_EQ(std::vector<std::string>({"1.log", "2.log"}), logs());
    two();
    EXPECT_EQ(std::vector<std::string>({"1.log", "2.log", "3.log"}), logs());
    two();
    EXPECT_EQ(std::vector<std::string>({"2.log", "3.log", "4.log"}), logs());
    two();
    EXPECT_EQ(std::vector<std::string>({"3.log", "4.log", "5.log"}), logs());
    EXPECT_EQ(4, g_fullCalls);
    // The handler's own line still went into the file it was called for.
    EXPECT_EQ(Stamp() + "[p]Info: line 7\n" + Stamp() + "[p]Info: line 8\n" + Stamp() +
                  "[handler]Error: copied\n",
              Read(sub + "/4.log"));
    EXPECT_EQ("", Read(sub + "/5.log"));
    for (const std::string& s : strays) EXPECT_TRUE(Exists(sub + "/" + s)) << s;
    EXPECT_EQ("keep me", Read(sub + "/notes"));
}

TEST_F(CgLogTest, NumberedModeContinuesAfterTheHighestNumberAndKeepsTheMaximum) {
    std::string sub = dir_ + "/num";
    for (const char* n : {"2.log", "5.log", "9.log", "11.log"}) {
        TestSupport::WriteBoardFile(sub + "/" + n, "old\n");
    }
    cg_log_set_max_files(9);  // five at most
    Open("num", 0, 10);       // two lines per file
    EXPECT_EQ(std::vector<std::string>({"11.log", "12.log", "2.log", "5.log", "9.log"}),
              Entries(sub));
    // More files than the maximum (left by an earlier setting) shrink to it.
    cg_log_close(&record_);
    cg_log_set_max_files(2);
    Open("num", 0, 4);
    EXPECT_EQ(std::vector<std::string>({"12.log", "13.log"}), Entries(sub));
}

TEST_F(CgLogTest, NumberedRotationSurvivesALostDirectory) {
    std::string sub = dir_ + "/num";
    cg_log_set_max_files(2);
    Open("num", 0, 4);
    std::filesystem::remove_all(TestSupport::BoardFile(sub));
    for (int i = 0; i < 9; ++i) Log(3, "[p]", "into the void %d\n", i);
    std::filesystem::create_directories(TestSupport::BoardFile(sub));
    Log(3, "[p]", "one\n");  // the ninth and tenth lines: the next wrap
    EXPECT_EQ(std::vector<std::string>({"1.log"}), Entries(sub));
    Log(3, "[p]", "two\n");
    EXPECT_EQ(Stamp() + "[p]Info: two\n", Read(sub + "/1.log"));
}

TEST_F(CgLogTest, ScrambledRecordsTurnBackIntoThePlainLine) {
    Open("a.log", 0, 1000);
    Log(3, "[p]", "plain first\n");
    cg_log_set_scramble(true);
    // The last record ends in a newline, which writes out the buffered ones.
    std::vector<std::string> messages = {"", "a", std::string(7000, 'z') + "\n", "tab\there ~{}|\n",
                                         "\xc3\xa9t\xc3\xa9 \x01\n"};
    for (const std::string& m : messages) Log(6, "[p(1) f]", "%s", m.c_str());
    std::string data = File("a.log");
    size_t pos = 0;
    for (const std::string& m : messages) {
        SCOPED_TRACE(m.substr(0, 20));
        ASSERT_EQ("AAAA", data.substr(pos, 4)) << "the mode change emptied the plain line";
        int n = std::atoi(data.substr(pos + 4, 4).c_str());
        std::string text = data.substr(pos + 8, n);
        ASSERT_EQ(static_cast<size_t>(n), text.size());
        std::string plain = (Stamp() + "[p(1) f]Error: " + m).substr(0, 6143);
        EXPECT_EQ(static_cast<int>(plain.size()), n);
        EXPECT_NE(plain, text);
        for (size_t i = 0; i < text.size(); ++i) {
            unsigned char p = plain[i], s = text[i];
            if (p >= 33 && p <= 126) {
                ASSERT_TRUE(s >= 33 && s <= 126);
            } else {
                ASSERT_EQ(p, s);
            }
        }
        cg_log_unscramble(&text[0], text.size(), n);
        EXPECT_EQ(plain, text);
        pos += 8 + n;
    }
    EXPECT_EQ(data.size(), pos);
}

TEST_F(CgLogTest, OpenFailuresReturnMinusOneAndKeepTheCurrentFile) {
    cg_log_configure(&other_, dir_.c_str(), "keep.log", 0, 100);
    ASSERT_EQ(0, cg_log_open(&other_));
    TestSupport::WriteBoardFile(dir_ + "/plainfile", "x");
    std::filesystem::create_directories(TestSupport::BoardFile(dir_ + "/adir"));
    struct Case {
        std::string dir, name;
    } cases[] = {{"", "a.log"},
                 {dir_ + "/missing", "a.log"},
                 {dir_ + "/plainfile", "a.log"},
                 {dir_, "adir"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir + " " + c.name);
        cg_log_configure(&record_, c.dir.c_str(), c.name.c_str(), 0, 100);
        EXPECT_EQ(-1, cg_log_open(&record_));
        EXPECT_EQ(nullptr, record_.file);
    }
    Log(6, "[p]", "still here\n");
    EXPECT_EQ(Stamp() + "[p]Error: still here\n", File("keep.log"));
}

TEST_F(CgLogTest, ReopenAndCloseMoveOutput) {
    Open("a.log", 0, 100);
    Log(6, "[p]", "first\n");
    cg_log_configure(&record_, dir_.c_str(), "b.log", 0, 100);
    // The record still names its open file: reopening closes it.
    record_.file = cg_log_current_file();
    ASSERT_EQ(0, cg_log_open(&record_));
    Log(6, "[p]", "second\n");
    EXPECT_EQ(Stamp() + "[p]Error: first\n", File("a.log"));
    EXPECT_EQ(Stamp() + "[p]Error: second\n", File("b.log"));

    cg_log_close(&record_);
    EXPECT_EQ(nullptr, record_.file);
    EXPECT_EQ(cg_stdout(), cg_log_current_file());
    LogTest::StdoutCapture capture;
    Log(6, "[p]", "to stdout\n");
    EXPECT_EQ(Stamp() + "[p]Error: to stdout\n", capture.Text());
    EXPECT_EQ(Stamp() + "[p]Error: second\n", File("b.log"));
}

TEST_F(CgLogTest, StandardOutputIsNeverEmptiedByTheRules) {
    cg_log_set_level(0);
    cg_log_set_max_lines(2);
    LogTest::StdoutCapture capture;
    for (int i = 0; i < 5; ++i) Log(6, "[p]", "out %d\n", i);
    cg_log_set_scramble(true);
    Log(6, "[p]", "scrambled\n");
    cg_log_set_scramble(false);
    Log(6, "[p]", "out 6\n");
    EXPECT_EQ(7u, Lines(capture.Text()).size());
}

TEST(CgLogFrontEnds, LevelMapAndPrefix) {
    const int map[][2] = {{0, 2}, {1, 1}, {2, 2}, {3, 3},  {4, 2},  {5, 2}, {6, 2},
                          {7, 4}, {8, 6}, {9, 5}, {10, 2}, {12, 2}, {-1, 2}};
    for (const auto& m : map) EXPECT_EQ(m[1], cg_log_front_level(m[0])) << m[0];

    char prefix[CG_LOG_PREFIX_MAX + 1];
    EXPECT_STREQ("[Component(12) Run]",
                 cg_log_make_prefix(prefix, sizeof(prefix), "src/base/src/Component", 12, "Run"));
    EXPECT_STREQ("[Plain.cpp(3) f]",
                 cg_log_make_prefix(prefix, sizeof(prefix), "Plain.cpp", 3, "f"));
    EXPECT_STREQ("[(0) ]", cg_log_make_prefix(prefix, sizeof(prefix), nullptr, 0, nullptr));
    std::string longName(200, 'f');
    cg_log_make_prefix(prefix, sizeof(prefix), "a/b.cpp", 1, longName.c_str());
    EXPECT_EQ(126u, std::strlen(prefix));
    EXPECT_EQ("[b.cpp(1) fff", std::string(prefix).substr(0, 13));
}

TEST(CgLogFrontEnds, FunctionNameOfASignature) {
    struct Case {
        const char* signature;
        const char* name;
    };
    const Case cases[] = {
        {"int SDKAdaptor::Start()", "SDKAdaptor::Start"},
        {"virtual bool {anonymous}::CStandIn::Start()", "CStandIn::Start"},
        {"void (anonymous namespace)::Helper()", "Helper"},
        {"bool Quennaris::Pending::PlayTips(int)", "Quennaris::Pending::PlayTips"},
        {"const char* Ns::Name(const char*, int) const", "Ns::Name"},
        {"std::map<int, std::pair<int, int> > Ns::Table(void (*)(int))", "Ns::Table"},
        {"void Box<T>::Fill(T) [with T = int]", "Box<T>::Fill"},
        {"Ns::CThing::CThing(int)", "Ns::CThing::CThing"},
        {"bool Ns::CCall::operator()(int)", "Ns::CCall::operator()"},
        {"unsigned int Count(...)", "Count"},
        {"main", "main"},
        {"", "fallback"},
        {nullptr, "fallback"},
    };
    char name[CG_LOG_PREFIX_MAX + 1];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signature ? c.signature : "null");
        EXPECT_STREQ(c.name, cg_log_function_name(name, sizeof name, c.signature, "fallback"));
    }
    // Cut to the buffer, terminated; nothing at all without a buffer.
    char small[5];
    EXPECT_STREQ("SDKA", cg_log_function_name(small, sizeof small, "int SDKAdaptor::Start()", ""));
    EXPECT_EQ(nullptr, cg_log_function_name(nullptr, 8, "int f()", ""));
}

}  // namespace

#include <string>

#include <gtest/gtest.h>

#include "src/base/src/File.h"
#include "tests/support/test_board.h"

namespace {

using Base::CFile;
using TestSupport::ReadBoardFile;
using TestSupport::WriteBoardFile;

std::string TenLines() {
    std::string s;
    for (int i = 0; i < 10; ++i) s += "line" + std::to_string(i) + "....\n";  // 10 bytes
    return s;
}

TEST(File, TruncateTextKeepsTheWholeLinesOfTheTail) {
    WriteBoardFile("/tmp/log.txt", TenLines());
    EXPECT_TRUE(CFile::TruncateText("/tmp/log.txt", 50, 25));
    EXPECT_EQ(ReadBoardFile("/tmp/log.txt"), "line8....\nline9....\n");
    EXPECT_EQ(CFile::GetSize("/tmp/log.txt"), 20);
}

TEST(File, TruncateTextCases) {
    struct Case {
        const char* what;
        std::string content;
        int maxbytes, minbytes;
        std::string kept;
    } cases[] = {
        {"within the limit", TenLines(), 100, 25, TenLines()},
        {"no newline in the tail", std::string(60, 'x'), 50, 10, std::string(10, 'x')},
        {"tail starts on a line", TenLines(), 50, 30, TenLines().substr(80)},
        {"tail ends inside a line", "aaaa\nbbbb\ncccc", 10, 7, "cccc"},
        {"nothing kept", TenLines(), 50, 0, ""},
    };
    for (const auto& c : cases) {
        WriteBoardFile("/tmp/cases.log", c.content);
        EXPECT_TRUE(CFile::TruncateText("/tmp/cases.log", c.maxbytes, c.minbytes)) << c.what;
        EXPECT_EQ(ReadBoardFile("/tmp/cases.log"), c.kept) << c.what;
    }
    EXPECT_FALSE(CFile::TruncateText("/tmp/missing.log", 50, 25));
    EXPECT_FALSE(CFile::TruncateText(nullptr, 50, 25));
}

TEST(File, StaticHelpersWorkOnBoardPaths) {
    WriteBoardFile("/etc/conf/a.cfg", "12345");
    EXPECT_TRUE(CFile::Exists("/etc/conf/a.cfg"));
    EXPECT_EQ(CFile::GetSize("/etc/conf/a.cfg"), 5);

    EXPECT_TRUE(CFile::Rename("/etc/conf/a.cfg", "/etc/conf/b.cfg"));
    EXPECT_FALSE(CFile::Exists("/etc/conf/a.cfg"));
    EXPECT_EQ(ReadBoardFile("/etc/conf/b.cfg"), "12345");

    EXPECT_TRUE(CFile::Remove("/etc/conf/b.cfg"));
    EXPECT_FALSE(CFile::Exists("/etc/conf/b.cfg"));
    EXPECT_EQ(CFile::GetSize("/etc/conf/b.cfg"), -1);
    EXPECT_FALSE(CFile::Remove("/etc/conf/b.cfg"));
    EXPECT_FALSE(CFile::Rename("/etc/conf/b.cfg", "/etc/conf/c.cfg"));

    for (const char* bad : {static_cast<const char*>(nullptr), ""}) {
        EXPECT_FALSE(CFile::Exists(bad));
        EXPECT_FALSE(CFile::Remove(bad));
        EXPECT_EQ(CFile::GetSize(bad), -1);
        EXPECT_FALSE(CFile::Rename(bad, "/tmp/x"));
        EXPECT_FALSE(CFile::Rename("/tmp/x", bad));
    }
}

}  // namespace

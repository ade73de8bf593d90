#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "src/base/src/File.h"
#include "tests/support/small_disk.h"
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

TEST(File, TruncateTextOnAFullDiskLeavesTheWholeLog) {
    std::string log;
    for (int i = 0; log.size() < 20000; ++i) log += "cause " + std::to_string(i) + "\n";
    const bool ran = TestSupport::OnSmallDisk("/tmp/small", 24576, [&] {
        // Five pages of log and one free: the kept lines need two.
        WriteBoardFile("/tmp/small/cause.log", log);
        EXPECT_FALSE(CFile::TruncateText("/tmp/small/cause.log", 16384, 6000));
        EXPECT_EQ(ReadBoardFile("/tmp/small/cause.log"), log);
        EXPECT_FALSE(CFile::Exists("/tmp/small/cause.log$$$$"));
        // With room the kept lines replace it, permission bits and all.
        ::chmod(TestSupport::BoardFile("/tmp/small/cause.log").c_str(), 0600);
        EXPECT_TRUE(CFile::TruncateText("/tmp/small/cause.log", 16384, 4000));
        const std::string kept = log.substr(log.find('\n', log.size() - 4000) + 1);
        EXPECT_EQ(ReadBoardFile("/tmp/small/cause.log"), kept);
        struct stat st;
        ASSERT_EQ(0, ::stat(TestSupport::BoardFile("/tmp/small/cause.log").c_str(), &st));
        EXPECT_EQ(0600u, st.st_mode & 07777);
    });
    if (!ran) GTEST_SKIP() << "no mount namespace for the small disk";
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

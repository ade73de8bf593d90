// The package extractor: entry streams in pieces, confinement of member
// names to the output directory, strict headers, truncated packages.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "src/common/src/pack_extractor.h"
#include "tests/support/small_disk.h"
#include "tests/support/test_board.h"

namespace {

namespace fs = std::filesystem;

std::string PackEntry(const std::string& name, const std::string& body) {
    return "PAK\n" + name + "\n" + std::to_string(body.size()) + "\n" + body;
}

std::string PackBody(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng());
    return s;
}

class PackExtractorTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        base_ = std::string("/tmp/pack-") + info->name();
        out_ = base_ + "/out";
        fs::create_directories(TestSupport::BoardFile(out_));
        ASSERT_TRUE(PackExtractor::Create(&x_));
        ASSERT_TRUE(PackExtractor::Open(x_, out_.c_str()));
    }
    void TearDown() override {
        PackExtractor::Destroy(x_);
        // The case's files go with it: a repeat of it lays them afresh.
        fs::remove_all(TestSupport::BoardFile(base_));
    }

    bool Feed(const std::string& data) {
        return PackExtractor::Extract(x_, data.data(), static_cast<int>(data.size()));
    }
    std::string Host(const std::string& rel) const { return TestSupport::BoardFile(out_ + "/" + rel); }
    std::string Read(const std::string& rel) const { return TestSupport::ReadBoardFile(out_ + "/" + rel); }
    // Files anywhere below the test's own directory, relative to it.
    std::vector<std::string> Tree() const {
        std::vector<std::string> all;
        std::string root = TestSupport::BoardFile(base_);
        for (auto& e : fs::recursive_directory_iterator(root)) {
            all.push_back(fs::relative(e.path(), root).string());
        }
        std::sort(all.begin(), all.end());
        return all;
    }

    std::string base_;
    std::string out_;
    PackExtractor* x_ = nullptr;
};

TEST_F(PackExtractorTest, PiecesOfAnySizeGiveTheFiles) {
    fs::create_directories(Host("sub"));
    const std::string a = PackBody(5000, 1);
    const std::string b = PackBody(333, 2);
    const std::string stream =
        PackEntry("a.bin", a) + PackEntry("empty", "") + PackEntry("sub/b.bin", b);
    std::mt19937 rng(3);
    for (int round = 0; round < 5; ++round) {
        for (size_t pos = 0; pos < stream.size();) {
            size_t n = std::min<size_t>(rng() % 64 + 1, stream.size() - pos);
            ASSERT_TRUE(Feed(stream.substr(pos, n)));
            pos += n;
        }
        ASSERT_TRUE(PackExtractor::Close(x_));
        EXPECT_EQ(Read("a.bin"), a);
        EXPECT_EQ(Read("sub/b.bin"), b);
        EXPECT_TRUE(fs::exists(Host("empty")));
        EXPECT_EQ(fs::file_size(Host("empty")), 0u);
    }
}

TEST_F(PackExtractorTest, HeaderSplitAndTwoEntriesInOnePiece) {
    const std::string stream = PackEntry("first.txt", "one") + PackEntry("second.txt", "two!");
    ASSERT_TRUE(Feed(stream.substr(0, 7)));  // ends inside the name line
    ASSERT_TRUE(Feed(stream.substr(7)));
    ASSERT_TRUE(PackExtractor::Close(x_));
    EXPECT_EQ(Read("first.txt"), "one");
    EXPECT_EQ(Read("second.txt"), "two!");
}

TEST_F(PackExtractorTest, BadMarkerFailsAtTheThirdLineFeed) {
    ASSERT_TRUE(Feed("PAX\nname\n"));
    EXPECT_FALSE(Feed("3\nabc"));
    EXPECT_FALSE(Feed("more"));  // nothing is taken after a failure
    EXPECT_FALSE(fs::exists(Host("name")));
    EXPECT_FALSE(PackExtractor::Close(x_));
}

TEST_F(PackExtractorTest, NamesLeavingTheOutputDirectoryAreRefused) {
    fs::create_directories(TestSupport::BoardFile(base_ + "/outside"));
    fs::create_directories(Host("a"));
    // Symbolic links inside the output directory, to a directory and a file
    // outside it.
    std::string victim = TestSupport::BoardFile(base_ + "/outside/victim");
    TestSupport::WriteBoardFile(base_ + "/outside/victim", "keep");
    fs::create_directory_symlink(TestSupport::BoardFile(base_ + "/outside"), Host("linkdir"));
    fs::create_symlink(victim, Host("linkfile"));
    const std::vector<std::string> before = Tree();
    const char* names[] = {"../x",    "/etc/x",     "a/../../x", "..",        "a/..",
                           "",        "a/",         "x\001y",    "x\033[2Jy", "x\177",
                           "linkdir/x", "linkfile", "a/../linkdir/x"};
    for (const char* name : names) {
        ASSERT_TRUE(PackExtractor::Open(x_, out_.c_str()));
        EXPECT_FALSE(Feed(PackEntry(name, "pwned"))) << name;
        EXPECT_FALSE(PackExtractor::Close(x_)) << name;
        EXPECT_EQ(Tree(), before) << name;
    }
    EXPECT_EQ(TestSupport::ReadBoardFile(base_ + "/outside/victim"), "keep");
    EXPECT_FALSE(fs::exists(TestSupport::BoardFile("/etc/x")));
    EXPECT_FALSE(fs::exists(TestSupport::BoardFile("/tmp/x")));
}

TEST_F(PackExtractorTest, SizeLineMustBeStrictDecimal) {
    const char* sizes[] = {"-5", "12abc", "", " 5", "+5", "5 ", "0x10", "2147483648",
                           "99999999999"};
    for (const char* size : sizes) {
        ASSERT_TRUE(PackExtractor::Open(x_, out_.c_str()));
        EXPECT_FALSE(Feed(std::string("PAK\nf\n") + size + "\nabcde")) << size;
        EXPECT_FALSE(fs::exists(Host("f"))) << size;
    }
    ASSERT_TRUE(PackExtractor::Open(x_, out_.c_str()));
    EXPECT_TRUE(Feed("PAK\nbig\n2147483647\nab"));
    EXPECT_FALSE(PackExtractor::Close(x_));  // far from complete
    EXPECT_EQ(Tree(), std::vector<std::string>{"out"});  // no part of it stays
}

TEST_F(PackExtractorTest, HeaderWithoutLineFeedsIsCapped) {
    std::string junk(PackExtractor::kMaxHeader - 1, 'n');
    EXPECT_TRUE(Feed("PAK\n"));
    EXPECT_FALSE(Feed(junk));
    EXPECT_FALSE(PackExtractor::Close(x_));
}

TEST_F(PackExtractorTest, EmptyLastEntryGivesAnEmptyFile) {
    ASSERT_TRUE(Feed(PackEntry("data", "xyz") + PackEntry("last.empty", "")));
    EXPECT_TRUE(PackExtractor::Close(x_));
    EXPECT_EQ(Read("data"), "xyz");
    ASSERT_TRUE(fs::exists(Host("last.empty")));
    EXPECT_EQ(fs::file_size(Host("last.empty")), 0u);
}

TEST_F(PackExtractorTest, TruncatedPackageMakesCloseFail) {
    // Members from an earlier package: the whole new one replaces its
    // member, the cut one leaves its member as it was.
    TestSupport::WriteBoardFile(out_ + "/whole", "old whole");
    TestSupport::WriteBoardFile(out_ + "/cut", "old cut");
    ASSERT_TRUE(Feed(PackEntry("whole", "12345") + PackEntry("cut", "abcdef").substr(0, 13)));
    EXPECT_FALSE(PackExtractor::Close(x_));
    EXPECT_EQ(Read("whole"), "12345");
    EXPECT_EQ(Read("cut"), "old cut");
    EXPECT_EQ(Tree(), (std::vector<std::string>{"out", "out/cut", "out/whole"}));

    ASSERT_TRUE(PackExtractor::Open(x_, out_.c_str()));
    ASSERT_TRUE(Feed("PAK\nhalf-a-hea"));
    EXPECT_FALSE(PackExtractor::Close(x_));
    EXPECT_TRUE(PackExtractor::Close(x_));  // idle again
}

TEST_F(PackExtractorTest, MemberThatFillsTheDiskLeavesTheOneBefore) {
    const std::string app = PackBody(40000, 5);
    const bool ran = TestSupport::OnSmallDisk(out_, 16384, [&] {
        TestSupport::WriteBoardFile(out_ + "/conf", "old conf");
        TestSupport::WriteBoardFile(out_ + "/app.bin", "old app");
        ASSERT_TRUE(PackExtractor::Open(x_, out_.c_str()));
        // The small member fits; the big one fails after some pages.
        EXPECT_FALSE(Feed(PackEntry("conf", "new conf") + PackEntry("app.bin", app)));
        EXPECT_FALSE(PackExtractor::Close(x_));
        EXPECT_EQ(Read("conf"), "new conf");
        EXPECT_EQ(Read("app.bin"), "old app");
        EXPECT_FALSE(fs::exists(Host("app.bin$$$$")));
        ASSERT_TRUE(PackExtractor::Open(x_, out_.c_str()));
        // A folder or a link under a member's name is refused.
        fs::create_directory(Host("dir"));
        EXPECT_FALSE(Feed(PackEntry("dir", "x")));
        EXPECT_TRUE(fs::is_directory(Host("dir")));
        PackExtractor::Close(x_);
    });
    if (!ran) GTEST_SKIP() << "no mount namespace for the small disk";
}

// A package that will not be installed takes back what it wrote, nothing
// else, and never through a link swapped in meanwhile.
TEST_F(PackExtractorTest, DiscardRemovesOnlyWhatThePackageWrote) {
    fs::create_directories(Host("sub"));
    fs::create_directories(Host("swapped"));
    fs::create_directories(TestSupport::BoardFile(base_ + "/outside"));
    TestSupport::WriteBoardFile(out_ + "/old", "from before");
    TestSupport::WriteBoardFile(base_ + "/outside/c.bin", "keep");
    ASSERT_TRUE(Feed(PackEntry("a.bin", "aaa") + PackEntry("sub/b.bin", "bbb") + PackEntry("swapped/c.bin", "ccc") +
                     PackEntry("cut", "abcdef").substr(0, 12)));
    fs::remove_all(Host("swapped"));
    fs::create_directory_symlink(TestSupport::BoardFile(base_ + "/outside"), Host("swapped"));
    PackExtractor::Discard(x_);
    for (const char* gone : {"a.bin", "sub/b.bin", "cut"}) EXPECT_FALSE(fs::exists(Host(gone))) << gone;
    EXPECT_EQ("from before", Read("old"));
    EXPECT_TRUE(fs::is_directory(Host("sub")));
    EXPECT_EQ("keep", TestSupport::ReadBoardFile(base_ + "/outside/c.bin"));
    // Nothing more is written before the next Open.
    EXPECT_FALSE(Feed(PackEntry("late", "x")));
    ASSERT_TRUE(PackExtractor::Open(x_, out_.c_str()));
    ASSERT_TRUE(Feed(PackEntry("late", "x")));
    EXPECT_TRUE(PackExtractor::Close(x_));
    EXPECT_EQ("x", Read("late"));
}

TEST_F(PackExtractorTest, RefusesMissingInputAndDirectories) {
    EXPECT_FALSE(PackExtractor::Extract(x_, nullptr, 4));
    EXPECT_FALSE(PackExtractor::Extract(x_, "PAK\n", 0));
    EXPECT_FALSE(PackExtractor::Open(x_, (base_ + "/no-such-dir").c_str()));
    EXPECT_FALSE(Feed(PackEntry("f", "x")));  // not open on any directory
    // A name whose directory does not exist is not created.
    ASSERT_TRUE(PackExtractor::Open(x_, out_.c_str()));
    EXPECT_FALSE(Feed(PackEntry("newdir/f", "x")));
    EXPECT_FALSE(fs::exists(Host("newdir")));
}

}  // namespace

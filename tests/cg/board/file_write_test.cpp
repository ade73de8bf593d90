// Whole-file replacement and the write-all loop.
#include "src/cg/board/file_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_board.h"

namespace {

namespace fs = std::filesystem;
using TestSupport::BoardFile;
using TestSupport::ReadBoardFile;
using TestSupport::WriteBoardFile;

constexpr const char* kTarget = "/etc/conf/replaced.cfg";

std::string Temp() { return BoardFile(kTarget) + "$$$$"; }

mode_t ModeOf(const std::string& host) {
    struct stat st = {};
    ::lstat(host.c_str(), &st);
    return st.st_mode;
}

Board::ReplaceResult Replace(const std::string& data, mode_t mode = 0644) {
    return Board::ReplaceFile(kTarget, data.data(), data.size(), mode);
}

void Clean() {
    for (const std::string& p : {BoardFile(kTarget), Temp(), BoardFile("/tmp/outside"),
                                 BoardFile("/etc/conf/busy"), BoardFile("/etc/conf/busy$$$$")}) {
        fs::remove_all(p);
    }
}

class ReplaceFileTest : public ::testing::Test {
protected:
    // The mode given is the mode the file gets, whatever the umask.
    void SetUp() override { saved_ = ::umask(077); }
    void TearDown() override { ::umask(saved_); }
    mode_t saved_ = 0;
};

TEST_F(ReplaceFileTest, TheWholeFileWithExactlyTheMode) {
    const std::string big(200000, 'b');
    struct Case {
        const char* what;
        std::function<void()> before;
        std::string data;
        mode_t mode;
    } cases[] = {
        {"a new file", [] {}, "fresh\n", 0644},
        {"a file replaced", [] { WriteBoardFile(kTarget, std::string(5000, 'o')); }, "short", 0600},
        {"an empty file", [] { WriteBoardFile(kTarget, "old"); }, "", 0640},
        {"larger than one write of a pipe", [] {}, big, 0600},
        {"a link at the path is replaced, not followed",
         [] {
             WriteBoardFile("/tmp/outside", "outside");
             ASSERT_EQ(0, ::symlink(BoardFile("/tmp/outside").c_str(), BoardFile(kTarget).c_str()));
         },
         "through no link", 0644},
        {"a temporary file left by a writer that died",
         [] {
             WriteBoardFile("/etc/conf/replaced.cfg$$$$", std::string(9000, 'x'));
             ::chmod(Temp().c_str(), 0666);
         },
         "after the crash", 0600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Clean();
        c.before();
        // A reader of the old file keeps reading it: nothing is cut in place.
        const bool hadOld = fs::is_regular_file(fs::symlink_status(BoardFile(kTarget)));
        const std::string oldText = hadOld ? ReadBoardFile(kTarget) : "";
        int oldFd = ::open(BoardFile(kTarget).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);

        Board::ReplaceResult r = Replace(c.data, c.mode);
        EXPECT_TRUE(r.ok()) << Board::ReplaceStepName(r.failed) << " " << r.error;
        EXPECT_EQ(c.data, ReadBoardFile(kTarget));
        EXPECT_TRUE(S_ISREG(ModeOf(BoardFile(kTarget))));
        EXPECT_EQ(c.mode, ModeOf(BoardFile(kTarget)) & 07777);
        EXPECT_FALSE(fs::exists(fs::symlink_status(Temp())));
        if (oldFd >= 0) {
            std::string seen(oldText.size() + 1, '\0');
            ssize_t n = ::pread(oldFd, &seen[0], seen.size(), 0);
            EXPECT_EQ(oldText, seen.substr(0, n < 0 ? 0 : static_cast<size_t>(n)));
            ::close(oldFd);
        }
        if (fs::exists(BoardFile("/tmp/outside"))) {
            EXPECT_EQ("outside", ReadBoardFile("/tmp/outside"));
        }
    }
}

TEST_F(ReplaceFileTest, AFailedStepLeavesTheOldFile) {
    struct Case {
        const char* what;
        std::string devicePath;
        std::function<void()> before;
        Board::ReplaceStep step;
        int error;
    } cases[] = {
        {"no such folder", "/etc/conf/missing/x.cfg", [] {}, Board::ReplaceStep::kOpen, ENOENT},
        {"the temporary name is a folder", kTarget,
         [] { fs::create_directories(Temp()); }, Board::ReplaceStep::kOpen, EISDIR},
        {"the temporary name is a link", kTarget,
         [] {
             WriteBoardFile("/tmp/outside", "outside");
             ASSERT_EQ(0, ::symlink(BoardFile("/tmp/outside").c_str(), Temp().c_str()));
         },
         Board::ReplaceStep::kOpen, ELOOP},
        {"the temporary name is a FIFO nobody reads", kTarget,
         [] { ASSERT_EQ(0, ::mkfifo(Temp().c_str(), 0600)); }, Board::ReplaceStep::kOpen, ENXIO},
        {"the path is a folder with files", "/etc/conf/busy",
         [] { WriteBoardFile("/etc/conf/busy/inside", "kept"); }, Board::ReplaceStep::kRename,
         EISDIR},
        {"no path", "", [] {}, Board::ReplaceStep::kOpen, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Clean();
        WriteBoardFile(kTarget, "old");
        c.before();
        Board::ReplaceResult r = Board::ReplaceFile(c.devicePath, "new", 3, 0644);
        EXPECT_EQ(c.step, r.failed) << Board::ReplaceStepName(r.failed);
        EXPECT_EQ(c.error, r.error);
        EXPECT_FALSE(r.ok());
        EXPECT_EQ("old", ReadBoardFile(kTarget));
        // No temporary file of ours stays; what others put there does.
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(BoardFile(c.devicePath) + "$$$$")));
        for (const char* kept : {"/tmp/outside", "/etc/conf/busy/inside"}) {
            if (fs::exists(BoardFile(kept))) {
                EXPECT_NE("new", ReadBoardFile(kept)) << kept;
            }
        }
    }
    Clean();
    Board::ReplaceResult nullData = Board::ReplaceFile(kTarget, nullptr, 1, 0644);
    EXPECT_EQ(Board::ReplaceStep::kOpen, nullData.failed);
    EXPECT_EQ(EINVAL, nullData.error);
}

// The streamed form: pieces go to the temporary file; the old file stays
// whole until Commit, and a writer that gives up leaves it untouched.
TEST_F(ReplaceFileTest, StreamedWriterCommitsWholeOrLeavesTheOldFile) {
    const std::vector<std::string> pieces = {"first ", std::string(70000, 'm'), "", "last\n"};
    std::string whole;
    for (const std::string& p : pieces) whole += p;
    enum class End { kCommit, kAbandon, kDestroy, kBadWrite };
    const struct {
        const char* what;
        End end;
    } cases[] = {
        {"committed", End::kCommit},
        {"abandoned", End::kAbandon},
        {"destroyed before the commit", End::kDestroy},
        {"a failed write", End::kBadWrite},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Clean();
        WriteBoardFile(kTarget, "old");
        {
            Board::FileReplacer file;
            ASSERT_TRUE(file.Open(kTarget, 0640));
            for (const std::string& p : pieces) {
                ASSERT_TRUE(file.Write(p.data(), p.size()));
                EXPECT_EQ("old", ReadBoardFile(kTarget));
            }
            EXPECT_TRUE(fs::is_regular_file(Temp()));
            if (c.end == End::kCommit) {
                Board::ReplaceResult r = file.Commit();
                EXPECT_TRUE(r.ok()) << Board::ReplaceStepName(r.failed) << " " << r.error;
            } else if (c.end == End::kAbandon) {
                file.Abandon();
                EXPECT_FALSE(file.Commit().ok());
            } else if (c.end == End::kBadWrite) {
                EXPECT_FALSE(file.Write(nullptr, 4));
                EXPECT_EQ(Board::ReplaceStep::kWrite, file.result().failed);
                EXPECT_FALSE(file.Write("more", 4));
                EXPECT_EQ(Board::ReplaceStep::kWrite, file.Commit().failed);
            }
        }
        const bool committed = c.end == End::kCommit;
        EXPECT_EQ(committed ? whole : "old", ReadBoardFile(kTarget));
        if (committed) { EXPECT_EQ(0640u, ModeOf(BoardFile(kTarget)) & 07777); }
        EXPECT_FALSE(fs::exists(fs::symlink_status(Temp())));
    }
    Clean();
    Board::FileReplacer never;
    EXPECT_EQ(Board::ReplaceStep::kOpen, never.Commit().failed);
    EXPECT_FALSE(never.Open("/etc/conf/missing/x.cfg", 0644));
    EXPECT_EQ(ENOENT, never.result().error);
}

// Writers of one file in several threads take turns on the temporary file:
// a reader only ever sees one writer's whole text.
TEST_F(ReplaceFileTest, WritersTakeTurnsAndReadersSeeWholeFiles) {
    constexpr int kWriters = 4;
    constexpr int kRounds = 25;
    Clean();
    std::vector<std::string> texts;
    for (int w = 0; w < kWriters; ++w) texts.push_back(std::string(20000 + 997 * w, 'a' + w));
    Replace(texts[0]);
    std::atomic<bool> writing{true};
    std::atomic<int> failures{0};
    std::atomic<int> cut{0};
    std::thread reader([&] {
        while (writing.load()) {
            std::string seen = ReadBoardFile(kTarget);
            bool whole = false;
            for (const std::string& t : texts) whole = whole || seen == t;
            if (!whole) ++cut;
        }
    });
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kRounds; ++i) {
                if (!Replace(texts[w]).ok()) ++failures;
            }
        });
    }
    for (auto& t : writers) t.join();
    writing.store(false);
    reader.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(0, cut.load());
    EXPECT_FALSE(fs::exists(Temp()));
}

TEST(WriteAll, EveryByteOrTheError) {
    // A pipe takes a large block in several writes while a reader drains it.
    int p[2];
    ASSERT_EQ(0, ::pipe(p));
    const std::string block(1 << 20, 'z');
    std::string got;
    std::thread drain([&] {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(p[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    });
    EXPECT_TRUE(Board::WriteAll(p[1], block.data(), block.size()));
    ::close(p[1]);
    drain.join();
    ::close(p[0]);
    EXPECT_EQ(block, got);

    struct Case {
        const char* what;
        int fd;
        int error;
    } cases[] = {
        {"a full disk", ::open("/dev/full", O_WRONLY | O_CLOEXEC), ENOSPC},
        {"no descriptor", -1, EBADF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        errno = 0;
        EXPECT_FALSE(Board::WriteAll(c.fd, "x", 1));
        EXPECT_EQ(c.error, errno);
        if (c.fd >= 0) ::close(c.fd);
    }
    EXPECT_TRUE(Board::WriteAll(-1, "", 0)) << "nothing to write is done at once";
}

}  // namespace

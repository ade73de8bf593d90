// Result codes, the error callback, memory wrappers and the file layer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_base.h"
#include "src/cg/unix/cg_file.h"
#include "tests/support/small_disk.h"
#include "tests/support/test_board.h"

// An impossible allocation must come back as null, not end the test
// program under AddressSanitizer.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using TestSupport::BoardFile;
using TestSupport::ReadBoardFile;
using TestSupport::WriteBoardFile;

struct Report {
    int code;
    void* detail;
};
std::vector<Report> g_reports;
void Record(int code, void* detail) { g_reports.push_back({code, detail}); }
void RecordTwice(int code, void* detail) {
    Record(code, detail);
    Record(code, detail);
}

class ErrorCallback : public ::testing::Test {
protected:
    void SetUp() override { g_reports.clear(); }
    void TearDown() override { cg_set_error_callback(nullptr); }
};

TEST_F(ErrorCallback, ImpossibleAllocationsReportCodeTwoWithNullDetail) {
    cg_error_fn cell = Record;
    cg_set_error_callback(&cell);
    EXPECT_EQ(&cell, cg_get_error_callback());
    const size_t huge = SIZE_MAX - 64;
    EXPECT_EQ(nullptr, cg_malloc(huge));
    EXPECT_EQ(nullptr, cg_calloc(huge));
    ASSERT_EQ(2u, g_reports.size());
    for (const auto& r : g_reports) {
        EXPECT_EQ(2, r.code);
        EXPECT_EQ(nullptr, r.detail);
    }
    // The cell is read at every report: its owner may swap the function.
    cell = RecordTwice;
    EXPECT_EQ(nullptr, cg_malloc(huge));
    EXPECT_EQ(4u, g_reports.size());
    // An empty cell or no cell: nothing is called.
    cell = nullptr;
    EXPECT_EQ(nullptr, cg_malloc(huge));
    cg_set_error_callback(nullptr);
    EXPECT_EQ(nullptr, cg_malloc(huge));
    EXPECT_EQ(4u, g_reports.size());

    char* copy = cg_strdup("text");
    EXPECT_STREQ("text", copy);
    cg_free(copy);
    EXPECT_EQ(0u, cg_mem_used());
}

TEST(ResultCodes, SystemErrorsAndSmallHelpers) {
    errno = ENOENT;
    EXPECT_EQ(0x80000000u + ENOENT, cg_errno_code());
    uint32_t a = 0xDEADBEEF, b = 0;
    EXPECT_EQ(CG_OK, cg_copy_u32(&a, &b));
    EXPECT_EQ(a, b);
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_copy_u32(nullptr, &b));
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_copy_u32(&a, nullptr));
}

TEST(Files, OpenModesAndFailures) {
    cg_file* sentinel = reinterpret_cast<cg_file*>(0x1234);
    cg_file* f = sentinel;
    EXPECT_EQ(CG_ERR_FAIL, cg_file_open(&f, "/tmp/any", 7));
    EXPECT_EQ(CG_ERR_FAIL, cg_file_open(&f, "/tmp/any", 0));
    EXPECT_EQ(sentinel, f);
    EXPECT_EQ(0x80000000u + ENOENT, cg_file_open(&f, "/tmp/no/such/file", CG_FILE_MODE_READ));
    EXPECT_EQ(nullptr, f);
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_file_open(&f, "", CG_FILE_MODE_READ));
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_file_open(nullptr, "/tmp/x", CG_FILE_MODE_READ));
}

TEST(Files, StreamOperationsWorkOnBoardPaths) {
    cg_file* f = nullptr;
    ASSERT_EQ(CG_OK, cg_file_open(&f, "/tmp/stream.txt", CG_FILE_MODE_WRITE_READ));
    // Device paths land under the board root.
    EXPECT_TRUE(cg_file_exists("/tmp/stream.txt"));
    EXPECT_EQ(0, ::access(BoardFile("/tmp/stream.txt").c_str(), F_OK));
    // Close-on-exec from the start.
    EXPECT_TRUE(::fcntl(cg_file_fd(f), F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(cg_file_is_writable(f));
    EXPECT_TRUE(cg_file_is_seekable(f));
    EXPECT_FALSE(cg_file_is_tty(f));

    EXPECT_EQ(CG_OK, cg_file_puts(f, "line one\n"));
    EXPECT_EQ(10, cg_file_printf(f, "line %d\n", 2000));
    EXPECT_EQ(3, cg_file_write(f, "xyz", 3));
    EXPECT_EQ(CG_OK, cg_file_sync(f));
    EXPECT_EQ(22, cg_file_size(f));
    EXPECT_GT(cg_file_mtime(f), 0);

    EXPECT_EQ(CG_ERR_FAIL, cg_file_seek(f, 0, 4));
    ASSERT_EQ(CG_OK, cg_file_seek(f, 0, CG_SEEK_START));
    char line[64];
    ASSERT_NE(nullptr, cg_file_gets(f, line, sizeof line));
    EXPECT_STREQ("line one\n", line);
    int n = 0;
    EXPECT_EQ(1, cg_file_scanf(f, "line %d\n", &n));
    EXPECT_EQ(2000, n);
    ASSERT_EQ(CG_OK, cg_file_seek(f, -2, CG_SEEK_END));
    char tail[8] = {};
    EXPECT_EQ(2, cg_file_read(f, tail, sizeof tail));
    EXPECT_STREQ("yz", tail);
    EXPECT_EQ(CG_OK, cg_file_truncate(f, 4));
    EXPECT_EQ(4, cg_file_size(f));
    EXPECT_EQ(CG_OK, cg_file_close(f));

    ASSERT_EQ(CG_OK, cg_file_open(&f, "/tmp/stream.txt", CG_FILE_MODE_READ));
    EXPECT_FALSE(cg_file_is_writable(f));
    EXPECT_EQ(-1, cg_file_write(f, "a", 1));
    EXPECT_EQ(CG_OK, cg_file_close(f));

    // Null handles and arguments.
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_file_close(nullptr));
    EXPECT_EQ(-1, cg_file_size(nullptr));
    EXPECT_EQ(-1, cg_file_read(nullptr, line, 1));
    EXPECT_EQ(nullptr, cg_file_gets(nullptr, line, 1));
    EXPECT_EQ(-1, cg_file_printf(nullptr, "x"));
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_file_lock(nullptr, 0));
    // The standard handles survive a close.
    EXPECT_EQ(CG_OK, cg_file_close(cg_stdout()));
    EXPECT_EQ(stdout, cg_stdout()->stream);
}

TEST(Files, PathTestsAndStatRecords) {
    WriteBoardFile("/etc/conf/stat.bin", std::string(77, 'x'));
    EXPECT_TRUE(cg_path_exists("/etc/conf/stat.bin"));
    EXPECT_TRUE(cg_file_exists("/etc/conf/stat.bin"));
    EXPECT_FALSE(cg_dir_exists("/etc/conf/stat.bin"));
    EXPECT_TRUE(cg_dir_exists("/etc/conf"));
    EXPECT_FALSE(cg_file_exists("/etc/conf"));
    EXPECT_FALSE(cg_path_exists(""));
    EXPECT_FALSE(cg_path_exists(nullptr));

    struct stat* st = nullptr;
    ASSERT_EQ(CG_OK, cg_stat("/etc/conf/stat.bin", &st));
    EXPECT_TRUE(cg_stat_is_file(st));
    EXPECT_FALSE(cg_stat_is_dir(st));
    EXPECT_EQ(77, cg_stat_size(st));
    EXPECT_GT(cg_stat_mtime(st), 0);
    EXPECT_EQ(CG_OK, cg_stat_free(st));
    EXPECT_EQ(CG_ERR_FAIL, cg_stat("/etc/conf/none", &st));
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_stat("", &st));
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_stat("/etc/conf", nullptr));
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_stat_free(nullptr));

    EXPECT_EQ(CG_OK, cg_file_rename("/etc/conf/stat.bin", "/etc/conf/moved.bin"));
    EXPECT_TRUE(cg_file_exists("/etc/conf/moved.bin"));
    EXPECT_EQ(CG_ERR_FAIL, cg_file_rename("/etc/conf/stat.bin", "/etc/conf/x"));
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_file_rename("", "/etc/conf/x"));
    EXPECT_EQ(CG_OK, cg_file_remove("/etc/conf/moved.bin"));
    EXPECT_EQ(CG_ERR_FAIL, cg_file_remove("/etc/conf/moved.bin"));
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_file_remove(nullptr));
}

TEST(Files, DirectoryModes) {
    mode_t saved = ::umask(0);
    struct Case {
        const char* path;
        int mode;
        mode_t expect;
    } cases[] = {
        {"/tmp/dir2", 2, 0775},
        {"/tmp/dir3", 3, 0775},
        {"/tmp/dir700", 0700, 0700},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(CG_OK, cg_dir_create(c.path, c.mode)) << c.path;
        struct stat st;
        ASSERT_EQ(0, ::stat(BoardFile(c.path).c_str(), &st));
        EXPECT_EQ(c.expect, st.st_mode & 07777) << c.path;
    }
    ::umask(saved);
    EXPECT_EQ(CG_ERR_FAIL, cg_dir_create("/tmp/dir2", 2));
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_dir_create("", 2));
    for (const auto& c : cases) ::rmdir(BoardFile(c.path).c_str());  // a repeat makes them anew
}

TEST(Files, CopyKeepsEveryByteAndReportsFailures) {
    std::string data;
    for (int i = 0; i < 2500; ++i) data.push_back(static_cast<char>(i * 7 + i / 256));
    WriteBoardFile("/tmp/src.bin", data);
    EXPECT_EQ(CG_OK, cg_file_copy("/tmp/src.bin", "/tmp/dst.bin"));
    EXPECT_EQ(data, ReadBoardFile("/tmp/dst.bin"));
    // Exact multiples of the block size and empty files too.
    for (size_t size : {size_t{0}, size_t{1024}, size_t{2048}}) {
        WriteBoardFile("/tmp/src.bin", data.substr(0, size));
        ASSERT_EQ(CG_OK, cg_file_copy("/tmp/src.bin", "/tmp/dst.bin"));
        EXPECT_EQ(data.substr(0, size), ReadBoardFile("/tmp/dst.bin"));
    }

    // The copy takes the source's permission bits; a link at the target is
    // replaced, never followed.
    WriteBoardFile("/tmp/src.bin", data);
    ASSERT_EQ(0, ::chmod(BoardFile("/tmp/src.bin").c_str(), 0640));
    WriteBoardFile("/tmp/aside.bin", "aside");
    ::unlink(BoardFile("/tmp/link.bin").c_str());
    ASSERT_EQ(0, ::symlink(BoardFile("/tmp/aside.bin").c_str(), BoardFile("/tmp/link.bin").c_str()));
    ASSERT_EQ(CG_OK, cg_file_copy("/tmp/src.bin", "/tmp/link.bin"));
    EXPECT_EQ(data, ReadBoardFile("/tmp/link.bin"));
    EXPECT_EQ("aside", ReadBoardFile("/tmp/aside.bin"));
    struct stat st;
    ASSERT_EQ(0, ::lstat(BoardFile("/tmp/link.bin").c_str(), &st));
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(0640u, st.st_mode & 07777);

    EXPECT_EQ(0x80000000u + ENOENT, cg_file_copy("/tmp/none.bin", "/tmp/dst.bin"));
    EXPECT_EQ(0x80000000u + ENOENT, cg_file_copy("/tmp/src.bin", "/tmp/no/dir/dst.bin"));
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_file_copy("", "/tmp/dst.bin"));
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_file_copy("/tmp/src.bin", nullptr));
}

TEST(Files, CopyThatFillsTheDiskLeavesTheTargetAsItWas) {
    std::string data;
    for (int i = 0; i < 40000; ++i) data.push_back(static_cast<char>('a' + i % 23));
    WriteBoardFile("/tmp/big.bin", data);
    const bool ran = TestSupport::OnSmallDisk("/tmp/small", 16384, [&] {
        WriteBoardFile("/tmp/small/dst.bin", "the copy before\n");
        // Three pages take pieces of the new copy before the fourth fails.
        EXPECT_EQ(CG_ERR_FAIL, cg_file_copy("/tmp/big.bin", "/tmp/small/dst.bin"));
        EXPECT_EQ("the copy before\n", ReadBoardFile("/tmp/small/dst.bin"));
        EXPECT_FALSE(cg_path_exists("/tmp/small/dst.bin$$$$"));
        // Room again: the copy is whole.
        ::unlink(BoardFile("/tmp/small/dst.bin").c_str());
        WriteBoardFile("/tmp/big.bin", data.substr(0, 9000));
        EXPECT_EQ(CG_OK, cg_file_copy("/tmp/big.bin", "/tmp/small/dst.bin"));
        EXPECT_EQ(data.substr(0, 9000), ReadBoardFile("/tmp/small/dst.bin"));
    });
    if (!ran) GTEST_SKIP() << "no mount namespace for the small disk";
}

TEST(FdWait, ReadinessTimeOutAndErrors) {
    int p[2];
    ASSERT_EQ(0, ::pipe(p));
    EXPECT_EQ(CG_ERR_TIMEOUT, cg_fd_wait(p[0], true, 0));
    EXPECT_EQ(CG_OK, cg_fd_wait(p[1], false, 0));
    ASSERT_EQ(1, ::write(p[1], "x", 1));
    EXPECT_EQ(CG_OK, cg_fd_wait(p[0], true, 1000000));
    EXPECT_EQ(CG_OK, cg_fd_wait(p[0], true, -1));
    EXPECT_EQ(CG_ERR_BAD_ARG, cg_fd_wait(-1, true, 0));
    int closed = ::dup(p[0]);
    ::close(closed);
    EXPECT_EQ(0x80000000u + EBADF, cg_fd_wait(closed, true, 0));
    ::close(p[0]);
    ::close(p[1]);
}

TEST(FdWait, LimitRunsOnTheClockSeam) {
    Board::Clock::ManualScope clock;
    int p[2];
    ASSERT_EQ(0, ::pipe(p));
    cg_result rc = 0;
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        rc = cg_fd_wait(p[0], true, 3600LL * 1000000);  // an hour of seam time
        done = true;
    });
    while (!done) {
        Board::Clock::Advance(60LL * 1000000);
        std::this_thread::yield();
    }
    waiter.join();
    EXPECT_EQ(CG_ERR_TIMEOUT, rc);
    ::close(p[0]);
    ::close(p[1]);
}

}  // namespace

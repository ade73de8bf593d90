// The application loop, the poll set and the pid-file test, in process.
// Signals, crashes and a second process are covered by the probe tests.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_app.h"
#include "tests/support/test_board.h"

namespace {

using TestSupport::BoardFile;
using TestSupport::WriteBoardFile;

std::vector<std::pair<uint32_t, std::string>> g_calls;

void RecordMessage(uint32_t message, void* context) {
    g_calls.emplace_back(message, static_cast<const char*>(context));
}

cg_app_settings Settings(uint32_t flags) {
    cg_app_settings s = {};
    s.flags = flags;
    return s;
}

TEST(AppLoop, MessagesReachTheChainNewestFirstAndWakeUpsDoNot) {
    g_calls.clear();
    cg_app_settings s = Settings(0);
    ASSERT_EQ(CG_OK, cg_app_create("apptest", &s));
    cg_app_msg_chain(RecordMessage, const_cast<char*>("first"));
    cg_app_msg_chain(RecordMessage, const_cast<char*>("second"));
    std::thread poster([] {
        for (uint32_t m : {7u, 0xFFFFu, 9u, 1u, 5u}) EXPECT_EQ(CG_OK, cg_app_post(m));
    });
    poster.join();
    EXPECT_EQ(CG_OK, cg_app_loop());
    std::vector<std::pair<uint32_t, std::string>> expect = {
        {7, "second"}, {7, "first"}, {9, "second"}, {9, "first"}, {1, "second"}, {1, "first"}};
    EXPECT_EQ(expect, g_calls);  // nothing after the stop message is read
    EXPECT_EQ(CG_OK, cg_app_destroy());
}

TEST(AppLoop, FullPipeRefusesAPost) {
    cg_app_settings s = Settings(0);
    ASSERT_EQ(CG_OK, cg_app_create("apptest", &s));
    cg_result rc = CG_OK;
    for (int i = 0; i < 1 << 20 && rc == CG_OK; ++i) rc = cg_app_post(3);
    EXPECT_EQ(CG_ERR_FAIL, rc);
    EXPECT_EQ(CG_OK, cg_app_destroy());
}

struct PollProbe {
    cg_poll_entry entry = {};
    int calls = 0;
    bool removeSelf = false;
    bool stopAfterTwo = false;
};

void OnPollProbe(cg_poll_entry* entry, void* context) {
    auto* p = static_cast<PollProbe*>(context);
    ++p->calls;
    EXPECT_EQ(entry, &p->entry);
    EXPECT_TRUE(entry->revents & CG_POLL_IN);
    if (p->removeSelf) cg_app_poll_unchain(entry);
    if (p->stopAfterTwo && p->calls == 2) cg_app_post(CG_APP_MSG_STOP);
}

TEST(AppLoop, EntryRemovedInItsOwnCallbackLeavesAtTheNextWait) {
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    ASSERT_EQ(1, ::write(fds[1], "x", 1));  // stays readable throughout
    cg_app_settings s = Settings(0);
    ASSERT_EQ(CG_OK, cg_app_create("apptest", &s));
    PollProbe a, b;
    for (PollProbe* p : {&a, &b}) {
        p->entry.type = CG_POLL_ENTRY_FD_PTR;
        p->entry.handle.fd_ptr = &fds[0];
        p->entry.events = CG_POLL_IN;
        p->entry.callback = OnPollProbe;
        p->entry.context = p;
    }
    a.removeSelf = true;
    b.stopAfterTwo = true;
    ASSERT_EQ(CG_OK, cg_app_poll_chain(&a.entry));
    ASSERT_EQ(CG_OK, cg_app_poll_chain(&b.entry));
    cg_app_loop();
    EXPECT_EQ(1, a.calls);
    EXPECT_GE(b.calls, 2);  // also called while the stop message queues up
    cg_app_destroy();
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(PollSet, EventsAreTranslatedAndSlotsRunOut) {
    cg_pollset* set = nullptr;
    ASSERT_EQ(CG_OK, cg_pollset_create(&set, 2));
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    ::close(fds[1]);  // the read end now reports a hang-up
    PollProbe hup;
    hup.entry.type = CG_POLL_ENTRY_FD;
    hup.entry.handle.fd = fds[0];
    hup.entry.events = CG_POLL_IN;
    PollProbe none;
    none.entry.type = CG_POLL_ENTRY_FD;
    none.entry.handle.fd = fds[0];
    none.entry.events = 0;
    ASSERT_EQ(CG_OK, cg_pollset_add(set, &hup.entry));
    ASSERT_EQ(CG_OK, cg_pollset_add(set, &none.entry));
    PollProbe third;
    EXPECT_EQ(CG_ERR_NO_MEMORY, cg_pollset_add(set, &third.entry));
    EXPECT_EQ(CG_OK, cg_pollset_remove(set, &third.entry));  // absent: fine
    EXPECT_EQ(CG_OK, cg_pollset_wait(set, 0));
    EXPECT_EQ(CG_POLL_HUP, hup.entry.revents & CG_POLL_HUP);
    EXPECT_EQ(0, hup.entry.revents & CG_POLL_OUT);
    EXPECT_EQ(fds[0], cg_poll_entry_fd(&hup.entry));

    // Removed slots stay taken until the next wait drops them.
    cg_pollset_remove(set, &hup.entry);
    cg_pollset_remove(set, &none.entry);
    EXPECT_EQ(CG_ERR_NO_MEMORY, cg_pollset_add(set, &third.entry));
    EXPECT_EQ(CG_OK, cg_pollset_wait(set, 0));  // now empty
    int closedFd = ::dup(fds[0]);
    ::close(closedFd);
    PollProbe invalid;
    invalid.entry.type = CG_POLL_ENTRY_FD;
    invalid.entry.handle.fd = closedFd;
    invalid.entry.events = CG_POLL_IN;
    ASSERT_EQ(CG_OK, cg_pollset_add(set, &invalid.entry));
    EXPECT_EQ(CG_OK, cg_pollset_wait(set, 0));
    EXPECT_EQ(CG_POLL_NVAL, invalid.entry.revents);
    cg_pollset_destroy(set);
    ::close(fds[0]);
}

TEST(PollSet, WaitLimitsRunOnTheClockSeam) {
    Board::Clock::ManualScope clock;
    cg_pollset* set = nullptr;
    ASSERT_EQ(CG_OK, cg_pollset_create(&set, 4));
    // Empty set: 0 or less returns at once, anything else sleeps it.
    EXPECT_EQ(CG_OK, cg_pollset_wait(set, 0));
    EXPECT_EQ(CG_OK, cg_pollset_wait(set, -1));

    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    cg_poll_entry quiet = {};
    quiet.type = CG_POLL_ENTRY_FD;
    quiet.handle.fd = fds[0];
    quiet.events = CG_POLL_IN;
    for (bool withEntry : {false, true}) {
        if (withEntry) cg_pollset_add(set, &quiet);
        std::atomic<bool> done{false};
        cg_result rc = 0;
        const int64_t start = Board::Clock::MonotonicUs();
        std::thread waiter([&] {
            rc = cg_pollset_wait(set, 500000);
            done = true;
        });
        // Half a second of seam time, in steps the waiter can see.
        while (!done) {
            Board::Clock::Advance(50000);
            std::this_thread::yield();
        }
        waiter.join();
        EXPECT_EQ(CG_ERR_TIMEOUT, rc) << withEntry;
        EXPECT_GE(Board::Clock::MonotonicUs() - start, 500000) << withEntry;
    }
    cg_pollset_destroy(set);
    ::close(fds[0]);
    ::close(fds[1]);
}

// --- pid file -------------------------------------------------------------------

class PidFile : public ::testing::Test {
protected:
    void TearDown() override {
        for (pid_t pid : children_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    // A child that runs this same program and waits to be killed.
    pid_t SameProgram() {
        pid_t pid = ::fork();
        if (pid == 0) {
            for (;;) ::pause();
        }
        children_.push_back(pid);
        return pid;
    }
    pid_t OtherProgram() {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::execlp("sleep", "sleep", "60", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        children_.push_back(pid);
        // The child runs this program until its exec is done.
        std::string self = std::filesystem::read_symlink("/proc/self/exe");
        std::string link = "/proc/" + std::to_string(pid) + "/exe";
        for (int i = 0; i < 20000; ++i) {
            std::error_code ec;
            auto target = std::filesystem::read_symlink(link, ec);
            if (!ec && target != self) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return pid;
    }
    pid_t DeadProcess() {
        pid_t pid = ::fork();
        if (pid == 0) ::_exit(0);
        ::waitpid(pid, nullptr, 0);
        return pid;
    }
    // A child that ended and is not reaped yet: its program link is gone.
    pid_t Zombie() {
        pid_t pid = ::fork();
        if (pid == 0) ::_exit(0);
        children_.push_back(pid);
        const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
        for (int i = 0; i < 20000 && StateOf(stat) != 'Z'; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return pid;
    }
    // A kernel thread (no program at all), or 0 where none is visible.
    static pid_t KernelThread() {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::error_code ec;
            (void)std::filesystem::read_symlink(entry.path() / "exe", ec);
            const char state = StateOf(entry.path() / "stat");
            if (ec == std::errc::no_such_file_or_directory && state != 'Z' && state != 0) {
                return static_cast<pid_t>(std::stol(name));
            }
        }
        return 0;
    }
    static char StateOf(const std::filesystem::path& stat) {
        std::ifstream in(stat);
        std::string line;
        std::getline(in, line);
        const size_t close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
    }
    void WritePid(pid_t pid) { WriteBoardFile(kPath, std::to_string(pid) + "\n"); }
    bool FileThere() { return std::filesystem::exists(BoardFile(kPath)); }

    static constexpr const char* kPath = "/var/run/pidtest.pid";
    std::vector<pid_t> children_;
};

TEST_F(PidFile, CheckCases) {
    pid_t got = 0;
    std::filesystem::remove(BoardFile(kPath));
    EXPECT_EQ(-9, cg_app_pidfile_check(kPath, &got));

    // A file that exists but cannot be opened (a dangling link).
    ASSERT_EQ(0, ::symlink("/nonexistent/target", BoardFile(kPath).c_str()));
    EXPECT_EQ(-10, cg_app_pidfile_check(kPath, &got));
    std::filesystem::remove(BoardFile(kPath));

    // A link to a pid file elsewhere is not followed either.
    WriteBoardFile("/var/run/elsewhere.pid", std::to_string(SameProgram()) + "\n");
    ASSERT_EQ(0, ::symlink(BoardFile("/var/run/elsewhere.pid").c_str(), BoardFile(kPath).c_str()));
    EXPECT_EQ(-10, cg_app_pidfile_check(kPath, &got));
    std::filesystem::remove(BoardFile(kPath));

    struct Case {
        const char* what;
        pid_t pid;
        int expect;
        bool kept;
    } cases[] = {
        {"same program", SameProgram(), 0, true},
        {"dead process", DeadProcess(), -11, false},
        {"other program", OtherProgram(), -12, false},
        {"zombie", Zombie(), -12, false},
        {"kernel thread", KernelThread(), -12, false},
        {"our own pid", ::getpid(), -11, false},
        {"garbage", 0, -11, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.pid == 0 && std::strcmp(c.what, "garbage") != 0) continue;  // none visible here
        if (c.pid) {
            WritePid(c.pid);
        } else {
            WriteBoardFile(kPath, "not a pid\n");
        }
        got = -1;
        EXPECT_EQ(c.expect, cg_app_pidfile_check(kPath, &got)) << c.what;
        if (c.pid) {
            EXPECT_EQ(c.pid, got) << c.what;
        }
        EXPECT_EQ(c.kept, FileThere()) << c.what;
    }
}

TEST_F(PidFile, SingletonRefusesASecondInstanceAndTakesStaleFiles) {
    const char* identity = "pidtest";
    WritePid(SameProgram());
    EXPECT_EQ(0, cg_app_check_pidfile(identity, nullptr));
    EXPECT_EQ(CG_OK, cg_app_is_running(identity));
    cg_app_settings s = Settings(CG_APP_FLAG_PIDFILE);
    EXPECT_EQ(CG_ERR_FAIL, cg_app_create(identity, &s));
    EXPECT_EQ(CG_ERR_FAIL, cg_app_singleton_on(identity));

    // A dead owner: the file is taken over and removed again at the end.
    WritePid(DeadProcess());
    ASSERT_EQ(CG_OK, cg_app_create(identity, &s));
    EXPECT_EQ(std::to_string(::getpid()) + "\n", TestSupport::ReadBoardFile(kPath));
    // Our own pid reads as stale: a restarted program is never blocked.
    EXPECT_EQ(-11, cg_app_check_pidfile(identity, nullptr));
    EXPECT_EQ(CG_OK, cg_app_singleton_on(identity));
    EXPECT_TRUE(FileThere());
    EXPECT_EQ(CG_OK, cg_app_destroy());
    EXPECT_FALSE(FileThere());
    EXPECT_EQ(CG_ERR_FAIL, cg_app_is_running(identity));
    EXPECT_EQ(CG_ERR_FAIL, cg_app_send_signal(identity, 1));
    EXPECT_EQ(CG_ERR_FAIL, cg_app_send_signal(identity, 3));
}

TEST_F(PidFile, SingletonNeverWritesThroughALink) {
    const char* identity = "pidtest";
    const std::filesystem::path outside = ::testing::TempDir() + "pidtest-outside-" +
                                          std::to_string(::getpid());
    std::filesystem::remove(outside);
    for (bool dangling : {true, false}) {
        SCOPED_TRACE(dangling ? "dangling link" : "link to a file");
        if (!dangling) TestSupport::WriteBoardFile("/var/run/kept.txt", "kept\n");
        const std::string target = dangling ? outside.string() : BoardFile("/var/run/kept.txt");
        ASSERT_EQ(0, ::symlink(target.c_str(), BoardFile(kPath).c_str()));
        EXPECT_EQ(CG_OK, cg_app_singleton_on(identity));
        EXPECT_FALSE(std::filesystem::is_symlink(BoardFile(kPath)));
        EXPECT_EQ(std::to_string(::getpid()) + "\n", TestSupport::ReadBoardFile(kPath));
        EXPECT_FALSE(std::filesystem::exists(outside));
        if (!dangling) {
            EXPECT_EQ("kept\n", TestSupport::ReadBoardFile("/var/run/kept.txt"));
        }
        EXPECT_EQ(CG_OK, cg_app_singleton_off(identity));
    }
}

}  // namespace

#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/command_runner.h"
#include "src/cg/board/fs_space.h"
#include "src/cg/board/host_calls.h"
#include "src/cg/board/journal.h"
#include "src/cg/board/product_settings.h"
#include "tests/support/clock_steps.h"
#include "tests/support/test_board.h"
#include "tests/support/eventually.h"

namespace {

using TestSupport::BoardRoot;

bool JournalHas(const std::string& needle) {
    auto lines = Board::ReadJournal();
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(needle) != std::string::npos;
    });
}

TEST(BoardRoot, DevicePathsResolveUnderTheRoot) {
    const std::string root = BoardRoot();
    struct Case {
        std::string in, out;
    } cases[] = {
        {"/etc/conf/config.json", root + "/etc/conf/config.json"},
        {"/dev/watchdog", root + "/dev/watchdog"},
        {"/", root + "/"},
        {"relative/file", "relative/file"},
        {"", ""},
        {root + "/etc/x", root + "/etc/x"},  // already resolved stays
    };
    for (const auto& c : cases) EXPECT_EQ(Board::Path(c.in), c.out) << c.in;
    EXPECT_TRUE(Board::IsSimulated());
}

TEST(BoardRoot, UnsetRootMeansTheDeviceItself) {
    std::string saved = BoardRoot();
    ::unsetenv("PELUX_ROOT");
    Board::ReloadRoot();
    EXPECT_EQ(Board::Path("/etc/conf"), "/etc/conf");
    EXPECT_FALSE(Board::IsSimulated());
    ::setenv("PELUX_ROOT", (saved + "///").c_str(), 1);
    Board::ReloadRoot();
    EXPECT_EQ(Board::Root(), saved);
}

// A thread that lives as long as the process (the clock control's watcher)
// resolves paths while a test lays a fresh board: each path it gets is under
// one root or the other, never a torn one (the thread tree checks the race).
TEST(BoardRoot, PathsResolvedOnAnotherThreadWhileTheRootIsReloaded) {
    const std::string saved = BoardRoot();
    const std::string other = saved + "-other";
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread resolver([&] {
        while (!stop.load()) {
            const std::string p = Board::Path("/etc/conf");
            if (p != saved + "/etc/conf" && p != other + "/etc/conf") bad.fetch_add(1);
            if (!Board::IsSimulated() || Board::Root().empty()) bad.fetch_add(1);
        }
    });
    for (int i = 0; i < 200; ++i) {
        ::setenv("PELUX_ROOT", (i % 2 ? saved : other).c_str(), 1);
        Board::ReloadRoot();
    }
    stop = true;
    resolver.join();
    ::setenv("PELUX_ROOT", saved.c_str(), 1);
    Board::ReloadRoot();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(Board::Root(), saved);
}

// A child forked while another thread resolves paths resolves its own:
// the fork never leaves it a lock held by a thread it does not have. The
// child's alarm turns a hang into a failure.
TEST(BoardRoot, AChildForkedWhileAnotherThreadResolvesPathsResolvesItsOwn) {
    const std::string expected = BoardRoot() + "/etc/conf";
    std::atomic<bool> stop{false};
    std::thread resolver([&] {
        while (!stop.load()) (void)Board::Path("/etc/conf");
    });
    int hung = 0, wrong = 0;
    for (int i = 0; i < 200; ++i) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::alarm(60);
            ::_exit(Board::Path("/etc/conf") == expected ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        if (WIFSIGNALED(status)) {
            ++hung;
            break;
        }
        if (WEXITSTATUS(status) != 0) ++wrong;
    }
    stop = true;
    resolver.join();
    EXPECT_EQ(hung, 0);
    EXPECT_EQ(wrong, 0);
}

// A mounted card image of the board measures as the card; anything else
// (no mount, a device outside the board's /dev) as the host file system.
TEST(BoardFileSystem, CardMountsMeasureTheCardOthersTheHost) {
    namespace fs = std::filesystem;
    const uint64_t mib = 1u << 20;
    TestSupport::WriteBoardFile("/dev/mmcblk0", "");
    fs::resize_file(TestSupport::BoardFile("/dev/mmcblk0"), 8 * mib);
    TestSupport::WriteBoardFile("/etc/card.img", "");
    fs::resize_file(TestSupport::BoardFile("/etc/card.img"), 8 * mib);
    TestSupport::WriteBoardFile("/mnt/my card/DCIM/a.bin", std::string(mib, 'x'));
    uint64_t used = 0;
    for (const auto& e : fs::recursive_directory_iterator(TestSupport::BoardFile("/mnt/my card"))) {
        struct stat st;
        ASSERT_EQ(0, ::lstat(e.path().c_str(), &st));
        used += static_cast<uint64_t>(st.st_blocks) * 512;
    }
    struct statvfs host {};
    ASSERT_EQ(0, ::statvfs(TestSupport::BoardFile("/mnt/my card").c_str(), &host));
    const uint64_t hostTotal = static_cast<uint64_t>(host.f_frsize) * host.f_blocks;
    struct Case {
        const char* name;
        std::string table;
        uint64_t total;
    } cases[] = {
        {"no mount", "", hostTotal},
        {"card image", "/dev/mmcblk0 /mnt/my\\040card vfat rw 0 0\n", 8 * mib},
        {"image outside /dev", "/dev/../etc/card.img /mnt/my\\040card vfat rw 0 0\n", hostTotal},
        {"a mount elsewhere", "/dev/mmcblk0 /mnt/other vfat rw 0 0\n", hostTotal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::WriteBoardFile("/proc/mounts", c.table);
        Board::FileSystemSpace space;
        ASSERT_TRUE(Board::GetFileSystemSpace("/mnt/my card/DCIM", &space));
        EXPECT_EQ(c.total, space.total);
        if (c.total == 8 * mib) { EXPECT_EQ(8 * mib - used, space.free); }
        EXPECT_LE(space.free, space.total);
    }
    std::remove(TestSupport::BoardFile("/proc/mounts").c_str());
    Board::FileSystemSpace none;
    EXPECT_FALSE(Board::GetFileSystemSpace("/no/such/dir", &none));
    // The slot is empty again for the cases after this one.
    fs::remove(TestSupport::BoardFile("/dev/mmcblk0"));
    fs::remove(TestSupport::BoardFile("/etc/card.img"));
    fs::remove_all(TestSupport::BoardFile("/mnt/my card"));
}

TEST(Runner, CapturesOutputAndStatus) {
    auto r = Board::RunShell("printf 'ok\\r\\nsecond'; exit 3");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, "ok\r\nsecond");
    EXPECT_TRUE(JournalHas("cmd printf"));

    auto a = Board::RunArgv({"printf", "%s|%s", "a b", "c"});
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.output, "a b|c");
    EXPECT_TRUE(JournalHas("exec 'printf' '%s|%s' 'a b' 'c'"));

    auto missing = Board::RunArgv({"no-such-program-here"});
    EXPECT_EQ(missing.status, -1);

    auto limited = Board::RunShell("head -c 10000 /dev/zero", 100);
    EXPECT_EQ(limited.output.size(), 100u);
    EXPECT_TRUE(limited.truncated);
    EXPECT_EQ(limited.status, 0);
}

// The dangerous commands the product runs: each must land in the journal
// and leave the host alone.
TEST(Runner, HostChangingCommandsAreJournaledNotRun) {
    const char* commands[] = {
        "reboot",
        "/sbin/reboot -f",
        "halt",
        "poweroff",
        "killall -9 udhcpc",
        "kill -9 1",
        "fw_setenv bootcmd x",
        "ifconfig eth0 down",
        "ip link set eth0 down",
        "udhcpc -i wlan0 -q",
        "wpa_supplicant -B -i wlan0 -c /etc/conf/wpa.cfg",
        "hostapd /tmp/hostapd.conf",
        "iwconfig wlan0 mode monitor",
        "date -s '2020-01-01 00:00:00'",
        "hwclock -w",
        "iperf3 -c 127.0.0.1",
    };
    for (const char* c : commands) {
        auto r = Board::RunShell(c);
        EXPECT_EQ(r.status, 0) << c;
        std::string name = c;
        name = name.substr(0, name.find(' '));
        name = name.substr(name.rfind('/') + 1);
        EXPECT_TRUE(JournalHas("prog " + name)) << c;
    }
    // The card programs act on the board's simulated card and, with no
    // card in the slot, fail as the real ones do.
    for (const char* c : {"mount -t vfat /dev/mmcblk0p1 /mnt/sdcard", "umount /mnt/sdcard",
                          "mkfs.vfat /dev/mmcblk0", "mkfs.exfat /dev/mmcblk0"}) {
        EXPECT_GT(Board::RunShell(c).status, 0) << c;
        std::string name = c;
        EXPECT_TRUE(JournalHas("prog " + name.substr(0, name.find(' ')))) << c;
    }
    // argv form takes the same stand-ins, absolute or on PATH.
    EXPECT_EQ(Board::RunArgv({"/sbin/reboot"}).status, 0);
    EXPECT_GT(Board::RunArgv({"mount", "/dev/x", "/mnt/sdcard"}).status, 0);
    EXPECT_TRUE(JournalHas("prog mount /dev/x /mnt/sdcard"));
}

TEST(Runner, DevicePathsInShellLinesStayOnTheBoard) {
    auto r = Board::RunShell(
        "echo 3 > /proc/sys/vm/drop_caches; mkdir -p /etc/conf && "
        "echo made > /etc/conf/marker; cat /etc/conf/marker; echo x > /dev/null");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "made\n");
    EXPECT_EQ(TestSupport::ReadBoardFile("/proc/sys/vm/drop_caches"), "3\n");
    EXPECT_FALSE(std::filesystem::exists("/etc/conf/marker"));

    // Single-quoted text is data, never a path to move.
    EXPECT_EQ(Board::RunShell("printf %s '/etc/passwd'").output, "/etc/passwd");
    EXPECT_EQ(Board::ResolveShellText("cat \"/etc/x\" VAR=/tmp/y /usr/bin/awk"),
              "cat \"" + BoardRoot() + "/etc/x\" VAR=" + BoardRoot() +
                  "/tmp/y /usr/bin/awk");
}

TEST(Runner, QuotedOutsideInputIsOneWord) {
    const std::string hostile[] = {
        "plain", "two words", "it's", "$(touch /tmp/pwned)", "`id`", "a;reboot",
        "line\nbreak", "\"dq\"", "back\\slash", "", "-n", "*",
    };
    const size_t before = Board::ReadJournal().size();
    for (const auto& h : hostile) {
        auto r = Board::RunShell("printf '%s' " + Board::ShellQuote(h));
        EXPECT_EQ(r.output, h) << h;
    }
    EXPECT_FALSE(std::filesystem::exists(TestSupport::BoardFile("/tmp/pwned")));
    // Other cases of this program may have journalled a reboot before.
    const auto lines = Board::ReadJournal();
    EXPECT_TRUE(std::none_of(lines.begin() + static_cast<std::ptrdiff_t>(std::min(before, lines.size())),
                             lines.end(), [](const std::string& l) { return l.find("prog reboot") != std::string::npos; }));
}

TEST(Runner, ChildStartsWithDefaultSignalsAndNoInheritedDescriptors) {
    ::signal(SIGPIPE, SIG_IGN);
    // A descriptor that is not close-on-exec, like a leaked socket.
    ASSERT_EQ(::dup2(1, 117), 117);
    auto r = Board::RunShell("grep -E '^Sig(Ign|Blk)' /proc/self/status; ls /proc/self/fd");
    ::signal(SIGPIPE, SIG_DFL);
    ::close(117);
    EXPECT_NE(r.output.find("SigBlk:\t0000000000000000"), std::string::npos) << r.output;
    // No standard signal ignored (glibc keeps its own two above 31).
    size_t ign = r.output.find("SigIgn:\t");
    ASSERT_NE(ign, std::string::npos) << r.output;
    unsigned long long mask = std::strtoull(r.output.c_str() + ign + 8, nullptr, 16);
    EXPECT_EQ(mask & 0x7FFFFFFFull, 0u) << r.output;
    EXPECT_EQ(r.output.find("117"), std::string::npos) << r.output;
}

TEST(Runner, PipeReadsAndWrites) {
    Board::CommandPipe in;
    ASSERT_TRUE(in.OpenShell("printf 'a\\nb\\n'", "r"));
    char line[16];
    ASSERT_NE(fgets(line, sizeof line, in.Stream()), nullptr);
    EXPECT_STREQ(line, "a\n");
    EXPECT_EQ(in.Close(), 0);

    Board::CommandPipe out;
    ASSERT_TRUE(out.OpenShell("cat > /tmp/piped", "w"));
    fputs("written", out.Stream());
    EXPECT_EQ(out.Close(), 0);
    EXPECT_EQ(TestSupport::ReadBoardFile("/tmp/piped"), "written");
}

TEST(Runner, NothingRunsWithoutABoardRoot) {
    std::string saved = BoardRoot();
    ::unsetenv("PELUX_ROOT");
    Board::ReloadRoot();
    std::string marker = saved + "/tmp/should-not-exist";
    auto r = Board::RunShell("touch " + marker);
    auto a = Board::RunArgv({"touch", marker});
    Board::CommandPipe p;
    bool opened = p.OpenShell("touch " + marker, "r");
    EXPECT_EQ(Board::Reboot(0), -1);
    EXPECT_EQ(Board::SendSignal(::getpid(), 0), -1);
    EXPECT_EQ(Board::SyncDisks(), -1);
    ::setenv("PELUX_ROOT", saved.c_str(), 1);
    Board::ReloadRoot();
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(a.status, -1);
    EXPECT_FALSE(opened);
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(HostCalls, AreJournaledOnTheBoard) {
    EXPECT_EQ(Board::Reboot(0x1234567), 0);
    EXPECT_TRUE(JournalHas("sys reboot 19088743"));
    EXPECT_EQ(Board::SetHostName("cam"), 0);
    EXPECT_TRUE(JournalHas("sys sethostname cam"));
    EXPECT_EQ(Board::WatchdogWrite("V"), 0);
    EXPECT_TRUE(JournalHas("sys watchdog-write V"));
    EXPECT_EQ(Board::SyncDisks(), 0);
    EXPECT_TRUE(JournalHas("sys sync"));

    Board::Clock::ManualScope clock;
    struct timeval tv = {1234567890, 5};
    EXPECT_EQ(Board::SetSystemTime(tv), 0);
    EXPECT_TRUE(JournalHas("sys settimeofday 1234567890.000005"));
    EXPECT_EQ(Board::Clock::WallUs(), 1234567890000005LL);
}

// Whether the process has exec'd sleep (its name is then sleep's; its
// environment is laid out a moment later, which the signal call waits for).
bool RunsSleep(pid_t pid) {
    char buf[64] = {};
    const std::string comm = "/proc/" + std::to_string(pid) + "/comm";
    if (FILE* f = std::fopen(comm.c_str(), "r")) {
        if (!std::fgets(buf, sizeof buf, f)) buf[0] = '\0';
        std::fclose(f);
    }
    return std::string(buf) == "sleep\n";
}

TEST(HostCalls, SignalsReachOnlyProcessesOfThisBoard) {
    // Children that do not run on this board must not be signalled.
    struct Case {
        const char* name;
        bool emptyEnvironment;  // else the test's, without PELUX_ROOT
    } cases[] = {{"no board root", false}, {"empty environment", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pid_t foreign = ::fork();
        if (foreign == 0) {
            char* const argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
            char* const noEnv[] = {nullptr};
            ::unsetenv("PELUX_ROOT");
            ::execvpe("sleep", argv, c.emptyEnvironment ? noEnv : environ);
            ::_exit(127);
        }
        ASSERT_GT(foreign, 0);
        ASSERT_TRUE(TestSupport::Eventually([&] { return RunsSleep(foreign); })) << "the child never ran sleep";
        EXPECT_EQ(Board::SendSignal(foreign, SIGTERM), 0);
        EXPECT_TRUE(JournalHas("sys kill " + std::to_string(foreign) + " 15"));
        int status = 0;
        EXPECT_EQ(::waitpid(foreign, &status, WNOHANG), 0) << "foreign process was signalled";
        ::kill(foreign, SIGKILL);
        ::waitpid(foreign, &status, 0);
    }

    // One on this board is, even when signalled in the middle of its exec.
    pid_t own = ::fork();
    if (own == 0) {
        ::execlp("sleep", "sleep", "30", (char*)nullptr);
        ::_exit(127);
    }
    // Before its exec the child shows the test's start-up environment, which
    // may not name this board: only sleep's own is the one to judge.
    ASSERT_TRUE(TestSupport::Eventually([&] { return RunsSleep(own); })) << "the child never ran sleep";
    EXPECT_EQ(Board::SendSignal(own, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(own, &status, 0), own);
    EXPECT_TRUE(WIFSIGNALED(status));
}

TEST(Clock, ManualClockDrivesWaits) {
    Board::Clock::ManualScope clock(5000000, 1700000000000000LL);
    EXPECT_EQ(Board::Clock::MonotonicUs(), 5000000);
    std::mutex m;
    std::condition_variable cv;
    std::atomic<int> result{-1};
    const int64_t deadline = Board::Clock::MonotonicUs() + 100000;
    std::thread waiter([&] {
        std::unique_lock<std::mutex> lock(m);
        result = Board::Clock::WaitUntil(cv, lock, deadline, [] { return false; }) ? 1 : 0;
    });
    // A wall clock jump must not end the wait.
    Board::Clock::SetWallUs(1800000000000000LL);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(result.load(), -1);
    Board::Clock::Advance(99999);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(result.load(), -1);
    Board::Clock::Advance(1);
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_EQ(Board::Clock::WallUs(), 1800000000100000LL);

    // An hour-long sleep ends as soon as the clock has moved an hour.
    std::atomic<bool> woke{false};
    std::thread sleeper([&] {
        Board::Clock::SleepUs(3600LL * 1000000);
        woke = true;
    });
    // The sleeper may read the clock before or after a step: keep stepping.
    while (!woke) {
        Board::Clock::Advance(3600LL * 1000000);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sleeper.join();
}

TEST(Clock, PredicateEndsWaitEarly) {
    std::mutex m;
    std::condition_variable cv;
    bool ready = false;
    std::thread t([&] {
        std::lock_guard<std::mutex> lock(m);
        ready = true;
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(m);
    EXPECT_TRUE(Board::Clock::WaitFor(cv, lock, 10LL * 1000000, [&] { return ready; }));
    lock.unlock();
    t.join();
    int64_t before = Board::Clock::MonotonicUs();
    std::unique_lock<std::mutex> lock2(m);
    EXPECT_FALSE(Board::Clock::WaitFor(cv, lock2, 20000, [] { return false; }));
    EXPECT_GE(Board::Clock::MonotonicUs() - before, 20000);
}

TEST(Clock, PollWaitsForReadinessUntilTheSeamDeadline) {
    Board::Clock::ManualScope clock;
    int p[2];
    ASSERT_EQ(0, ::pipe(p));
    struct pollfd in = {p[0], POLLIN, 0};
    // A deadline that has passed still looks once.
    EXPECT_EQ(0, Board::Clock::Poll(&in, 1, Board::Clock::MonotonicUs()));
    ASSERT_EQ(1, ::write(p[1], "x", 1));
    EXPECT_EQ(1, Board::Clock::Poll(&in, 1, Board::Clock::MonotonicUs() - 1));
    EXPECT_EQ(1, Board::Clock::Poll(&in, 1, -1));
    char c;
    ASSERT_EQ(1, ::read(p[0], &c, 1));

    // An hour-long deadline passes as soon as the clock has moved an hour.
    const int64_t deadline = Board::Clock::MonotonicUs() + 3600LL * 1000000;
    std::atomic<int> result{-2};
    std::thread waiter([&] {
        struct pollfd w = {p[0], POLLIN, 0};
        result = Board::Clock::Poll(&w, 1, deadline);
    });
    while (result == -2) {
        Board::Clock::Advance(60LL * 1000000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waiter.join();
    EXPECT_EQ(0, result.load());
    EXPECT_GE(Board::Clock::MonotonicUs(), deadline);

    // Without a deadline only readiness ends the wait.
    result = -2;
    std::thread unlimited([&] {
        struct pollfd w = {p[0], POLLIN, 0};
        result = Board::Clock::Poll(&w, 1, -1);
    });
    Board::Clock::Advance(24LL * 3600 * 1000000);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(1, ::write(p[1], "y", 1));
    unlimited.join();
    EXPECT_EQ(1, result.load());
    ::close(p[0]);
    ::close(p[1]);
}

// Each kind of timed wait is listed with its deadline and thread while it
// lasts, and the clock steps from one deadline to the next exactly.
TEST(Clock, ManualWaitsAreListedAndSteppedToTheirDeadlines) {
    Board::Clock::ManualScope clock(5000000);
    int p[2];
    ASSERT_EQ(0, ::pipe(p));
    std::mutex m;
    std::condition_variable cv;
    const struct {
        const char* kind;
        std::function<void(int64_t)> wait;  // waits until the deadline given
    } kinds[] = {
        {"sleep", [](int64_t deadline) { Board::Clock::SleepUs(deadline - Board::Clock::MonotonicUs()); }},
        {"condition",
         [&](int64_t deadline) {
             std::unique_lock<std::mutex> lock(m);
             Board::Clock::WaitUntil(cv, lock, deadline, [] { return false; });
         }},
        {"descriptor",
         [&](int64_t deadline) {
             struct pollfd in = {p[0], POLLIN, 0};
             Board::Clock::Poll(&in, 1, deadline);
         }},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.kind);
        const int64_t start = Board::Clock::MonotonicUs();
        const int64_t first = start + 3600LL * 1000000, second = start + 3600LL * 1000000 + 7;
        std::atomic<int> thread{0};
        std::atomic<int64_t> ended[2] = {{0}, {0}};
        std::thread early([&] {
            thread = static_cast<int>(::gettid());
            k.wait(first);
            ended[0] = Board::Clock::MonotonicUs();
        });
        std::thread late([&] {
            k.wait(second);
            ended[1] = Board::Clock::MonotonicUs();
        });
        ASSERT_TRUE(TestSupport::Eventually([] { return Board::Clock::ManualWaits().size() == 2; },
                                            std::chrono::minutes(5)));
        const auto listed = Board::Clock::ManualWaits();
        EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [&](const Board::Clock::PendingWait& w) {
            return w.deadlineUs == first && w.thread == thread;
        }));

        EXPECT_EQ(first - start, TestSupport::StepClock());
        early.join();
        EXPECT_EQ(first, ended[0].load());
        EXPECT_EQ(7, TestSupport::StepClock());
        late.join();
        EXPECT_EQ(second, ended[1].load());
        EXPECT_TRUE(Board::Clock::ManualWaits().empty());
    }
    ::close(p[0]);
    ::close(p[1]);
}

TEST(ProductSettings, ComeFromTheProductFile) {
    EXPECT_EQ(Board::ProductSetting("package_salt"), "5a0c93e1b7d2f468");
    EXPECT_EQ(Board::ProductSetting("no_such_key", "dflt"), "dflt");
    const std::string product = TestSupport::ReadBoardFile("/opt/pelux/product.conf");
    TestSupport::WriteBoardFile("/opt/pelux/product.conf", "# c\n a = b = c \n");
    Board::ReloadRoot();
    EXPECT_EQ(Board::ProductSetting("a"), "b = c");
    // The board's own settings back for the cases after this one.
    TestSupport::WriteBoardFile("/opt/pelux/product.conf", product);
    Board::ReloadRoot();
}

}  // namespace

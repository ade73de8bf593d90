#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/DeviceBox.h"
#include "device/reboot/ExceptionProc.h"
#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/journal.h"
#include "tests/support/board_device_box.h"
#include "tests/support/eventually.h"
#include "tests/support/small_disk.h"
#include "tests/support/test_board.h"

namespace {

using Device::CExceptionProc;
using std::chrono::milliseconds;
using TestSupport::BoardFile;
using TestSupport::ReadBoardFile;
using TestSupport::WriteBoardFile;

const char kRecord[] = "/etc/conf/exception_record.cfg";
const char kCauses[] = "/etc/conf/reboot_cause.log";
// The manual wall clock's start, 2023-11-14 22:13:20 UTC.
const char kStamp[] = "2023-11-14 22:13:20";

// The cause log with each line's local time replaced by "<t>" (the time
// depends on how far the clock pump got).
std::string Unstamped(const std::string& text) {
    const std::string form = "dddd-dd-dd dd:dd:dd";
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line)) {
        size_t colon = line.rfind(':', line.size() > form.size() ? line.size() - form.size() : 0);
        bool stamped = colon != std::string::npos && line.size() - colon - 1 == form.size();
        for (size_t i = 0; stamped && i < form.size(); ++i) {
            char c = line[colon + 1 + i];
            stamped = form[i] == 'd' ? (c >= '0' && c <= '9') : c == form[i];
        }
        out += (stamped ? line.substr(0, colon) + ":<t>" : line) + "\n";
    }
    return out;
}

bool BoardHas(const char* devicePath) { return std::filesystem::exists(BoardFile(devicePath)); }

void RemoveBoardFile(const char* devicePath) { std::filesystem::remove(BoardFile(devicePath)); }

// Journal lines written from here on.
class JournalTail {
   public:
    JournalTail() : from_(Board::ReadJournal().size()) {}
    std::vector<std::string> Lines() const {
        std::vector<std::string> all = Board::ReadJournal();
        return std::vector<std::string>(all.begin() + static_cast<long>(from_), all.end());
    }
    int Reboots() const {
        int n = 0;
        for (const std::string& l : Lines()) n += l == "cmd reboot";
        return n;
    }

   private:
    size_t from_;
};

// Runs a call that may take the reboot path's 2 s pause, moving the manual
// clock on while it is blocked.
template <class F>
auto WithClock(F call) -> decltype(call()) {
    Board::Clock::ManualScope clock;
    auto done = std::async(std::launch::async, call);
    while (done.wait_for(milliseconds(1)) != std::future_status::ready) {
        Board::Clock::Advance(100000);
    }
    return done.get();
}

class ExceptionProcTest : public ::testing::Test {
   protected:
    static void SetUpTestSuite() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        Base::LogInit("/tmp", "device.log");
        Base::LogSetLevel(0);
        // The device box (asked for the configuration directory) reads its
        // identity from the board's product directory, not the build tree.
        TestSupport::UseBoardDeviceBox();
        // Running for the suite, also when a suite before it stopped it
        // (Start answers false when it runs already).
        if (!CExceptionProc::Instance()->Start()) {
            ASSERT_FALSE(CExceptionProc::Instance()->RecordPath().empty());
        }
    }
    // Stopped for the program's later suites, which start it themselves.
    static void TearDownTestSuite() { CExceptionProc::Instance()->Stop(); }
    void SetUp() override {
        RemoveBoardFile(kRecord);
        RemoveBoardFile(kCauses);
    }
    static CExceptionProc& Proc() { return *CExceptionProc::Instance(); }
};

TEST_F(ExceptionProcTest, StartPlacesTheRecordAndStartAndStopAreSymmetrical) {
    EXPECT_EQ(kRecord, Proc().RecordPath());
    EXPECT_FALSE(Proc().Start()) << "started twice";
    CExceptionProc other;
    EXPECT_FALSE(other.Stop()) << "stopped without a start";
    EXPECT_TRUE(other.Start());
    EXPECT_TRUE(other.Stop());
    EXPECT_FALSE(other.Stop());
}

struct RecordCase {
    const char* what;
    const char* before;  // record file content, null: no file
    bool erase;          // DeleteException instead of WriteException
    const char* name;
    bool result;
    const char* after;  // null: no file; "=": unchanged
    int reboots;
};

TEST_F(ExceptionProcTest, RecordFileCases) {
    const std::string deep = "{\"a\":" + std::string(5000, '[') + std::string(5000, ']') + "}";
    const RecordCase cases[] = {
        {"first occurrence", nullptr, false, "a", true, "{\"a\":1}\n", 1},
        {"other names are kept", "{\"b\":2}\n", false, "a", true, "{\"a\":1,\"b\":2}\n", 1},
        {"third occurrence still reboots", "{\"a\":2}", false, "a", true, "{\"a\":3}\n", 1},
        {"fourth occurrence only counts", "{\"a\":3}", false, "a", true, "{\"a\":4}\n", 0},
        {"50 stays 50, file not rewritten", "{ \"a\" : 50, \"b\": 1 }", false, "a", false, "=", 0},
        {"text that is no JSON is deleted and reboots", "{\"a\":3", false, "a", false, nullptr, 1},
        {"an empty file is as corrupt", "", false, "a", false, nullptr, 1},
        {"JSON that is no object is as corrupt", "[1,2]", false, "a", false, nullptr, 1},
        {"JSON nested too deeply is as corrupt", deep.c_str(), false, "a", false, nullptr, 1},
        {"a count that is no number counts as none", "{\"a\":\"7\"}", false, "a", true,
         "{\"a\":1}\n", 1},
        {"a negative count counts as none", "{\"a\":-4}", false, "a", true, "{\"a\":1}\n", 1},
        {"a fractional count is cut", "{\"a\":3.5}", false, "a", true, "{\"a\":4}\n", 0},
        {"a count beyond 50 is clamped", "{\"a\":70}", false, "a", true, "{\"a\":50}\n", 0},
        {"a huge count is 50", "{\"a\":1e30}", false, "a", false, "=", 0},
        {"delete resets the count", "{\"a\":3,\"b\":1}", true, "a", true, "{\"a\":0,\"b\":1}\n", 0},
        {"delete of a name not held", "{\"a\":1}", true, "b", false, "=", 0},
        {"delete of a name already 0", "{\"a\":0}", true, "a", false, "=", 0},
        {"delete without a file", nullptr, true, "a", false, nullptr, 0},
        {"delete keeps a corrupt file", "oops", true, "a", false, "=", 0},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.what);
        RemoveBoardFile(kRecord);
        if (c.before) WriteBoardFile(kRecord, c.before);
        JournalTail journal;
        bool result = WithClock([&c] {
            return c.erase ? Proc().DeleteException(c.name) : Proc().WriteException(c.name);
        });
        EXPECT_EQ(c.result, result);
        if (!c.after) {
            EXPECT_FALSE(BoardHas(kRecord));
        } else {
            ASSERT_TRUE(BoardHas(kRecord));
            EXPECT_EQ(std::string(c.after) == "=" ? c.before : c.after, ReadBoardFile(kRecord));
        }
        EXPECT_EQ(c.reboots, journal.Reboots());
    }
}

TEST_F(ExceptionProcTest, AFaultRebootsThreeTimesThenOnlyCounts) {
    JournalTail journal;
    for (int i = 1; i <= 4; ++i) {
        EXPECT_TRUE(WithClock([] { return Proc().WriteException("reboot_by_no_video"); }));
        EXPECT_EQ(std::min(i, 3), journal.Reboots()) << "after write " << i;
        EXPECT_EQ("{\"reboot_by_no_video\":" + std::to_string(i) + "}\n", ReadBoardFile(kRecord));
    }
    const std::string line = "reboot_by_no_video:<t>\n";
    EXPECT_EQ(line + line + line, Unstamped(ReadBoardFile(kCauses)));

    // Recovered: the next fault reboots again, counted from 1.
    EXPECT_TRUE(Proc().DeleteException("reboot_by_no_video"));
    EXPECT_TRUE(WithClock([] { return Proc().WriteException("reboot_by_no_video"); }));
    EXPECT_EQ("{\"reboot_by_no_video\":1}\n", ReadBoardFile(kRecord));
    EXPECT_EQ(4, journal.Reboots());

    // A corrupt record: deleted and a reboot; the next fault starts anew.
    WriteBoardFile(kRecord, "\x01garbage");
    EXPECT_FALSE(WithClock([] { return Proc().WriteException("reboot_by_no_video"); }));
    EXPECT_FALSE(BoardHas(kRecord));
    EXPECT_TRUE(WithClock([] { return Proc().WriteException("reboot_by_no_video"); }));
    EXPECT_EQ("{\"reboot_by_no_video\":1}\n", ReadBoardFile(kRecord));
    EXPECT_EQ(6, journal.Reboots());

    // A name the record does not hold: logged, nothing written.
    EXPECT_FALSE(Proc().DeleteException("reboot_by_no_audio"));
    EXPECT_EQ("{\"reboot_by_no_video\":1}\n", ReadBoardFile(kRecord));

    const std::string log = ReadBoardFile("/tmp/device.log");
    EXPECT_NE(std::string::npos, log.find("reboot reason(reboot_by_no_video)"));
    EXPECT_NE(std::string::npos, log.find("reboot_by_no_audio is not member"));
}

// Cause line, the disks synced, a 2 s pause, the watchdog kick, then the
// reboot command.
TEST_F(ExceptionProcTest, RebootSequenceOrderAndPause) {
    const std::vector<std::string> expected = {"sys sync", "sys watchdog-write 1", "cmd reboot",
                                               "prog reboot "};
    {
        JournalTail journal;
        Board::Clock::ManualScope clock;
        auto done = std::async(std::launch::async,
                               [] { return Proc().WriteException("reboot_by_video_start_fail"); });
        ASSERT_TRUE(TestSupport::Eventually([] { return BoardHas(kCauses); })) << "no cause line";
        auto kicked = [&journal] {
            for (const std::string& l : journal.Lines()) {
                if (l.rfind("sys watchdog-write", 0) == 0) return true;
            }
            return false;
        };
        // Step the clock in 100 ms steps, each given time to be seen; the
        // pause starts after the cause line, so it takes 20 steps at least
        // however late the writer ran. Real time only stops a hang.
        int steps = 0;
        ASSERT_TRUE(TestSupport::Eventually([&] {
            if (kicked()) return true;
            Board::Clock::Advance(100000);
            ++steps;
            return TestSupport::Eventually(kicked, milliseconds(20));
        })) << "no watchdog kick";
        EXPECT_GE(steps, 20) << "paused less than 2 s";
        ASSERT_EQ(std::future_status::ready, done.wait_for(std::chrono::seconds(20)));
        EXPECT_TRUE(done.get());
        EXPECT_EQ(expected, journal.Lines());
        EXPECT_EQ(std::string("reboot_by_video_start_fail:") + kStamp + "\n",
                  ReadBoardFile(kCauses));
    }

    // Reboot: the same sequence whatever the count, and the record untouched.
    WriteBoardFile(kRecord, "{\"x\":40}");
    JournalTail again;
    WithClock([] {
        Proc().Reboot("reboot_by_cmd");
        return 0;
    });
    EXPECT_EQ(expected, again.Lines());
    EXPECT_EQ("{\"x\":40}", ReadBoardFile(kRecord));
}

TEST_F(ExceptionProcTest, UnwritableFilesStillReboot) {
    // The whole configuration directory gone: neither the record nor the
    // cause log can be written, and the device still reboots.
    const std::string conf = BoardFile("/etc/conf");
    std::filesystem::rename(conf, conf + ".away");
    JournalTail journal;
    bool written = WithClock([] { return Proc().WriteException("reboot_by_init_fail"); });
    std::filesystem::rename(conf + ".away", conf);
    EXPECT_FALSE(written);
    EXPECT_EQ(1, journal.Reboots());
    EXPECT_FALSE(BoardHas(kRecord));
}

TEST_F(ExceptionProcTest, CauseLogIsCutToItsLastWholeLines) {
    // 40000 bytes of numbered lines of varying length.
    std::string big;
    for (int i = 0; big.size() < 40000; ++i) {
        big +=
            "cause_" + std::to_string(i) + std::string(static_cast<size_t>(i % 37), 'x') + ":t\n";
    }
    big.resize(40000);
    big.back() = '\n';
    WriteBoardFile(kCauses, big);
    WithClock([] {
        Proc().Reboot("reboot_by_remove");
        return 0;
    });
    std::string tail = big.substr(big.size() - 4096);
    tail = tail.substr(tail.find('\n') + 1);
    EXPECT_EQ(tail + "reboot_by_remove:<t>\n", Unstamped(ReadBoardFile(kCauses)));

    // At the limit nothing is cut.
    std::string limit(32767, 'y');
    limit += "\n";
    WriteBoardFile(kCauses, limit);
    WithClock([] {
        Proc().Reboot("r");
        return 0;
    });
    EXPECT_EQ(limit + "r:<t>\n", Unstamped(ReadBoardFile(kCauses)));
}

TEST_F(ExceptionProcTest, CauseLogOnAFullFlashStaysWhole) {
    // A flash of ten pages that the log fills: neither the cut nor the new
    // line finds room, and the log keeps every line it had. With a few
    // bytes left the line goes in part, and that part is taken back.
    for (size_t size : {size_t{40960}, size_t{40955}}) {
        SCOPED_TRACE(size);
        std::string big;
        for (int i = 0; big.size() < size; ++i) big += "cause_" + std::to_string(i) + ":t\n";
        big.resize(size);
        big.back() = '\n';
        const bool ran = TestSupport::OnSmallDisk("/etc/conf", 40960, [&] {
            WriteBoardFile(kCauses, big);
            EXPECT_FALSE(Proc().write_reboot_cause("reboot_by_full"));
            EXPECT_EQ(big, ReadBoardFile(kCauses));
            EXPECT_FALSE(BoardHas("/etc/conf/reboot_cause.log$$$$"));
        });
        if (!ran) GTEST_SKIP() << "no mount namespace for the small disk";
    }
}

TEST_F(ExceptionProcTest, BeforeStartEveryFaultReboots) {
    CExceptionProc fresh;
    JournalTail journal;
    for (int i = 0; i < 4; ++i) {
        EXPECT_FALSE(WithClock([&fresh] { return fresh.WriteException("reboot_by_no_audio"); }));
    }
    EXPECT_EQ(4, journal.Reboots());
    EXPECT_FALSE(BoardHas(kRecord));
    EXPECT_FALSE(fresh.DeleteException("reboot_by_no_audio"));
}

// Writers on several threads: each read-modify-write of the record is
// whole, so no occurrence is lost.
TEST_F(ExceptionProcTest, ConcurrentWritersLoseNoCount) {
    WriteBoardFile(kRecord, "{\"n\":3,\"m\":3}");
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < 10; ++i) {
                Proc().WriteException(t % 2 ? "n" : "m");
                if (i % 5 == 0) Proc().DeleteException("absent");
            }
        });
    }
    for (std::thread& w : writers) w.join();
    EXPECT_EQ("{\"m\":23,\"n\":23}\n", ReadBoardFile(kRecord));
}

}  // namespace

// The factory tests: the ageing run stepped on the manual clock, the
// throughput server as the board's iperf3 stand-in, the RF script's
// arguments and the console switch's boot loader command.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "device/factory/FactoryCommand.h"
#include "device/factory/FactoryTestManager.h"
#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "tests/device/device_box_support.h"
#include "src/cg/board/command_runner.h"
#include "tests/support/eventually.h"
#include "tests/support/test_board.h"

namespace {

using BoxTest::JournalTail;
using BoxTest::LogTail;
using Device::CFactoryTestManager;
using TestSupport::BoardFile;
using TestSupport::Eventually;
using TestSupport::ReadBoardFile;
using TestSupport::WriteBoardFile;

// What the tests drove, one text per call ("led 1 0 0", "tips 3").
class Driven {
   public:
    void Add(const std::string& call) {
        std::lock_guard<std::mutex> guard(lock_);
        calls_.push_back(call);
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<std::string> out;
        out.swap(calls_);
        return out;
    }
    int Count(const std::string& call) {
        std::lock_guard<std::mutex> guard(lock_);
        int n = 0;
        for (const std::string& c : calls_) n += c == call;
        return n;
    }

   private:
    std::mutex lock_;
    std::vector<std::string> calls_;
};

// Journal lines exactly equal to text (the stand-ins end some with a blank).
int JournalExact(const JournalTail& journal, const std::string& text) {
    int n = 0;
    for (std::string line : journal.Lines()) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        n += line == text;
    }
    return n;
}

class FactoryTest : public ::testing::Test {
   protected:
    static void SetUpTestSuite() {
        Base::LogInit("/tmp", "device.log");
        Base::LogSetLevel(0);
    }
    CFactoryTestManager::Links Links() {
        CFactoryTestManager::Links links;
        links.userInfoOn = [](const char*) { return false; };
        links.ptzEnabled = [this] { return ptz_; };
        links.holdLeds = [this](bool hold) { driven_.Add(hold ? "hold 1" : "hold 0"); };
        links.setLocale = [this](const char* l) { driven_.Add(std::string("locale ") + (l ? l : "-")); };
        links.playTips = [this](int id) { driven_.Add("tips " + std::to_string(id)); };
        links.playFile = [this](const char* p) { driven_.Add(std::string("file ") + p); };
        links.buzzer = [this](int on, int mode) {
            driven_.Add("buzzer " + std::to_string(on) + " " + std::to_string(mode));
        };
        links.ircut = [this](int night) { driven_.Add("ircut " + std::to_string(night)); };
        links.led = [this](int r, int g, int b) {
            driven_.Add("led " + std::to_string(r) + " " + std::to_string(g) + " " + std::to_string(b));
        };
        links.whiteLight = [this](int on) { driven_.Add("white " + std::to_string(on)); };
        links.ptzHome = [this] { driven_.Add("home"); };
        links.mac = [this] { return mac_; };
        links.exeDir = [this] { return exeDir_; };
        return links;
    }
    static std::vector<std::string> Only(const std::vector<std::string>& calls, const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& c : calls) {
            if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
        }
        return out;
    }
    Driven driven_;
    bool ptz_ = false;
    std::string mac_ = "001122aabbcc";
    std::string exeDir_ = Board::Path("/opt/pelux");
};

// The ageing run, one pass per 1.05 s of manual time.
std::vector<std::string> AgeingRun(CFactoryTestManager& manager, int passes) {
    for (int i = 0; i < passes; ++i) {
        Board::Clock::Advance(1050000);
        manager.AgeingStep();
    }
    return {};
}

TEST_F(FactoryTest, AgeingCyclesOnTheManualClock) {
    Board::Clock::ManualScope clock;
    CFactoryTestManager manager(Links());
    // 10 s sound, night for good, LEDs stepping every pass.
    ASSERT_TRUE(manager.Configure("xxx4\n1\n10\n5\n61\n0"));
    ASSERT_TRUE(manager.AgeingBegin());
    EXPECT_EQ((std::vector<std::string>{"hold 1", "locale -", "tips 3", "buzzer 1 1", "ircut 1",
                                        "led 0 0 0", "white 0"}),
              driven_.Take());
    AgeingRun(manager, 30);
    const std::vector<std::string> calls = driven_.Take();
    EXPECT_TRUE(Only(calls, "ircut").empty());
    EXPECT_EQ((std::vector<std::string>{"tips 3", "tips 3", "tips 3"}), Only(calls, "tips"));
    EXPECT_EQ((std::vector<std::string>{"buzzer 1 3", "buzzer 1 3", "buzzer 1 3"}),
              Only(calls, "buzzer"));
    const std::vector<std::string> leds = Only(calls, "led");
    ASSERT_EQ(30u, leds.size());
    const char* cycle[] = {"led 1 0 0", "led 0 1 0", "led 0 0 0"};
    for (size_t i = 0; i < leds.size(); ++i) EXPECT_EQ(cycle[i % 3], leds[i]) << i;

    // No sound at all; day for good; the white noise file; the pan-tilt head.
    WriteBoardFile("/tmp/white_noise", "x");
    ptz_ = true;
    ASSERT_TRUE(manager.Configure("xxx4\n1\n999\n5\n0\n3\n10"));
    ASSERT_TRUE(manager.AgeingBegin());
    AgeingRun(manager, 30);
    std::vector<std::string> quiet = driven_.Take();
    EXPECT_EQ(std::vector<std::string>{"tips 3"}, Only(quiet, "tips"));  // the start prompt only
    EXPECT_TRUE(Only(quiet, "file").empty());
    EXPECT_EQ(std::vector<std::string>{"ircut 0"}, Only(quiet, "ircut"));
    EXPECT_EQ(2u, Only(quiet, "home").size());  // 10 s counts as 25 s
    EXPECT_EQ(11u, Only(quiet, "led").size());  // every third second (30 passes)
    ASSERT_TRUE(manager.Configure("xxx4\n1\n3\n5\n7\n61"));
    ASSERT_TRUE(manager.AgeingBegin());
    AgeingRun(manager, 12);
    quiet = driven_.Take();
    EXPECT_EQ(4u, Only(quiet, "file /tmp/factorytest/au/agetest1.wav").size());
    // Night 7 s, day 5 s, night again.
    EXPECT_EQ((std::vector<std::string>{"ircut 1", "ircut 0", "ircut 1"}), Only(quiet, "ircut"));
    ::unlink(BoardFile("/tmp/white_noise").c_str());
    ptz_ = false;

    const char* refused[] = {"0\n5\n61\n0",   "1001\n5\n61\n0", "10\n0\n61\n0",  "10\n61\n61\n0",
                             "10\n5\n62\n0",  "10\n5\n61\n-1",  "10\n5\n61\n62", "x"};
    for (const char* params : refused) {
        SCOPED_TRACE(params);
        ASSERT_TRUE(manager.Configure((std::string("xxx4\n1\n") + params).c_str()));
        EXPECT_FALSE(manager.AgeingBegin());
        EXPECT_TRUE(driven_.Take().empty());
    }
    ptz_ = true;
    ASSERT_TRUE(manager.Configure("xxx4\n1\n10\n5\n61\n0\n301"));
    EXPECT_FALSE(manager.AgeingBegin());
}

TEST_F(FactoryTest, AgeingThreadCountsPassesUntilStopped) {
    Board::Clock::ManualScope clock;
    CFactoryTestManager manager(Links());
    ASSERT_TRUE(manager.start("xxx4\n1\n10\n5\n61\n0"));
    ASSERT_TRUE(Eventually([&] {
        Board::Clock::Advance(100000);
        return manager.PassCount() >= 3;
    }));
    EXPECT_TRUE(manager.Stop());
    EXPECT_EQ(-1, manager.PassCount());
    const std::vector<std::string> calls = driven_.Take();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ("hold 0", calls.back());
}

TEST_F(FactoryTest, CommandsThatRunNothing) {
    CFactoryTestManager manager(Links());
    LogTail log;
    const std::string longParams(75, '1');
    for (const std::string& text : {std::string("xxx4\n5\n-s"), std::string("xxx4\n0\n-s"),
                                    std::string("xxx4\n3\n") + longParams, std::string("xxx4"),
                                    std::string()}) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(manager.start(text.c_str()));
    }
    EXPECT_FALSE(log.Has("begin thread!"));
    int type = 0;
    std::string params;
    EXPECT_TRUE(Device::ParseFactoryCommand("xxx4\n3\n" + std::string(74, '1'), &type, &params));
    EXPECT_EQ(3, type);
}

TEST_F(FactoryTest, ThroughputServerOptions) {
    const struct {
        const char* text;
        bool accepted;
    } rows[] = {
        {"-s", true},
        {"-s -p 5201 -i 0.5 -B 192.168.1.2 -f m -D -1 -V", true},
        {"-s -B fe80::1", true},
        {"-s --logfile /x", false},
        {"-s -p", false},
        {"-s -p 52a", false},
        {"-s -B evil", false},
        {"-s -f x", false},
        {"-c 10.0.0.1", false},
        {"-s;reboot", false},
        {"-s $(reboot)", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.text);
        std::vector<std::string> words;
        EXPECT_EQ(r.accepted, Device::FactoryIperfWords(r.text, &words));
    }
}

TEST_F(FactoryTest, ThroughputServerRunsUntilStopped) {
    Board::Clock::ManualScope clock;
    CFactoryTestManager manager(Links());
    ::unlink(BoardFile("/sim/iperf3.pids").c_str());
    JournalTail journal;
    ASSERT_TRUE(manager.start("xxx4\n3\n-s"));
    // The server is up before the test counts it.
    ASSERT_TRUE(Eventually([&] { return ::access(BoardFile("/sim/iperf3.pids").c_str(), F_OK) == 0; }));
    ASSERT_TRUE(Eventually([&] {
        Board::Clock::Advance(100000);
        return driven_.Count("tips 3") == 1;
    }));
    EXPECT_EQ(1, JournalExact(journal, "prog iperf3 -s"));
    EXPECT_EQ(0, driven_.Count("tips 8"));
    EXPECT_TRUE(manager.Stop());
    EXPECT_EQ(1, JournalExact(journal, "prog killall -9 iperf3"));
    EXPECT_TRUE(Eventually([] {
        return Board::RunShell("ps | grep -v grep | grep iperf | wc -l").output == "0\n";
    }));

    // Options beyond the server's: nothing starts.
    LogTail log;
    JournalTail refused;
    ASSERT_TRUE(manager.start("xxx4\n3\n-s --logfile /x"));
    ASSERT_TRUE(Eventually([&] { return log.Has("end thread!"); }));
    EXPECT_EQ(0, refused.Count("prog iperf3"));
    manager.Stop();
}

TEST_F(FactoryTest, CouplingPassesItsArgumentsAsWords) {
    CFactoryTestManager manager(Links());
    LogTail log;
    ASSERT_TRUE(manager.start("xxx4\n2\n6\n1\n0\n`x\n1\n2\n3\n1"));
    ASSERT_TRUE(Eventually([&] { return log.Has("ipctest.sh start 2"); }));
    ASSERT_TRUE(Eventually([&] { return BoxTest::LastCall("/tmp/ipctest.args").size() == 10; }));
    EXPECT_EQ((std::vector<std::string>{"start", "2", "6", "1", "0", "`x", "1", "2", "3", "1"}),
              BoxTest::LastCall("/tmp/ipctest.args"));
    EXPECT_EQ(1, driven_.Count("tips 3"));
    manager.Stop();
    EXPECT_EQ((std::vector<std::string>{"stop", "2"}), BoxTest::LastCall("/tmp/ipctest.args"));

    LogTail refused;
    for (const char* params : {"14\n1\n0\nUS\n1\n2\n3\n1", "6\n1\n0\nUSA\n1\n2\n3\n1",
                               "6\n1\n2\nUS\n1\n2\n3\n1", "6\n1\n0\nUS\n1\n2\n-3\n1"}) {
        SCOPED_TRACE(params);
        ASSERT_TRUE(manager.start((std::string("xxx4\n2\n") + params).c_str()));
        ASSERT_TRUE(Eventually([&] { return refused.Has("end thread!"); }));
        manager.Stop();
    }
    EXPECT_FALSE(refused.Has("ipctest.sh start"));
}

TEST_F(FactoryTest, ConsoleSwitchForExactlyThisDevice) {
    struct Case {
        const char* name;
        const char* module;
        const char* mac;      // on the QR code
        const char* console;
        const char* deviceMac;
        const char* flash;    // "/dev/mtd5"
        const char* boot;     // the journaled fw_setenv, or null
    } cases[] = {
        {"match, remove", "QN-C21", "001122aabbcc", "0", "001122aabbcc", "B\nSN1\n", "prog fw_setenv console"},
        {"match, set", "QN-C21", "001122aabbcc", "1;reboot", "001122aabbcc", "B\nSN1\n",
         "prog fw_setenv console 1;reboot"},
        {"other mac", "QN-C21", "001122aabbcd", "0", "001122aabbcc", "B\nSN1\n", nullptr},
        {"other module", "QN-C22", "001122aabbcc", "0", "001122aabbcc", "B\nSN1\n", nullptr},
        {"no mac", "QN-C21", "", "0", "", "B\nSN1\n", "prog fw_setenv console 1"},
        {"no serial", "QN-C21", "001122aabbcc", "0", "001122aabbcc", "B\n", "prog fw_setenv console 1"},
    };
    // The program's own directory, a host path with a blank: the board's
    // version script answers there.
    std::string dir = TestSupport::BoardRoot() + "-exe dir-XXXXXX";
    ASSERT_NE(nullptr, ::mkdtemp(&dir[0]));
    BoxTest::WriteHostFile(dir + "/getver.sh",
                           BoxTest::ReadHostFile(TestSupport::SourceDir() + "/sim/board/opt/pelux/getver.sh"),
                           0755);
    exeDir_ = dir;
    CFactoryTestManager manager(Links());
    const std::string flash = ReadBoardFile("/dev/mtd5");
    WriteBoardFile("/sim/ctl/getver", "moduleid = QN-C21\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mac_ = c.deviceMac;
        WriteBoardFile("/dev/mtd5", c.flash);
        LogTail log;
        JournalTail journal;
        ASSERT_TRUE(manager.start((std::string("xxx4\n4\n") + c.module + "\n" + c.mac + "\n" +
                                   c.console).c_str()));
        ASSERT_TRUE(Eventually([&] { return log.Has("end thread!"); }));
        int fw = 0;
        for (const std::string& line : journal.Lines()) fw += line.rfind("prog fw_setenv", 0) == 0;
        if (c.boot) {
            EXPECT_EQ(1, fw);
            EXPECT_EQ(1, JournalExact(journal, c.boot));
            EXPECT_EQ(1, JournalExact(journal, "prog reboot"));
        } else {
            EXPECT_EQ(0, fw);
            EXPECT_EQ(0, journal.Count("prog reboot"));
            EXPECT_TRUE(log.Has("device moduleid or mac not matching"));
        }
    }
    WriteBoardFile("/dev/mtd5", flash);
    ::unlink(BoardFile("/sim/ctl/getver").c_str());
    manager.Stop();
    std::filesystem::remove_all(dir);
}

}  // namespace

// The local-network watchdog on the manual clock, with recording links for
// the connection state, the gateway and its pings, the card and the
// exception record; the setting is read through the real device box and
// the DHCP restart goes through the board's command runner (journaled by
// its killall stand-in). No host network is asked: the clock stands unless
// a test moves it, and the gateway is the recording link's.
#include "src/adaptor/LocalNetCheck.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/DeviceBox.h"
#include "src/base/src/Log.h"
#include "src/base/src/TestSeam.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/journal.h"
#include "tests/support/thread_count.h"
#include "tests/support/eventually.h"
#include "tests/support/test_board.h"

namespace {

using Adaptor::CLocalNetCheck;
using TestSupport::Eventually;

constexpr int64_t kSecondUs = 1000000;
constexpr char kDhcpLine[] = "prog killall -USR1 udhcpc";  // the stand-in's line


int JournalCount(const std::string& text) {
    int count = 0;
    for (const std::string& line : Board::ReadJournal()) {
        if (line.find(text) != std::string::npos) ++count;
    }
    return count;
}

// What the watchdog asked and reported, in order.
class Record {
public:
    void Add(const std::string& act) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_acts.push_back(act);
    }
    std::vector<std::string> Acts() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_acts;
    }
    int Count(const std::string& act) {
        const auto acts = Acts();
        return static_cast<int>(std::count(acts.begin(), acts.end(), act));
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_acts.clear();
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_acts;
};

class LocalNetCheck : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Base::LogSetFileOutput(true);
        Base::LogInit("/tmp", "localnet.log");
        Base::LogSetLevel(0);
        Base::LogSetMaxLines(10000000);
    }
    void SetUp() override {
        UseBox("CheckLocalNet=On\n");
        TestSupport::WriteBoardFile("/sim/journal", "");
        m_logMark = Log().size();
    }
    void TearDown() override {
        m_check.reset();
        m_seam.reset();
        m_box.reset();
    }

    void UseBox(const std::string& user) {
        TestSupport::WriteBoardFile("/etc/conf/userconfig.ini", "[USERINFO]\n" + user + "[DEVINFO]\n");
        m_seam.reset();
        m_box.reset();
        m_box = std::make_unique<Device::CDeviceBox>(Board::Path("/opt/pelux/pelux"));
        m_seam = std::make_unique<Base::TestSeam<Device::CDeviceBox>>(*m_box);
    }

    CLocalNetCheck::Links Links() {
        CLocalNetCheck::Links links;
        links.enabled = CLocalNetCheck::RealLinks().enabled;
        links.connectionState = [this] { return state.load(); };
        links.gateway = [this](std::string* address) {
            if (!hasGateway) return false;
            *address = "192.0.2.1";
            return true;
        };
        links.ping = [this](const std::string& host, int count) {
            record.Add("ping " + host + " " + std::to_string(count));
            if (pingSeconds > 0) Board::Clock::SleepUs(pingSeconds * kSecondUs);
            return answers.load();
        };
        links.cardState = [this] {
            record.Add("card");
            return card.load();
        };
        links.writeException = [this](const char* name) { record.Add(std::string("exception ") + name); };
        links.restartDhcp = CLocalNetCheck::RealLinks().restartDhcp;
        return links;
    }

    CLocalNetCheck& Check() {
        if (!m_check) m_check = std::make_unique<CLocalNetCheck>(Links());
        return *m_check;
    }

    // Moves the clock to the thread's next pass and waits for it.
    void NextPass() {
        const int before = Check().Passes();
        Board::Clock::Advance((before == 0 ? CLocalNetCheck::kFirstWaitS : CLocalNetCheck::kPassWaitS) * kSecondUs);
        ASSERT_TRUE(Eventually([&] { return Check().Passes() == before + 1; }));
    }
    // Passes until the recording holds the act or `limit` passes were made;
    // the number of the pass that brought it, 0 when none did.
    int PassesUntil(const std::string& act, int limit) {
        for (int pass = Check().Passes() + 1; pass <= limit; ++pass) {
            const int before = record.Count(act);
            NextPass();
            if (record.Count(act) > before) return pass;
        }
        return 0;
    }

    std::string Log() const { return TestSupport::ReadBoardFile("/tmp/localnet.log"); }
    std::string LogSince() const { return Log().substr(m_logMark); }
    int Logged(const std::string& text) const {
        const std::string log = LogSince();
        int count = 0;
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
        return count;
    }

    Board::Clock::ManualScope m_clock;
    Record record;
    std::atomic<int> state{0};
    std::atomic<bool> hasGateway{true};
    std::atomic<bool> answers{false};
    std::atomic<int> card{3};
    int pingSeconds = 0;
    std::unique_ptr<Device::CDeviceBox> m_box;
    std::unique_ptr<Base::TestSeam<Device::CDeviceBox>> m_seam;
    std::unique_ptr<CLocalNetCheck> m_check;
    size_t m_logMark = 0;
};

TEST_F(LocalNetCheck, ActsOnlyWhenTheSettingIsOn) {
    struct Row {
        const char* user;
        bool on;
    } rows[] = {{"", false}, {"CheckLocalNet=Off\n", false}, {"CheckLocalNet=on\n", false}, {"CheckLocalNet=On\n", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.user);
        UseBox(row.user);
        m_check.reset();
        m_logMark = Log().size();
        Check().Start();
        EXPECT_EQ(row.on, Check().Running());
        // The thread names itself as it begins.
        EXPECT_TRUE(Eventually([&] { return TestSupport::ThreadCount("check_localnet") == (row.on ? 1 : 0); }));
        Check().Start();
        EXPECT_EQ(row.on ? 1 : 0, TestSupport::ThreadCount("check_localnet"));
        EXPECT_EQ(row.on ? 1 : 0, Logged("checkNetThread had started\n"));
        EXPECT_EQ(row.on ? 2 : 0, Logged("checkLocalNetStart Begin___\n"));
        Check().Stop();
        EXPECT_FALSE(Check().Running());
        EXPECT_TRUE(TestSupport::ThreadsSettleAt(0, "check_localnet"));
        EXPECT_EQ(row.on ? 1 : 0, Logged("checkLocalNetStop Begin___\n"));
        EXPECT_EQ(row.on ? 1 : 0, Logged("checkLocalNetThread End___\n"));
        Check().Stop();
        EXPECT_EQ(row.on ? 1 : 0, Logged("checkNetThread had stoped\n"));
        // Started again after a stop.
        Check().Start();
        EXPECT_TRUE(Eventually([&] { return TestSupport::ThreadCount("check_localnet") == (row.on ? 1 : 0); }));
        Check().Stop();
    }
    // No pass came: the clock never moved.
    EXPECT_TRUE(record.Acts().empty());
}

TEST_F(LocalNetCheck, PassesComeTenSecondsAfterStartThenEveryFifteen) {
    state = 1;
    Check().Start();
    Board::Clock::Advance(9 * kSecondUs);
    EXPECT_FALSE(Eventually([&] { return Check().Passes() > 0; }, std::chrono::milliseconds(50)));
    Board::Clock::Advance(1 * kSecondUs);
    ASSERT_TRUE(Eventually([&] { return Check().Passes() == 1; }));
    Board::Clock::Advance(14 * kSecondUs);
    // Still the first pass: the next is 15 s after it.
    EXPECT_FALSE(Eventually([&] { return Check().Passes() > 1; }, std::chrono::milliseconds(50)));
    Board::Clock::Advance(1 * kSecondUs);
    ASSERT_TRUE(Eventually([&] { return Check().Passes() == 2; }));
    // Online: no gateway was asked.
    EXPECT_TRUE(record.Acts().empty());
    EXPECT_EQ(1, Logged("checkLocalNetThread Begin___\n"));
}

TEST_F(LocalNetCheck, OfflinePassesRebootOnlyBehindASilentGatewayWithoutACard) {
    struct Row {
        const char* name;
        bool hasGateway;
        bool answers;
        int card;
        int rebootPass;  // 0: none within 40 passes (600 s)
    } rows[] = {
        {"gateway answers", true, true, 1, 0},
        {"silent gateway, card mounted", true, false, 3, 0},
        {"silent gateway, card absent", true, false, 1, 12},
        {"silent gateway, card not mounted", true, false, 2, 12},
        {"no default route, no storage", false, false, -1, 12},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_check.reset();
        record.Clear();
        m_logMark = Log().size();
        state = 0;
        hasGateway = row.hasGateway;
        answers = row.answers;
        card = row.card;
        Check().Start();
        // The first pass at 10 s starts the period; 11 passes later (165 s)
        // it is past 150 s.
        EXPECT_EQ(row.rebootPass, PassesUntil("exception reboot_by_no_net", row.rebootPass ? row.rebootPass : 40));
        EXPECT_EQ(row.rebootPass ? 1 : 0, record.Count("exception reboot_by_no_net"));
        EXPECT_EQ(row.hasGateway ? Check().Passes() : 0, record.Count("ping 192.0.2.1 3"));
        EXPECT_EQ(0, JournalCount(kDhcpLine));
        if (row.answers) {
            EXPECT_EQ(0, Check().OfflineSinceMs());
            EXPECT_EQ(0, record.Count("card"));
            EXPECT_EQ(Check().Passes(), Logged("offline: gatway is on.\n"));
        } else {
            EXPECT_NE(0, Check().OfflineSinceMs());
            EXPECT_EQ(Check().Passes(), Logged("offline: gatway is off.\n"));
            // The card is asked at every pass past 150 s.
            const int pastLimit = Check().Passes() - 11;
            EXPECT_EQ(pastLimit, record.Count("card"));
            EXPECT_EQ(pastLimit, Logged("sdcard status is " + std::to_string(row.card) + "\n"));
        }
        Check().Stop();
    }
}

TEST_F(LocalNetCheck, OnlineAgainClearsTheOfflinePeriod) {
    state = 0;
    Check().Start();
    for (int i = 0; i < 8; ++i) NextPass();
    EXPECT_NE(0, Check().OfflineSinceMs());
    state = 1;
    NextPass();
    EXPECT_EQ(0, Check().OfflineSinceMs());
    // A new period: 11 more passes before the card is asked.
    state = 0;
    card = 1;
    EXPECT_EQ(21, PassesUntil("exception reboot_by_no_net", 30));
}

TEST_F(LocalNetCheck, NotYetOnlineRestartsDhcpTwiceThenReboots) {
    state = -1;
    card = 1;
    Check().Start();
    // Pass 1 (10 s) starts the period; pass 12 (165 s) restarts DHCP and
    // clears it; pass 13 starts the next, pass 24 restarts again.
    int restarts[2] = {0, 0};
    for (int pass = 1; pass <= 24; ++pass) {
        const int before = JournalCount(kDhcpLine);
        NextPass();
        if (JournalCount(kDhcpLine) > before) restarts[before] = pass;
    }
    EXPECT_EQ(12, restarts[0]);
    EXPECT_EQ(24, restarts[1]);
    EXPECT_EQ(2, Check().DhcpRestarts());
    EXPECT_EQ(1, Logged("(0),to restart dhcp by killall -USR1 udhcpc\n"));
    EXPECT_EQ(1, Logged("(1),to restart dhcp by killall -USR1 udhcpc\n"));
    // Pass 25 starts the last period; past 200 s (pass 39, 210 s) the
    // device reboots, without asking for the card.
    EXPECT_EQ(39, PassesUntil("exception reboot_by_no_net", 45));
    EXPECT_EQ(1, Logged("device reboot onnet.\n"));
    EXPECT_EQ(2, JournalCount(kDhcpLine));
    EXPECT_EQ(0, record.Count("card"));
    EXPECT_EQ(Check().Passes(), Logged("uninit: gatway is off.\n"));
}

TEST_F(LocalNetCheck, NotYetOnlineBehindAnAnsweringGatewayWaits) {
    state = -1;
    answers = true;
    Check().Start();
    EXPECT_EQ(0, PassesUntil("exception reboot_by_no_net", 30));
    EXPECT_EQ(0, JournalCount(kDhcpLine));
    EXPECT_EQ(30, Logged("uninit: gatway is on.\n"));
    EXPECT_EQ(0, Check().OfflineSinceMs());
}

TEST_F(LocalNetCheck, RestartThatCannotStartIsTriedAgain) {
    CLocalNetCheck::Links links = Links();
    int tries = 0;
    links.restartDhcp = [&tries] {
        ++tries;
        return false;
    };
    m_check = std::make_unique<CLocalNetCheck>(links);
    state = -1;
    m_check->Start();
    for (int pass = 1; pass <= 14; ++pass) NextPass();
    // Passes 12, 13 and 14 each try; none counts, the period goes on.
    EXPECT_EQ(3, tries);
    EXPECT_EQ(0, m_check->DhcpRestarts());
    EXPECT_NE(0, m_check->OfflineSinceMs());
}

TEST_F(LocalNetCheck, StopEndsAWaitWithoutTheClockMoving) {
    struct Row {
        const char* name;
        int passes;     // before the stop
        int intoWaitS;  // seconds into the wait
    } rows[] = {{"first wait", 0, 4}, {"between passes", 1, 7}, {"last step", 2, 14}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_check.reset();
        state = 1;
        Check().Start();
        for (int i = 0; i < row.passes; ++i) NextPass();
        Board::Clock::Advance(row.intoWaitS * kSecondUs);
        Check().Stop();
        EXPECT_TRUE(TestSupport::ThreadsSettleAt(0, "check_localnet"));
        EXPECT_EQ(row.passes, Check().Passes());
    }
}

TEST_F(LocalNetCheck, StopWaitsForThePingsOfAPassThenJoins) {
    pingSeconds = 5;
    state = 0;
    Check().Start();
    Board::Clock::Advance(10 * kSecondUs);
    ASSERT_TRUE(Eventually([&] { return record.Count("ping 192.0.2.1 3") == 1; }));
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        Check().Stop();
        stopped = true;
    });
    // The pings wait on the clock: the stop waits with them.
    EXPECT_FALSE(Eventually([&] { return stopped.load(); }, std::chrono::milliseconds(100)));
    Board::Clock::Advance(5 * kSecondUs);
    EXPECT_TRUE(Eventually([&] { return stopped.load(); }));
    stopper.join();
    EXPECT_TRUE(TestSupport::ThreadsSettleAt(0, "check_localnet"));
    EXPECT_EQ(1, Check().Passes());
}

}  // namespace

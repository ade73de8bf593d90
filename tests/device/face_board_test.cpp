// The face board's loop on the simulated board's pins and nodes, stepped on
// the manual clock: LEDs, keys, alarm input, buzzer, light timer, watchdog.
#include "device/face/FaceBoard.h"
#include "device/AdcRegionMgr/AdcRegionMgr.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "plt/psdk_board.h"
#include "plt/psdk_config.h"
#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/devnode/dev_node.h"
#include "src/cg/board/journal.h"
#include "tests/support/eventually.h"
#include "tests/support/thread_count.h"
#include "tests/support/test_board.h"

namespace {

using Device::CFaceBoard;
using TestSupport::BoardFile;
using TestSupport::ReadBoardFile;
using TestSupport::WriteBoardFile;

void FaceResetBoard() {
    namespace fs = std::filesystem;
    for (const char* cls : {"/sys/class/gpio", "/sys/class/pwm"}) {
        fs::remove_all(BoardFile(cls));
        fs::copy(TestSupport::SourceDir() + "/sim/board" + cls, BoardFile(cls), fs::copy_options::recursive);
    }
    for (const char* node : {"/dev/mi_buzzer", "/dev/sar", "/dev/watchdog"}) {
        fs::copy_file(TestSupport::SourceDir() + "/sim/board" + node, BoardFile(node),
                      fs::copy_options::overwrite_existing);
    }
    WriteBoardFile("/sim/journal", "");
}

std::vector<std::string> FaceJournal(const std::string& kind) {
    std::vector<std::string> out;
    for (const auto& l : Board::ReadJournal()) {
        if (l.rfind(kind + " ", 0) == 0) out.push_back(l);
    }
    return out;
}

bool Lit(int pin) {  // the default LED pins are active high
    return ReadBoardFile("/sys/class/gpio/gpio" + std::to_string(pin) + "/value") == "1\n";
}

class FaceBoard : public ::testing::Test {
protected:
    static constexpr int kRed = 99, kGreen = 98, kWhite = 61, kResetKey = 83;

    void SetUp() override {
        FaceResetBoard();
        psdk_params_reset();
        adcShared_ = std::make_unique<Device::AdcRegionMgr::Shared>();
        g_psdk_device_caps->buzzer_power = 1;
        g_psdk_device_caps->white_light = 1;
    }
    void TearDown() override {
        if (board_) board_->StopParts();
        board_.reset();
        psdk_params_reset();
    }

    CFaceBoard& Make(std::map<std::string, bool> options = {}) {
        options_ = std::move(options);
        CFaceBoard::Links links;
        links.rebootType = [] { return std::string("watchdog"); };  // no IR-cut cycle to wait for
        links.optionOn = [this](const char*, const char* key) {
            auto it = options_.find(key);
            return it != options_.end() && it->second;
        };
        links.raiseAlarmInput = [this] { ++alarms_; };
        links.startVideo = [this] {
            ++videoStarts_;
            setupSteps_ += "video ";
        };
        links.skipSetupPrompt = [this] { setupSteps_ += "skip "; };
        links.stopSetup = [this] { setupSteps_ += "stop "; };
        links.startSetup = [this] { setupSteps_ += "start "; };
        links.notify = [this](const char* name, const void* data, int size) {
            notices_.push_back(std::string(name) + "/" +
                               (data ? std::string(static_cast<const char*>(data), size) : "") + "/" +
                               std::to_string(size) + "@" + std::to_string(Elapsed()));
        };
        links.speakerPlaying = [] { return false; };
        links.configValue = [this](const char*, const char* key) {
            auto it = values_.find(key);
            return it != values_.end() ? it->second : std::string();
        };
        links.dayNight = [this](int mode, int pauseMs) {
            Record("daynight " + std::to_string(mode) + " " + std::to_string(pauseMs));
        };
        links.fullColor = [this](int on) { Record("fullcolor " + std::to_string(on)); };
        links.motionStatus = [this] { return motion_.load(); };
        links.hasPeople = [this] { return people_.load(); };
        links.playTips = [this](int prompt, int times) {
            Record("tips " + std::to_string(prompt) + " " + std::to_string(times));
        };
        links.playFile = [this](const char* path, int repeat, int interval) {
            Record(std::string("file ") + path + " " + std::to_string(repeat) + " " + std::to_string(interval));
        };
        links.speakerStop = [this] { Record("speaker stop"); };
        links.repeatCount = [] { return 0; };
        links.getVolume = [this] { return volume_.load(); };
        links.setVolume = [this](int volume) {
            volume_ = volume;
            Record("volume " + std::to_string(volume));
        };
        links.guardLamp = [this](int duty) {
            std::lock_guard<std::mutex> lock(switchMutex_);
            lamp_.emplace_back(duty, Board::Clock::MonotonicMs());
        };
        // The alarm's and the lamp's sleeps step the manual clock, or with
        // realSleep_ take a real millisecond and leave the clock alone.
        links.sleepMs = [this](int64_t ms) {
            if (realSleep_.load()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                return;
            }
            Board::Clock::Advance(ms * 1000);
            if (onSleep_) onSleep_();
        };
        links.adcShared = adcShared_.get();
        board_ = std::make_unique<CFaceBoard>(links);
        board_->StartParts();
        start_ = Board::Clock::MonotonicMs();
        board_->Pass();  // the first pass reads the key options
        return *board_;
    }
    void Record(const std::string& call) {
        std::lock_guard<std::mutex> lock(switchMutex_);
        switches_.push_back(call);
    }
    std::vector<std::string> TakeSwitches() {
        std::lock_guard<std::mutex> lock(switchMutex_);
        return std::exchange(switches_, {});
    }
    // A fresh board in place of the current one.
    CFaceBoard& Remake(std::map<std::string, bool> options = {}) {
        if (board_) board_->StopParts();
        board_.reset();
        adcShared_ = std::make_unique<Device::AdcRegionMgr::Shared>();
        TakeSwitches();
        return Make(std::move(options));
    }
    int64_t Elapsed() const { return Board::Clock::MonotonicMs() - start_; }
    // Passes every `step` ms for `ms` ms.
    void Run(int64_t ms, int64_t step = 100) {
        for (int64_t t = 0; t < ms; t += step) {
            Board::Clock::Advance(step * 1000);
            board_->Pass();
        }
    }
    void Key(int pin, bool pressed, bool activeLow = true) {
        WriteBoardFile("/sys/class/gpio/gpio" + std::to_string(pin) + "/value",
                       pressed != activeLow ? "1\n" : "0\n");
    }

    Board::Clock::ManualScope clock_;
    // A fresh board's region managers share values of their own.
    std::unique_ptr<Device::AdcRegionMgr::Shared> adcShared_;
    std::unique_ptr<CFaceBoard> board_;
    std::map<std::string, bool> options_;
    std::map<std::string, std::string> values_;
    std::vector<std::string> notices_;
    std::mutex switchMutex_;
    std::vector<std::string> switches_;  // day/night and full-colour calls, in order
    std::atomic<int> motion_{0};
    std::atomic<int> volume_{40};
    std::atomic<bool> realSleep_{false};
    std::function<void()> onSleep_;
    std::vector<std::pair<int, int64_t>> lamp_;  // guard-lamp duty and when
    std::atomic<bool> people_{false};
    int alarms_ = 0;
    int videoStarts_ = 0;
    std::string setupSteps_;  // the QR-code key's calls in their order
    int64_t start_ = 0;
};

TEST_F(FaceBoard, LedStatesLockAndSwitch) {
    CFaceBoard& b = Make();
    struct Row {
        int state, result;
        bool red, green;
    } rows[] = {{0, 1, true, false}, {5, 1, false, true}, {2, 0, false, true}, {12, 1, true, false},
                {9, 1, false, true}, {4, 1, true, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        EXPECT_EQ(b.SetLedState(row.state), row.result);
        EXPECT_EQ(b.GetLedState(), row.state);
        Run(1000);  // a whole blink period: the lit half ends... on a lit sample
        EXPECT_EQ(Lit(kRed), row.red);
        EXPECT_EQ(Lit(kGreen), row.green);
    }
    EXPECT_EQ(b.LockLedState(1), 1);
    EXPECT_EQ(b.SetLedState(5), 0);
    EXPECT_EQ(b.Switch(0), 0);
    Run(200);
    EXPECT_TRUE(Lit(kRed));
    b.LockLedState(0);
    EXPECT_EQ(b.Switch(0), 1);
    b.SetLedState(5);
    Run(1000);
    EXPECT_FALSE(Lit(kRed));
    EXPECT_FALSE(Lit(kGreen));
    EXPECT_EQ(b.Switch(1), 1);
    Run(200);
    EXPECT_TRUE(Lit(kGreen));
}

TEST_F(FaceBoard, LedFilesBlink) {
    g_psdk_device_caps->single_green_light = 1;
    CFaceBoard& b = Make();
    struct Row {
        int state;
        int64_t step;
        std::vector<bool> green;
    } rows[] = {
        {3, 250, {true, true, false, false, true, true, false, false}},   // 500 on, 500 off
        {0, 125, {true, false, true, false, true, false, true, false}},   // 125 on, 125 off
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state);
        b.SetLedState(row.state);
        // Align to a whole second of the clock, where every pattern starts lit.
        Board::Clock::Advance((1000 - Board::Clock::MonotonicMs() % 1000) * 1000);
        std::vector<bool> seen;
        for (size_t i = 0; i < row.green.size(); ++i) {
            b.Pass();
            seen.push_back(Lit(kGreen));
            Board::Clock::Advance(row.step * 1000);
        }
        EXPECT_EQ(seen, row.green);
    }
}

TEST_F(FaceBoard, ResetKeyWithLongPressOption) {
    struct Row {
        int64_t pressMs;
        std::vector<std::string> notices;
        int videoStarts;
    } rows[] = {
        {50, {}, 0},
        {500, {"QrcodeReset/SHORT_KEY/9"}, 1},
        {2950, {"QrcodeReset/SHORT_KEY/9"}, 1},
        {3500, {}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pressMs);
        FaceResetBoard();
        Make({{"LongPressFacRestore", true}, {"QrcodeAutoRegister", true}, {"ShortPress", true}});
        Run(100, 50);
        Key(kResetKey, true);
        Run(row.pressMs, 50);
        Key(kResetKey, false);
        Run(200, 50);
        std::vector<std::string> names;
        for (const auto& n : notices_) names.push_back(n.substr(0, n.find('@')));
        EXPECT_EQ(names, row.notices);
        EXPECT_EQ(videoStarts_, row.videoStarts);
        // A new attempt without its start prompt, the video running.
        EXPECT_EQ(setupSteps_, row.videoStarts ? "skip stop video start " : "");
        notices_.clear();
        videoStarts_ = 0;
        setupSteps_.clear();
        board_->StopParts();
        board_.reset();
    }
}

TEST_F(FaceBoard, ResetKeyHeld) {
    Make({{"LongPressFacRestore", true}});
    Key(kResetKey, true);
    const int64_t pressed = Elapsed();
    Run(6000, 50);
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0].rfind("OnFactoryRestore//0@", 0), 0u);
    const int64_t at = std::stoll(notices_[0].substr(notices_[0].find('@') + 1)) - pressed;
    EXPECT_GT(at, 5000);
    EXPECT_LE(at, 5100);
    Key(kResetKey, false);
    board_->StopParts();
    board_.reset();

    // Without the option: the action after 2 s and every 2 s while held.
    notices_.clear();
    Make({{"ShortPress", true}});
    Key(kResetKey, true);
    Run(4500, 50);
    ASSERT_EQ(notices_.size(), 2u);
    EXPECT_EQ(notices_[0].rfind("QrcodeReset/SHORT_KEY/9@", 0), 0u);
}

TEST_F(FaceBoard, CallKeyAndAlarmInput) {
    g_psdk_config->key2_pin = 50;
    g_psdk_device_caps->board_alarm = 1;
    g_psdk_config->alarm_pin = 60;
    Make({{"CallKey", true}});
    for (int64_t press : {80, 200}) {
        SCOPED_TRACE(press);
        Key(50, true, false);
        Run(press, 40);
        Key(50, false, false);
        Run(120, 40);
    }
    ASSERT_EQ(notices_.size(), 1u);
    EXPECT_EQ(notices_[0].substr(0, notices_[0].find('@')), "QrcodeReset/SHORT_KEY/9");

    Key(60, true, false);
    Run(100);
    EXPECT_EQ(alarms_, 0);
    Key(60, false, false);
    Run(100);
    EXPECT_EQ(alarms_, 1);
    Run(1000);
    EXPECT_EQ(alarms_, 1);
}

TEST_F(FaceBoard, BuzzerLightAndHold) {
    CFaceBoard& b = Make();
    Board::Clock::Advance(300 * 1000);  // mid-second
    const int64_t set = Elapsed();
    b.SetBuzzerState(1, 3);
    EXPECT_EQ(FaceJournal("buzzer"), std::vector<std::string>({"buzzer on"}));
    int64_t offAt = -1;
    for (int i = 0; i < 50 && offAt < 0; ++i) {
        Run(100);
        if (b.GetBuzzerState() == 0) offAt = Elapsed() - set;
    }
    EXPECT_GE(offAt, 2000);
    EXPECT_LE(offAt, 3000);
    EXPECT_EQ(FaceJournal("buzzer"), std::vector<std::string>({"buzzer on", "buzzer off"}));

    b.SetLightTimed(2);
    EXPECT_TRUE(Lit(kWhite));
    Run(1900);
    EXPECT_TRUE(Lit(kWhite));
    Run(200);
    EXPECT_FALSE(Lit(kWhite));
    b.SetLight(1);  // held: the timer leaves it on
    b.SetLightTimed(1);
    Run(1500);
    EXPECT_TRUE(Lit(kWhite));

    TestSupport::WriteBoardFile(Board::kNodeWritesDevicePath, "");
    b.HoldLeds(true);
    b.SetLedState(3);
    Run(2000);
    std::vector<std::string> ledWrites;
    for (const std::string& w : Board::ReadNodeWrites()) {
        if (w.find("gpio99/") != std::string::npos || w.find("gpio98/") != std::string::npos) {
            ledWrites.push_back(w);
        }
    }
    std::filesystem::remove(TestSupport::BoardFile(Board::kNodeWritesDevicePath));
    EXPECT_TRUE(ledWrites.empty());
}

TEST_F(FaceBoard, FeedsTheWatchdogAndDisablesAtStop) {
    Make({{"HardWatchDog", true}});
    Run(1000);
    EXPECT_EQ(FaceJournal("watchdog"), std::vector<std::string>({"watchdog enable", "watchdog timeout 5"}));
    Board::Clock::Advance(6000 * 1000);  // a pass held back 6 s
    board_->Pass();
    board_->StopParts();
    EXPECT_EQ(FaceJournal("watchdog"), std::vector<std::string>({"watchdog enable", "watchdog timeout 5",
                                                                "watchdog expired", "watchdog disable"}));
    board_.reset();
}

TEST(FaceBoardThreads, SettersWhileTheLoopRuns) {
    FaceResetBoard();
    psdk_params_reset();
    g_psdk_device_caps->white_light = 1;
    g_psdk_device_caps->buzzer_power = 1;
    CFaceBoard::Links links;
    std::atomic<int> starts{0};
    links.optionOn = [](const char*, const char* key) { return std::string(key) == "FullColorNight"; };
    links.startVideo = [&] { ++starts; };
    std::atomic<int> switches{0};
    links.dayNight = [&](int, int) { ++switches; };
    links.fullColor = [&](int) { ++switches; };
    links.motionStatus = [] { return 1; };
    CFaceBoard board(links);
    ASSERT_TRUE(board.Start());
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&board, t] {
            for (int i = 0; i < 30; ++i) {
                board.SetLedState((i + t) % 13);
                board.Switch(i % 2);
                board.LockLedState(i % 3 == 0);
                board.HoldLeds(i % 5 == 0);
                board.RequestQrcodeKey();
                board.SetBuzzerState(i % 2, 1);
                board.SetLightTimed(i % 3);
                board.GetBuzzerState();
                board.SetNightMode(i % 3);
                board.SetNightChangeMode((i + t) % 4);
                board.SetFullColorByBody(i % 2);
                board.SetSleepMode(i % 7 == 0);
                board.SetFastIRCut(i % 2);
                board.LightCallback(i % 2, t == 1);
            }
        });
    }
    for (auto& th : threads) th.join();
    board.LockLedState(0);
    board.HoldLeds(false);
    EXPECT_TRUE(board.Stop());
    psdk_params_reset();
}

// Every thread of the board (its loop, the defence alarm, the guard lamp,
// the region manager's trace) is joined by its stop, start after start.
TEST(FaceBoardThreads, StartAndStopInALoopLeaveNoThread) {
    FaceResetBoard();
    psdk_params_reset();
    g_psdk_device_caps->guard_lamp = 1;
    CFaceBoard::Links links;
    links.optionOn = [](const char*, const char* key) { return std::string(key) == "DefenceAlarm"; };
    CFaceBoard board(links);
    int after = -1;  // after the first stop: a sanitizer's own thread comes with the first
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_TRUE(board.Start());
        EXPECT_EQ(1, board.SetGuardLamp(1, 100, 0, 0, 0, 1000));
        EXPECT_GT(TestSupport::ThreadCount(), after);
        EXPECT_TRUE(board.Stop());
        EXPECT_EQ(0, board.IsGuardLampOn());
        if (after < 0) after = TestSupport::ThreadCount();
        EXPECT_TRUE(TestSupport::Eventually([&] { return TestSupport::ThreadCount() <= after; }))
            << TestSupport::ThreadCount() << " threads, " << after << " after the first stop";
    }
    psdk_params_reset();
}

// The device box holds the QR key while it stops what the key starts: an
// action in progress ends before the hold returns, and a later request
// starts nothing until the board starts again.
TEST(FaceBoardThreads, HeldQrcodeKeyStartsNothingUntilTheNextStart) {
    FaceResetBoard();
    psdk_params_reset();
    std::mutex mutex;
    std::string steps;
    auto step = [&](const char* name) {
        std::lock_guard<std::mutex> lock(mutex);
        steps += name;
    };
    auto taken = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        return steps;
    };
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};
    CFaceBoard::Links links;
    links.skipSetupPrompt = [&] { step("skip "); };
    links.stopSetup = [&] {
        step("stop ");
        if (first.exchange(false)) {
            entered.set_value();
            released.wait();
        }
    };
    links.startVideo = [&] { step("video "); };
    links.startSetup = [&] { step("start "); };
    CFaceBoard board(links);
    ASSERT_TRUE(board.Start());
    board.RequestQrcodeKey();
    entered.get_future().wait();
    std::thread holder([&] {
        board.HoldQrcodeKey();
        step("held ");
    });
    release.set_value();
    holder.join();
    EXPECT_EQ(taken(), "skip stop video start held ");

    ASSERT_TRUE(board.Stop());
    board.RequestQrcodeKey();
    board.Pass();
    EXPECT_EQ(taken(), "skip stop video start held ");

    ASSERT_TRUE(board.Start());
    board.RequestQrcodeKey();
    EXPECT_TRUE(TestSupport::Eventually(
        [&] { return taken() == "skip stop video start held skip stop video start "; }))
        << taken();
    EXPECT_TRUE(board.Stop());
    psdk_params_reset();
}


// --- light regions ----------------------------------------------------------

void SetAdc(int value) { WriteBoardFile("/dev/sar", "{\"value\": " + std::to_string(value) + "}\n"); }

std::string FaceLog() { return ReadBoardFile("/tmp/faceboard.log"); }

class RegionManager : public FaceBoard {
protected:
    static void SetUpTestSuite() { Base::LogInit("/tmp", "faceboard.log"); }
    void SetUp() override {
        FaceBoard::SetUp();
        std::filesystem::remove(BoardFile(Device::AdcRegionMgr::kTraceFile));
    }
    // The board's region manager, with the reading of the board's first pass forgotten.
    Device::AdcRegionMgr& Adc(std::map<std::string, bool> options = {}) {
        Device::AdcRegionMgr& m = Make(std::move(options)).RegionManager();
        m.Reset();
        return m;
    }
    // The region a reading reports, or -2 when it reports none.
    static int Read(Device::AdcRegionMgr& m) {
        int region = -9;
        return m.GetAdcRegionValue(&region) ? region : -2;
    }
    // Readings until one reports, at most `most`.
    static int Settle(Device::AdcRegionMgr& m, int most = 2) {
        int got = -2;
        for (int i = 0; i < most && got == -2; ++i) got = Read(m);
        return got;
    }
    static std::string Trace() { return ReadBoardFile(Device::AdcRegionMgr::kTraceFile); }
};

TEST_F(RegionManager, DebounceRunsKeepAndFastMode) {
    Device::AdcRegionMgr& m = Adc();
    SetAdc(100);  // the day threshold itself: Day
    for (int i = 1; i <= 32; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(i == 16 || i == 32 ? Device::kRegionDay : -2, Read(m));
    }
    EXPECT_EQ(1u, [] {  // the repeat writes no second switch line
        const std::string t = Trace();
        size_t n = 0;
        for (size_t at = t.find("Switch to"); at != std::string::npos; at = t.find("Switch to", at + 1)) ++n;
        return n;
    }());
    EXPECT_NE(std::string::npos, Trace().find("\nStart: Keep(-1) Switch to Day(3)\n"));

    for (int i = 0; i < 10; ++i) EXPECT_EQ(-2, Read(m));
    SetAdc(-1);  // no reading: the run starts over
    EXPECT_EQ(-2, Read(m));
    SetAdc(100);
    for (int i = 1; i <= 16; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(i == 16 ? Device::kRegionDay : -2, Read(m));
    }

    m.SetFastIRCut(1);
    EXPECT_EQ(1, m.Threshold());
    EXPECT_EQ(-2, Read(m));
    EXPECT_EQ(Device::kRegionDay, Read(m));
    m.SetFastIRCut(0);
    EXPECT_EQ(15, m.Threshold());
}

// The last region reported is a value the managers of one set share: a
// second manager on the board's set reports the same region without a
// switch line, one on a set of its own writes its own.
TEST_F(RegionManager, TheLastReportedRegionBelongsToTheManagersSet) {
    auto switches = [] {
        const std::string t = Trace();
        size_t n = 0;
        for (size_t at = t.find("Switch to"); at != std::string::npos; at = t.find("Switch to", at + 1)) ++n;
        return n;
    };
    auto noOption = [](const char*) { return false; };
    SetAdc(100);
    Device::AdcRegionMgr& m = Adc();
    m.SetFastIRCut(1);
    EXPECT_EQ(Device::kRegionDay, Settle(m, 4));
    EXPECT_EQ(1u, switches());

    Device::AdcRegionMgr same(noOption, adcShared_.get());
    same.Start();
    same.SetFastIRCut(1);
    EXPECT_EQ(Device::kRegionDay, Settle(same, 4));
    EXPECT_EQ(1u, switches());

    Device::AdcRegionMgr::Shared own;
    Device::AdcRegionMgr apart(noOption, &own);
    apart.Start();
    apart.SetFastIRCut(1);
    EXPECT_EQ(Device::kRegionDay, Settle(apart, 4));
    EXPECT_EQ(2u, switches());
    EXPECT_EQ(Device::kRegionDay, own.lastReported.load());
}

TEST_F(RegionManager, AdcThresholdsAndTheWhiteLightPair) {
    g_psdk_config->adc_threshold_day_low_ex = 200;
    g_psdk_config->adc_threshold_day_ex = 150;
    Device::AdcRegionMgr& m = Adc({{"AdcChangeOnLed", true}});
    m.SetFastIRCut(1);
    struct Row {
        int adc;
        bool light;
        int region;
    } rows[] = {
        {100, false, Device::kRegionDay},       {4095, false, Device::kRegionDay},
        {99, false, Device::kRegionLowlight2},  {85, false, Device::kRegionLowlight2},
        {84, false, Device::kRegionLowlight1},  {36, false, Device::kRegionLowlight1},
        {35, false, Device::kRegionNight},      {0, false, Device::kRegionNight},
        {-1, false, -2},                        {100, true, Device::kRegionLowlight1},
        {150, true, Device::kRegionLowlight2},  {200, true, Device::kRegionDay},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.adc) + (row.light ? " lit" : ""));
        psdk_board_set_white_light(row.light ? 1 : 0);
        SetAdc(row.adc);
        m.Reset();
        EXPECT_EQ(row.region, Settle(m, 4));
    }
}

TEST_F(RegionManager, LightSensorInput) {
    g_psdk_device_caps->auto_ircut = 1;  // decides at the second equal reading
    Device::AdcRegionMgr& m = Adc();
    EXPECT_EQ(1, m.Threshold());
    m.SetFastIRCut(0);
    EXPECT_EQ(1, m.Threshold());
    const int pin = g_psdk_config->light_sensor_pin;
    struct Row {
        const char* raw;
        int region;
    } rows[] = {{"1\n", Device::kRegionNight}, {"0\n", Device::kRegionDay}, {"x\n", -2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.raw);
        WriteBoardFile("/sys/class/gpio/gpio" + std::to_string(pin) + "/value", row.raw);
        EXPECT_EQ(row.region, Settle(m, 4));
    }
}

TEST_F(RegionManager, SoftPhotosensorDecisions) {
    psdk_analysis_config& c = *g_psdk_analysis_config;
    c.soft_d2n_ev = 100;
    c.soft_n2d_ev[0] = 500;
    c.soft_n2d_ev[1] = 400;
    c.soft_n2d_ev[2] = 300;
    c.soft_n2d_gr_gain = 2;
    c.soft_n2d_gain_sum[0] = 3;
    struct Row {
        uint32_t ev;
        int32_t gr, gb, sum1;
        int region;
    } rows[] = {
        {100, 0, 0, 0, Device::kRegionNight},          // at the day-to-night value
        {0, 5000, 5000, 0, Device::kRegionNight},
        {501, 1024, 1024, 0, Device::kRegionDay},      // small gain sum, bright
        {501, 2048, 1024, 0, Device::kRegionKeep},     // sum 3 and gr 2: neither, third band off
        {401, 1024, 4096, 0, Device::kRegionDay},      // small red gain
        {350, 0, 0, 0, Device::kRegionKeep},           // third band without its sum
        {350, 0, 0, 6, Device::kRegionDay},
        {350, 4096, 3072, 6, Device::kRegionKeep},     // sum 7
        {200, 0, 0, 6, Device::kRegionKeep},           // between the bands
        {501, -1023, 2047, 0, Device::kRegionDay},     // truncation toward zero: sum 1
        {0xFFFFFFFFu, 1024, 1024, 0, Device::kRegionDay},  // compared unsigned
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.ev) + " " + std::to_string(row.gr) + " " + std::to_string(row.gb));
        c.soft_n2d_gain_sum[1] = row.sum1;
        EXPECT_EQ(row.region, Device::AdcRegionMgr::SoftDecision(row.ev, row.gr, row.gb));
    }
}

TEST_F(RegionManager, SoftPhotosensorWithoutStatisticsDecidesNothing) {
    g_psdk_device_caps->soft_photosensitive = 1;
    g_psdk_analysis_config->soft_d2n_ev = 100;  // a zeroed reading would say Night
    Device::AdcRegionMgr& m = Adc();            // the image processor is not running
    m.SetFastIRCut(1);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(-2, Read(m));
}

TEST_F(RegionManager, QuickChangesOutOfNightLock) {
    Device::AdcRegionMgr& m = Adc({{"PhotosensitiveLock", true}});
    m.SetFastIRCut(1);
    m.SetLockEnable(true);
    const auto change = [&](int adc) {
        SetAdc(adc);
        return Settle(m);
    };
    // Two quick changes report; the third locks and is not reported.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Device::kRegionNight, change(0));
        EXPECT_EQ(Device::kRegionDay, change(100));
        Board::Clock::Advance(10 * 1000000LL);
    }
    EXPECT_EQ(Device::kRegionNight, change(0));
    const size_t before = FaceLog().size();
    EXPECT_EQ(-2, change(100));
    EXPECT_NE(std::string::npos, Trace().find("now is locking"));
    // Thirty minutes of nothing, whatever the light does.
    for (int minute = 0; minute < 29; ++minute) {
        Board::Clock::Advance(60 * 1000000LL);
        EXPECT_EQ(-2, change(minute % 2 ? 0 : 100));
    }
    Board::Clock::Advance(60 * 1000000LL);
    EXPECT_EQ(Device::kRegionDay, change(100));
    EXPECT_NE(std::string::npos, FaceLog().substr(before).find("time is up for 30min"));

    // Exactly 60 s after the window opened neither counts nor opens one.
    Device::AdcRegionMgr& fresh = Remake({{"PhotosensitiveLock", true}}).RegionManager();
    fresh.SetFastIRCut(1);
    fresh.SetLockEnable(true);
    const auto step = [&](int adc) {
        SetAdc(adc);
        return Settle(fresh);
    };
    EXPECT_EQ(Device::kRegionNight, step(0));
    EXPECT_EQ(Device::kRegionDay, step(100));  // window opens: 1
    Board::Clock::Advance(60000 * 1000LL);
    for (int i = 0; i < 2; ++i) {  // at exactly 60 s: still 1
        EXPECT_EQ(Device::kRegionNight, step(0));
        EXPECT_EQ(Device::kRegionDay, step(100));
    }
    Board::Clock::Advance(1000);
    EXPECT_EQ(Device::kRegionNight, step(0));
    EXPECT_EQ(Device::kRegionDay, step(100));  // past 60 s: a new window, 1
    EXPECT_EQ(Device::kRegionNight, step(0));
    EXPECT_EQ(Device::kRegionDay, step(100));  // 2
    EXPECT_EQ(Device::kRegionNight, step(0));
    EXPECT_EQ(-2, step(100));                  // 3: locked
}

TEST_F(RegionManager, TraceRulesOfTheWallClockAndSize) {
    Board::Clock::SetWallUs(0);  // 1970: nothing written, decisions as usual
    Device::AdcRegionMgr& m = Adc();
    m.SetFastIRCut(1);
    SetAdc(0);
    EXPECT_EQ(Device::kRegionNight, Settle(m));
    EXPECT_FALSE(std::filesystem::exists(BoardFile(Device::AdcRegionMgr::kTraceFile)));

    Board::Clock::SetWallUs(1700000000LL * 1000000LL);
    WriteBoardFile(Device::AdcRegionMgr::kTraceFile, std::string(90000, 'x'));
    SetAdc(100);
    EXPECT_EQ(Device::kRegionDay, Settle(m));
    const std::string trace = Trace();
    EXPECT_LE(trace.size(), static_cast<size_t>(Device::AdcRegionMgr::kTraceCap));
    EXPECT_EQ("\nStart: Night(0) Switch to Day(3)\n", trace);
}

// --- day, night and full colour ----------------------------------------------

class DayNight : public RegionManager {
protected:
    // A board deciding at the second equal reading.
    CFaceBoard& Board(std::map<std::string, bool> options = {}) {
        CFaceBoard& b = Remake(std::move(options));
        b.SetFastIRCut(1);
        TakeSwitches();
        return b;
    }
};

TEST_F(DayNight, RegionsByNightMode) {
    enum Start { kDay, kNight };
    struct Row {
        int nightMode;
        Start start;
        int adc;
        bool night, low;
        std::vector<std::string> calls;
    } rows[] = {
        {2, kDay, 0, true, false, {"daynight 2 10000"}},
        {0, kDay, 0, false, true, {"daynight 1 10000"}},
        {2, kNight, 50, true, false, {}},  // Lowlight1 keeps the night
        {0, kDay, 50, false, true, {"daynight 1 10000"}},
        {2, kNight, 90, false, true, {"daynight 1 10000"}},
        {0, kDay, 90, false, true, {"daynight 1 10000"}},
        {2, kNight, 100, false, false, {"daynight 0 10000"}},
        {0, kDay, 100, false, false, {}},  // already normal day
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("mode " + std::to_string(row.nightMode) + " adc " + std::to_string(row.adc));
        CFaceBoard& b = Board();
        b.SetNightMode(2);
        if (row.start == kNight) {
            SetAdc(0);
            Run(1000);
            ASSERT_TRUE(b.IsNight());
        }
        b.SetNightMode(row.nightMode);
        b.SetFastIRCut(1);
        TakeSwitches();
        SetAdc(row.adc);
        Run(1000);
        EXPECT_EQ(row.night, b.IsNight());
        EXPECT_EQ(row.low, b.IsLowLight());
        EXPECT_EQ(row.calls, TakeSwitches());
    }
}

TEST_F(DayNight, ForcedNightAndOneSwitchPerChange) {
    CFaceBoard& b = Board();
    b.SetNightMode(2);
    SetAdc(0);
    Run(3000);  // Night read again and again: one switch
    EXPECT_EQ(std::vector<std::string>({"daynight 2 10000"}), TakeSwitches());

    b.SetNightMode(0);  // forced day applies at once
    EXPECT_EQ(std::vector<std::string>({"daynight 0 10000"}), TakeSwitches());
    b.SetNightMode(1);
    EXPECT_EQ(std::vector<std::string>({"daynight 2 10000"}), TakeSwitches());
    for (int adc : {100, 90, 50, 0}) {
        SetAdc(adc);
        Run(1000);
    }
    EXPECT_TRUE(b.IsNight());
    EXPECT_TRUE(TakeSwitches().empty());
}

TEST_F(DayNight, FullColourStages) {
    const auto night = [&](CFaceBoard& b, int changeMode) {
        b.SetNightChangeMode(changeMode);
        b.SetNightMode(2);
        SetAdc(0);
        Run(1000);
        EXPECT_EQ(CFaceBoard::kStageBlackWhite, b.GetStage());
        TakeSwitches();
    };
    for (bool people : {false, true}) {
        SCOPED_TRACE(people ? "people" : "motion");
        CFaceBoard& b = Board({{"FullColorNight", true}});
        b.SetFullColorByBody(people ? 1 : 0);
        night(b, 2);
        const auto active = [&](bool on) { people ? people_.store(on) : motion_.store(on ? 1 : 0); };
        active(true);  // 1 s of activity is not enough
        Run(1000);
        active(false);
        Run(1000);
        EXPECT_EQ(CFaceBoard::kStageBlackWhite, b.GetStage());
        active(true);
        Run(2000);
        EXPECT_EQ(CFaceBoard::kStageFullColor, b.GetStage());
        EXPECT_EQ(std::vector<std::string>({"fullcolor 1", "daynight 2 5000"}), TakeSwitches());
        active(false);
        const int64_t hold = people ? 30000 : 10000;
        Run(hold - 500);
        EXPECT_EQ(CFaceBoard::kStageFullColor, b.GetStage());
        Run(1000);
        EXPECT_EQ(CFaceBoard::kStageBlackWhite, b.GetStage());
        EXPECT_EQ(std::vector<std::string>({"fullcolor 0", "daynight 2 5000"}), TakeSwitches());
    }

    // Day begins in full colour: the temporary stage after the hold, then day.
    CFaceBoard& b = Board({{"FullColorNight", true}});
    night(b, 2);
    motion_ = 1;
    Run(2000);
    ASSERT_EQ(CFaceBoard::kStageFullColor, b.GetStage());
    motion_ = 0;
    SetAdc(100);
    Run(10000);
    EXPECT_EQ(CFaceBoard::kStageFullColor, b.GetStage());
    Run(500);  // the pass after the motion ended saw it; 10 s after that pass
    EXPECT_EQ(CFaceBoard::kStageTemporary, b.GetStage());
    Run(5700);  // exactly 6 s in the temporary stage
    EXPECT_EQ(CFaceBoard::kStageTemporary, b.GetStage());
    Run(100);
    EXPECT_EQ(CFaceBoard::kStageDay, b.GetStage());

    // Without the day return (mode 3) the stage stays.
    CFaceBoard& keep = Board({{"FullColorNight", true}});
    night(keep, 2);
    motion_ = 1;
    Run(2000);
    keep.SetNightChangeMode(3);
    motion_ = 0;
    SetAdc(100);
    Run(60000);
    EXPECT_EQ(CFaceBoard::kStageFullColor, keep.GetStage());
    EXPECT_FALSE(keep.IsNight());
}

TEST_F(DayNight, JitterSettingsAndSleep) {
    values_ = {{"FullColorJitterTm", "1000"}};
    CFaceBoard& b = Board({{"FullColorNight", true}});
    b.SetNightChangeMode(2);
    b.SetNightMode(2);
    SetAdc(0);
    Run(1000);
    ASSERT_EQ(CFaceBoard::kStageBlackWhite, b.GetStage());
    for (int i = 0; i < 20; ++i) {  // motion flickering every 500 ms: still none
        motion_ = i % 2;
        Run(500);
    }
    EXPECT_EQ(CFaceBoard::kStageBlackWhite, b.GetStage());
    motion_ = 1;  // steady: accepted after a second, full colour 1.5 s after the change
    Run(2000);
    EXPECT_EQ(CFaceBoard::kStageFullColor, b.GetStage());

    TakeSwitches();
    b.SetSleepMode(1);  // forced day, the light off and held off
    EXPECT_EQ(CFaceBoard::kStageDay, b.GetStage());
    EXPECT_FALSE(b.IsNight());
    EXPECT_FALSE(Lit(kWhite));
    EXPECT_EQ(std::vector<std::string>({"daynight 0 10000"}), TakeSwitches());
    Run(3000);  // asleep: no decisions
    EXPECT_TRUE(TakeSwitches().empty());
    EXPECT_EQ(1, b.SetSleepMode(1));

    // Without "FullColorNight" the change mode stays.
    CFaceBoard& plain = Board();
    plain.SetNightMode(2);
    SetAdc(0);
    Run(1000);
    TakeSwitches();
    EXPECT_EQ(1, plain.SetNightChangeMode(2));
    Run(3000);
    EXPECT_TRUE(TakeSwitches().empty());
    EXPECT_EQ(CFaceBoard::kStageDay, plain.GetStage());
}

TEST_F(DayNight, LightCallbackHold) {
    CFaceBoard& b = Board();
    struct Row {
        int on, hold;
        bool lit;
    } rows[] = {{1, 0, true}, {0, 0, false}, {1, 1, true}, {0, 0, true}, {0, 1, false}, {1, 0, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.on) + "/" + std::to_string(row.hold));
        EXPECT_EQ(1, b.LightCallback(row.on, row.hold));
        EXPECT_EQ(row.lit, Lit(kWhite));
    }
}

// --- defence alarm and guard lamp ---------------------------------------------

class Alarm : public RegionManager {
protected:
    void SetUp() override {
        RegionManager::SetUp();
        g_psdk_device_caps->guard_lamp = 1;
    }
    CFaceBoard& Board(std::map<std::string, bool> options = {}) {
        CFaceBoard& b = Remake(std::move(options));
        WriteBoardFile("/sim/journal", "");
        return b;
    }
    static bool Sounding(CFaceBoard& b) {
        bool out = false;
        b.GetAlarmStatus(1, &out);
        return out;
    }
    std::vector<std::pair<int, int64_t>> Lamp() {
        std::lock_guard<std::mutex> lock(switchMutex_);
        return lamp_;
    }
};

TEST_F(Alarm, CommandRunsRestartsAndStops) {
    CFaceBoard& b = Board();
    const Device::DefenceAlarmRecord run = {1, 1, 3, 0, 7, 3, 1, 5, 2};  // prompt, buzzer, light
    b.SetDefenceAlarm(run);
    int64_t t0 = Elapsed();
    bool sounding = false;
    onSleep_ = [&] { sounding = sounding || Sounding(b); };
    b.AlarmPass();
    EXPECT_TRUE(sounding);
    EXPECT_FALSE(Sounding(b));
    const int64_t took = Elapsed() - t0;
    EXPECT_GE(took, 5000);  // the light time is the longest
    EXPECT_LT(took, 6100);
    // The speaker keeps the alarm volume: only a volume of 99 is put back.
    EXPECT_EQ(std::vector<std::string>({"volume 60", "tips 15 3", "speaker stop", "speaker stop"}), TakeSwitches());
    EXPECT_EQ(std::vector<std::string>({"buzzer on", "buzzer off"}), FaceJournal("buzzer"));
    EXPECT_FALSE(Lit(kWhite));
    b.AlarmPass();  // the command is done with
    EXPECT_TRUE(TakeSwitches().empty());

    // A second command two seconds in starts the times again.
    b.SetDefenceAlarm(run);
    t0 = Elapsed();
    bool again = false;
    onSleep_ = [&] {
        if (!again && Elapsed() - t0 >= 2000) {
            again = true;
            b.SetDefenceAlarm(run);
        }
    };
    b.AlarmPass();
    EXPECT_GE(Elapsed() - t0, 7000);
    EXPECT_LT(Elapsed() - t0, 8100);
    const std::vector<std::string> calls = TakeSwitches();
    EXPECT_EQ(2, std::count(calls.begin(), calls.end(), "tips 15 3"));

    // 88 silences speaker, buzzer and light at once.
    b.SetDefenceAlarm({1, 1, 3, 0, 7, 30, 0, 30, 30});
    t0 = Elapsed();
    bool lit = false, stopped = false;
    onSleep_ = [&] {
        if (stopped) return;
        lit = lit || Lit(kWhite);
        if (Elapsed() - t0 >= 1500) {
            stopped = true;
            b.SetDefenceAlarm({1, 1, 3, 0, 88, 0, 0, 0, 0});
            EXPECT_FALSE(Lit(kWhite));
            EXPECT_EQ(0, b.GetBuzzerState());
            EXPECT_FALSE(Sounding(b));
        }
    };
    b.AlarmPass();
    EXPECT_TRUE(lit);
    EXPECT_LT(Elapsed() - t0, 5000);
    EXPECT_EQ("buzzer off", FaceJournal("buzzer").back());
}

TEST_F(Alarm, DetectionsByTimeOfDayAndTheLightLimit) {
    CFaceBoard& b = Board();
    b.SetDefenceAlarm({0, 1, 2, 1, 4, 0, 0, 0, 3});  // armed for motion at night, buzzer
    EXPECT_EQ(1, b.AddDetectTrigger(1));
    EXPECT_EQ(3, b.AddDetectTrigger(2));
    b.AlarmPass();  // by day: nothing
    EXPECT_TRUE(FaceJournal("buzzer").empty());
    EXPECT_TRUE(b.HasDetectTrigger(1));
    b.SetNightMode(1);
    ASSERT_TRUE(b.IsNight());
    b.AlarmPass();
    EXPECT_EQ(std::vector<std::string>({"buzzer on", "buzzer off"}), FaceJournal("buzzer"));
    EXPECT_EQ(2, b.GetDetectTrigger());  // motion taken, sound left
    b.AlarmPass();  // no new motion: quiet
    EXPECT_EQ(2u, FaceJournal("buzzer").size());
    EXPECT_FALSE(b.IsTimeModeActive(0));
    EXPECT_TRUE(b.IsTimeModeActive(3));

    values_ = {{"DefenceAlarmLightMax", "10"}};
    CFaceBoard& lamp = Board();
    lamp.SetDefenceAlarm({1, 1, 3, 0, 2, 0, 0, 60, 0});  // light only, 60 s
    const size_t before = FaceLog().size();
    const int64_t t0 = Elapsed();
    lamp.AlarmPass();
    EXPECT_GE(Elapsed() - t0, 10000);
    EXPECT_LT(Elapsed() - t0, 11100);
    EXPECT_NE(std::string::npos, FaceLog().substr(before).find("def_light_max  break 10"));
    EXPECT_FALSE(Lit(kWhite));
}

TEST_F(Alarm, GuardLampPhases) {
    CFaceBoard& b = Board();
    const int64_t t0 = Board::Clock::MonotonicMs();
    EXPECT_EQ(1, b.SetGuardLamp(1, 200, 1, 2, 25, 3));
    ASSERT_TRUE(TestSupport::Eventually([&] { return Lamp().size() == 13 && !b.IsGuardLampOn(); }));
    const auto lamp = Lamp();
    for (size_t i = 0; i < 12; ++i) {  // six cycles of 125 ms on, 375 ms off
        SCOPED_TRACE(i);
        EXPECT_EQ(i % 2 ? 0 : 200, lamp[i].first);
        EXPECT_EQ(static_cast<int64_t>(i / 2 * 500 + (i % 2) * 125), lamp[i].second - t0);
    }
    EXPECT_EQ(0, lamp.back().first);

    realSleep_ = true;  // from here the lamp runs until stopped
    EXPECT_EQ(1, b.SetGuardLamp(1, 100, 0, 0, 0, 1000));  // ran out: starts again
    ASSERT_TRUE(TestSupport::Eventually([&] { return b.IsGuardLampOn() == 1; }));
    EXPECT_EQ(0, b.SetGuardLamp(1, 100, 0, 0, 0, 1000));  // on while running stops it
    EXPECT_EQ(0, b.IsGuardLampOn());
    EXPECT_EQ(0, Lamp().back().first);
    EXPECT_EQ(1, b.SetGuardLamp(1, 100, 0, 0, 0, 1000));
    EXPECT_EQ(0, b.SetGuardLamp(0, 0, 0, 0, 0, 0));
    EXPECT_EQ(0, b.IsGuardLampOn());

    const size_t calls = Lamp().size();
    EXPECT_EQ(0, b.SetGuardLamp(1, 100, 1, 0, 50, 10));  // no frequency to flash at
    EXPECT_EQ(calls, Lamp().size());
    realSleep_ = false;
    EXPECT_EQ(1, b.SetGuardLamp(1, 100, 1, 1, 250, 1));  // duty above 100: on all the time
    ASSERT_TRUE(TestSupport::Eventually(
        [&] { return !b.IsGuardLampOn() && Lamp().back().first == 0 && Lamp().size() > calls + 1; }));
    const auto tail = Lamp();
    EXPECT_EQ(100, tail[calls].first);
    EXPECT_EQ(0, tail[calls + 1].first);  // the off phase of 0 ms, then the end

    g_psdk_device_caps->guard_lamp = 0;
    EXPECT_EQ(0, b.SetGuardLamp(1, 100, 0, 0, 0, 1));
    EXPECT_EQ(0, b.IsGuardLampOn());
}

}  // namespace

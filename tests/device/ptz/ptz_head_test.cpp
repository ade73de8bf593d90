// The pan-tilt controller, its preset mover and its calibration worker on
// the simulated motor node, with the manual clock running in the
// background: the node's journal shows every move, the log the head's own
// account, and a recording host the motion window, the end-of-travel
// report and the microphone volume.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/ptz/Ptz.h"
#include "device/ptz/PtzHelper.h"
#include "device/ptz/PtzPreset.h"
#include "plt/psdk_config.h"
#include "plt/psdk_motor.h"
#include "sim/mi/sim_controls.h"
#include "sim/mi/sim_scene.h"
#include "src/base/src/Log.h"
#include "src/base/src/Packet.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/journal.h"
#include "tests/support/eventually.h"
#include "tests/support/test_board.h"

namespace {

using Device::PtzPosition;
using Device::Internal::CPtz;
using Device::Internal::CPtzHost;
using Device::Internal::PtzTravelEndRecord;
using TestSupport::Eventually;

const char kHeadLog[] = "/tmp/ptz_head.log";
const char kPositionFile[] = "/etc/conf/ptz.cfg";
constexpr int kH = 3750, kV = 630, kHomeX = 1875, kHomeY = 510;

class RecordingHost : public CPtzHost {
public:
    void DisableMoment(int ms) override {
        std::lock_guard<std::mutex> lock(mutex);
        windows.push_back(ms);
    }
    int NotifyDetect(int state, uint64_t timeMs, void* extra) override {
        auto* record = static_cast<PtzTravelEndRecord*>(extra);
        std::lock_guard<std::mutex> lock(mutex);
        reports.push_back(std::to_string(state) + " " + std::to_string(timeMs) + " " +
                          std::to_string(record->kind) + " " + std::to_string(record->code) + " " +
                          record->clientId);
        return 1;
    }
    bool GetMicVolume(int* volume) override {
        if (micVolume < 0) return false;
        *volume = micVolume;
        return true;
    }
    void SetMicVolume(int volume) override {
        std::lock_guard<std::mutex> lock(mutex);
        volumes.push_back(volume);
    }
    std::string RebootType() override { return rebootType; }
    std::string ConfigPath() override { return "/etc/conf"; }
    void ShowOsd(int stream, bool on) override {
        std::lock_guard<std::mutex> lock(mutex);
        overlays.push_back(std::to_string(stream) + (on ? " on" : " off"));
    }
    // A small "JPEG" whose first byte counts the pictures taken.
    Base::CPacket LastPicture() override {
        Base::CPacket packet = Base::CreatePacket(64, 0, &PictureAlloc, &PictureRelease);
        if (!packet.Empty()) {
            std::memset(packet.Data(), 0, 64);
            packet.Data()[0] = static_cast<uint8_t>(++taken);
            packet.SetDataOffset(0, 64);
        }
        return packet;
    }
    void NotifyPanorama(const Device::Internal::PtzPanoramaRecord& r) override {
        psdk_motor_state at = {};
        psdk_motor_get_state(&at);
        // What the simulated lens sees as the picture is taken.
        SimMi::SceneFrame frame;
        frame.width = 160;
        frame.height = 120;
        frame.timeUs = Board::Clock::MonotonicUs();
        std::vector<uint8_t> view;
        SimMi::RenderScene(frame, &view);
        {
            std::lock_guard<std::mutex> lock(mutex);
            pictures.push_back({r.index, r.pictures, r.size, r.value, at.x});
            views.push_back(std::move(view));
        }
        if (onPicture) onPicture(r.index);
    }
    std::function<void(int)> onPicture;
    static void* PictureAlloc(int total, int* allocated, int) {
        *allocated = total;
        return std::malloc(static_cast<size_t>(total));
    }
    static void PictureRelease(void* memory, int) { std::free(memory); }

    struct Picture {
        int index, pictures, size, value, x;
        bool operator==(const Picture& o) const {
            return index == o.index && pictures == o.pictures && size == o.size && value == o.value && x == o.x;
        }
    };

    template <class T>
    std::vector<T> Copy(const std::vector<T>& v) {
        std::lock_guard<std::mutex> lock(mutex);
        return v;
    }

    std::mutex mutex;
    std::vector<int> windows;
    std::vector<std::string> reports;
    std::vector<int> volumes;
    std::vector<std::string> overlays;
    std::vector<Picture> pictures;
    std::vector<std::vector<uint8_t>> views;  // one per picture
    std::atomic<int> taken{0};
    int micVolume = 40;
    std::string rebootType = "power";
};

std::vector<std::string> MotorJournal() {
    std::vector<std::string> out;
    for (const std::string& line : Board::ReadJournal()) {
        if (line.rfind("motor ", 0) == 0) out.push_back(line);
    }
    return out;
}

psdk_motor_state Where() {
    psdk_motor_state at = {};
    psdk_motor_get_state(&at);
    return at;
}

// Lines of the text holding the needle, in order.
std::vector<std::string> LinesWith(const std::string& text, const std::string& needle) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const size_t at = line.find(needle);
        if (at != std::string::npos) out.push_back(line.substr(at));
        start = end + 1;
    }
    return out;
}

class PtzHead : public testing::Test {
protected:
    static void SetUpTestSuite() {
        Base::LogInit("/tmp", "ptz_head.log");
        // Read between marks: never emptied at the line limit, which counts
        // the lines of the program's earlier suites too.
        Base::LogSetMaxLines(10000000);
    }

    // The motor node as the board has it: the cases calibrate its range
    // (to 0 with broken settings) and leave the head where they moved it.
    static void LayMotorNode() {
        std::filesystem::copy_file(TestSupport::SourceDir() + "/sim/board/dev/mi_moter",
                                   TestSupport::BoardFile("/dev/mi_moter"),
                                   std::filesystem::copy_options::overwrite_existing);
    }

    void SetUp() override {
        namespace fs = std::filesystem;
        LayMotorNode();
        fs::remove(TestSupport::BoardFile(kPositionFile));
        TestSupport::WriteBoardFile("/sim/journal", "");
        psdk_params_reset();
        g_psdk_device_caps->ptz_support = 1;
        g_psdk_device_caps->ptz_remove_motion = 1;
        logMark_ = TestSupport::ReadBoardFile(kHeadLog).size();
        pump_ = std::thread([this] {
            while (pumping_) {
                if (!paused_) Board::Clock::Advance(10 * 1000);
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
    }

    void TearDown() override {
        paused_ = false;
        head_.reset();
        pumping_ = false;
        pump_.join();
        psdk_motor_close();
        psdk_params_reset();
        LayMotorNode();  // the other suites' head tests find the board's node
    }

    // A new board state for the next row of a table.
    void Fresh() {
        TearDown();
        pumping_ = true;
        SetUp();
    }

    std::string Log() const { return TestSupport::ReadBoardFileFrom(kHeadLog, logMark_); }
    bool Logged(const std::string& needle) const { return Log().find(needle) != std::string::npos; }

    CPtz& Head() {
        if (!head_) head_ = std::make_unique<CPtz>(host_);
        return *head_;
    }

    // Starts the head and waits until its first calibration or restore is
    // over and the head rests.
    void StartAndSettle() {
        ASSERT_EQ(1, Head().Start());
        ASSERT_TRUE(Eventually([this] { return Logged("PTZ param") || Logged("init step data"); }));
        Settle();
    }

    void Settle() {
        ASSERT_TRUE(Eventually([this] { return !head_->IsCalibrating() && !Where().moving && !head_->IsMoving(); }));
    }

    Board::Clock::ManualScope clock_;
    std::atomic<bool> pumping_{true};
    std::atomic<bool> paused_{false};  // the clock stands while set
    std::thread pump_;
    std::shared_ptr<RecordingHost> host_ = std::make_shared<RecordingHost>();
    std::unique_ptr<CPtz> head_;
    size_t logMark_ = 0;
};

TEST_F(PtzHead, PowerBootWithoutFileSweepsToTheStopsAndSavesHomeWhenIdle) {
    g_psdk_analysis_config->motor_flip_horizontal = 1;
    StartAndSettle();
    std::vector<std::string> legs;
    for (const char* text : {"Move to right...", "Move to left...", "Move to home(horizontal)...", "Move to top...",
                             "Move to bottom...", "Move to home(vertical)...", "Move to x last position"}) {
        if (Logged(text)) legs.push_back(text);
    }
    EXPECT_EQ(std::vector<std::string>({"Move to right...", "Move to left...", "Move to home(horizontal)...",
                                        "Move to top...", "Move to bottom...", "Move to home(vertical)..."}),
              legs);
    EXPECT_TRUE(Logged("PTZ param: l: 0, r: 3750, b: 0, t: 630, x: -1, y: -1, ret: 0\n"));
    const std::vector<std::string> journal = MotorJournal();
    ASSERT_FALSE(journal.empty());
    EXPECT_NE(journal.end(), std::find(journal.begin(), journal.end(), "motor step 3750 630 0 0"));
    // Mirrored on the node: logical right is the node's left.
    EXPECT_NE(journal.end(), std::find(journal.begin(), journal.end(), "motor move -3750 0"));
    EXPECT_EQ("motor arrived 1875 510", journal.back());
    const psdk_motor_state at = Where();
    EXPECT_EQ(kHomeX, at.x);
    EXPECT_EQ(kHomeY, at.y);
    ASSERT_TRUE(Eventually([this] {
        return TestSupport::ReadBoardFile(kPositionFile) == "0.000000 0.619048 1" &&
               Logged("Set last position 0.000000, 0.619048\n");
    }));
}

TEST_F(PtzHead, StartRestoresTheSavedPlaceAsTheBootAllows) {
    struct Row {
        const char* name;
        const char* reboot;
        const char* file;  // null: none
        bool sdkReset;
        bool flip;
        bool sweep;     // the full sweep to the stops
        bool initStep;  // the driver is told where it stands
        int x, y;
    } rows[] = {
        {"power, saved place", "power", "0.5 -0.5 1", false, true, true, false, 2812, 157},
        {"watchdog, saved place", "watchdog", "0.5 -0.5 1", false, true, false, true, 2812, 157},
        {"watchdog, unflipped", "watchdog", "0.5 -0.5 1", false, false, false, true, 2812, 157},
        {"valid flag 0", "power", "0.5 -0.5 0", false, false, true, false, kHomeX, kHomeY},
        {"two fields", "watchdog", "0.5 -0.5", false, true, true, false, kHomeX, kHomeY},
        {"no file", "watchdog", nullptr, false, true, true, false, kHomeX, kHomeY},
        {"garbled", "power", "nan 7 1", false, false, true, false, kHomeX, kHomeY},
        {"driver reset", "power", nullptr, true, true, false, false, kHomeX, kHomeY},
        {"driver reset, saved", "power", "-1 1 1", true, false, false, false, 0, kV},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        if (&r != rows) Fresh();
        g_psdk_analysis_config->motor_flip_horizontal = r.flip ? 1 : 0;
        g_psdk_device_caps->ptz_sdk_reset = r.sdkReset ? 1 : 0;
        host_->rebootType = r.reboot;
        if (r.file) TestSupport::WriteBoardFile(kPositionFile, r.file);
        StartAndSettle();
        const std::string log = Log();
        EXPECT_EQ(r.sweep, Logged("Move to right..."));
        EXPECT_EQ(r.initStep, Logged("init step data"));
        const std::vector<std::string> journal = MotorJournal();
        bool moved = false;
        for (const std::string& line : journal) moved = moved || line.rfind("motor move", 0) == 0;
        EXPECT_EQ(!r.initStep, moved);
        if (r.sdkReset) {
            EXPECT_NE(journal.end(), std::find(journal.begin(), journal.end(), "motor step 3750 630 0 0"));
        }
        const psdk_motor_state at = Where();
        EXPECT_EQ(r.x, at.x);
        EXPECT_EQ(r.y, at.y);
        if (r.initStep) {
            PtzPosition p = {9, 9, 9};
            ASSERT_EQ(1, Head().GetPosition(p));
            EXPECT_NEAR(0.5, p.x, 0.002);
            EXPECT_NEAR(-0.5, p.y, 0.002);
        }
        head_.reset();
    }
}

// One calibrated head takes the user's moves in turn; every row is checked
// with the picture's flip on and off.
TEST_F(PtzHead, MovesFollowTheRequestsAndEndTheirMotionWindows) {
    for (int flip : {0, 1}) {
        SCOPED_TRACE(flip ? "flipped" : "straight");
        if (flip) Fresh();
        g_psdk_analysis_config->motor_flip_horizontal = flip;
        StartAndSettle();

        // Nothing to do: no move, the window ends at once.
        const size_t journalBefore = MotorJournal().size();
        EXPECT_EQ(1, Head().MoveRelatively({0, 0, 0}));
        EXPECT_EQ(journalBefore, MotorJournal().size());
        EXPECT_EQ(0, host_->Copy(host_->windows).back());
        EXPECT_FALSE(Head().IsMoving());

        // A picture turned over turns the moves round.
        Head().ImageRotation(540);
        EXPECT_EQ(1, Head().IsImageRotated());
        EXPECT_EQ(1, Head().MoveRelatively({0.5f, 0, 0}));
        Settle();
        EXPECT_EQ(kHomeX - kH / 4, Where().x);
        Head().ImageRotation(90);
        EXPECT_EQ(0, Head().IsImageRotated());

        // y = 2 is home height; out-of-range targets are clamped.
        EXPECT_EQ(1, Head().MoveAbsolutely({0.5f, 2, 0}));
        ASSERT_TRUE(Eventually([this] { return Logged("vertical move:"); }));
        Settle();
        EXPECT_EQ(kH * 3 / 4, Where().x);
        EXPECT_EQ(kHomeY, Where().y);
        EXPECT_EQ(1, Head().MoveAbsolutely({5, -3, 0}));
        ASSERT_TRUE(Eventually([] { return Where().x == kH && Where().y == 0; }));

        // NaN targets are refused outright.
        const float nan = std::numeric_limits<float>::quiet_NaN();
        EXPECT_EQ(0, Head().MoveAbsolutely({nan, 0, 0}));

        // Tracking steps: x then y at fast speed, each waited for.
        {
            std::lock_guard<std::mutex> lock(host_->mutex);
            host_->windows.clear();
        }
        EXPECT_EQ(1, Head().MoveAbsolutely({0, 0, 0}));
        ASSERT_TRUE(Eventually([] { return Where().x == kH / 2 && Where().y == kV / 2 && !Where().moving; }));
        Settle();
        const psdk_motor_state before = Where();
        EXPECT_EQ(1, Head().MoveTrack(9, 100, 50));
        const psdk_motor_state after = Where();
        EXPECT_EQ(before.x - 100, after.x);
        EXPECT_EQ(before.y - 50, after.y);
        EXPECT_FALSE(after.moving);
        EXPECT_EQ(0, Head().GetPtzStatus());
        const std::vector<int> windows = host_->Copy(host_->windows);
        ASSERT_GE(windows.size(), 2u);
        EXPECT_EQ(60000, windows[windows.size() - 2]);
        EXPECT_EQ(0, windows.back());
        const std::vector<std::string> journal = MotorJournal();
        EXPECT_NE(journal.end(), std::find(journal.begin(), journal.end(), "motor speed 800"));

        // Relative amounts beyond the travel end at the stops.
        EXPECT_EQ(1, Head().MoveRelatively({-3, 5, 0}));
        EXPECT_EQ(1, Head().GetPtzStatus());
        Settle();
        EXPECT_EQ(0, Where().x);
        EXPECT_EQ(kV, Where().y);
        EXPECT_EQ(1, Head().MoveRelatively({nan, 0, 0}));  // NaN moves nothing

        head_.reset();
    }
}

TEST_F(PtzHead, PrivacyParksTheHeadAndRefusesMovesUntilLifted) {
    StartAndSettle();
    EXPECT_EQ(1, Head().MoveAbsolutely({0.5f, -0.5f, 0}));
    ASSERT_TRUE(Eventually([this] { return Logged("vertical move:"); }));
    Settle();
    const psdk_motor_state chosen = Where();

    EXPECT_EQ(1, Head().SetPrivacy(1));
    ASSERT_TRUE(Eventually([] { return Where().x == kH / 2 && Where().y == kV && !Where().moving; }));
    const size_t journalParked = MotorJournal().size();
    EXPECT_EQ(1, Head().SetPrivacy(1));
    EXPECT_TRUE(Logged("same privacy setting: on\n"));
    EXPECT_EQ(journalParked, MotorJournal().size());

    struct Row {
        const char* name;
        std::function<int()> call;
    } rows[] = {
        {"relative", [this] { return Head().MoveRelatively({0.1f, 0, 0}); }},
        {"continuous", [this] { return Head().MoveContinuously({1, 0, 0}, "c1"); }},
        {"absolute", [this] { return Head().MoveAbsolutely({0, 0, 0}); }},
        {"stop", [this] { return Head().StopMove(); }},
        {"track", [this] { return Head().MoveTrack(2, 10, 0); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const size_t mark = Log().size();
        EXPECT_EQ(0, r.call());
        EXPECT_NE(std::string::npos, Log().find("in privacy mode.\n", mark));
    }
    EXPECT_EQ(1, Head().SetPrivacy(0));
    ASSERT_TRUE(Eventually([&] {
        const psdk_motor_state at = Where();
        return std::abs(at.x - chosen.x) <= 1 && std::abs(at.y - chosen.y) <= 1 && !at.moving;
    }));
    EXPECT_EQ(1, Head().MoveRelatively({0.1f, 0, 0}));
}

TEST_F(PtzHead, IdleSaveFollowsTheHeadButNotWhileParked) {
    StartAndSettle();
    ASSERT_TRUE(Eventually([] { return TestSupport::ReadBoardFile(kPositionFile) == "0.000000 0.619048 1"; }));
    EXPECT_EQ(1, Head().MoveAbsolutely({0.5f, -0.5f, 0}));
    ASSERT_TRUE(Eventually([] { return TestSupport::ReadBoardFile(kPositionFile) == "0.499733 -0.501587 1"; }));
    EXPECT_EQ(1, Head().SetPrivacy(1));
    ASSERT_TRUE(Eventually([] { return Where().x == kH / 2 && Where().y == kV && !Where().moving; }));
    const int64_t rest = Board::Clock::MonotonicMs();
    ASSERT_TRUE(Eventually([rest] { return Board::Clock::MonotonicMs() > rest + 2000; }));
    EXPECT_EQ("0.499733 -0.501587 1", TestSupport::ReadBoardFile(kPositionFile));
}

// Every status read rewrites the simulated motor node: a node left as it
// is for seconds of board time was not read at all.
TEST_F(PtzHead, AHeadAtRestIsNotPolledUntilItMovesAgain) {
    StartAndSettle();
    ASSERT_TRUE(Eventually([] { return TestSupport::ReadBoardFile(kPositionFile) == "0.000000 0.619048 1"; }));
    std::string node = TestSupport::ReadBoardFile("/dev/mi_moter");
    int64_t quietSince = Board::Clock::MonotonicMs();
    ASSERT_TRUE(Eventually([&] {
        const std::string now = TestSupport::ReadBoardFile("/dev/mi_moter");
        if (now != node) {
            node = now;
            quietSince = Board::Clock::MonotonicMs();
        }
        return Board::Clock::MonotonicMs() - quietSince > 5000;
    })) << "the motor is still read while the head rests";
    // A move is still followed to its resting place.
    EXPECT_EQ(1, Head().MoveAbsolutely({0.5f, -0.5f, 0}));
    ASSERT_TRUE(Eventually([] { return TestSupport::ReadBoardFile(kPositionFile) == "0.499733 -0.501587 1"; }));
}

TEST_F(PtzHead, ContinuousMoveReportsTheEndOfTravelOnce) {
    for (int flip : {1, 0}) {
        SCOPED_TRACE(flip);
        if (!flip) Fresh();
        g_psdk_analysis_config->motor_flip_horizontal = flip;
        StartAndSettle();
        EXPECT_EQ(1, Head().MoveContinuously({1, 0, 0}, "c1"));
        ASSERT_TRUE(Eventually([this] { return !host_->Copy(host_->reports).empty(); }));
        EXPECT_EQ(kH, Where().x);
        Settle();
        EXPECT_EQ(std::vector<std::string>({"1 0 1 3 c1"}), host_->Copy(host_->reports));
        EXPECT_TRUE(Logged("dir is 3 m_dev_id is c1\n"));
        // The client id is kept; a downward move reports code 1.
        EXPECT_EQ(1, Head().MoveContinuously({0, -1, 0}, ""));
        ASSERT_TRUE(Eventually([this] { return host_->Copy(host_->reports).size() == 2; }));
        EXPECT_EQ("1 0 1 1 c1", host_->Copy(host_->reports).back());
        head_.reset();
        std::lock_guard<std::mutex> lock(host_->mutex);
        host_->reports.clear();
    }
}

TEST_F(PtzHead, MicrophoneDucksWhileMovingAndClimbsBackInSteps) {
    StartAndSettle();
    // The calibration's own ramp first comes to its end.
    ASSERT_TRUE(Eventually([this] { return Logged("reset mic vol to: 40 and wait!\n"); }));
    const size_t ramps = LinesWith(Log(), "reset mic vol to: 40 and wait!").size();
    {
        std::lock_guard<std::mutex> lock(host_->mutex);
        host_->volumes.clear();
    }
    EXPECT_EQ(1, Head().MoveRelatively({0.2f, 0, 0}));
    ASSERT_TRUE(Eventually([this, ramps] {
        const std::vector<int> v = host_->Copy(host_->volumes);
        return !v.empty() && v.back() == 40 && LinesWith(Log(), "reset mic vol to: 40 and wait!").size() > ramps;
    }));
    const std::vector<int> volumes = host_->Copy(host_->volumes);
    EXPECT_EQ(20, volumes.front());
    // After the last low setting the volume climbs by 2 to normal.
    size_t lastLow = 0;
    for (size_t i = 0; i < volumes.size(); ++i) {
        if (volumes[i] == 20) lastLow = i;
    }
    std::vector<int> climb(volumes.begin() + lastLow, volumes.end());
    std::vector<int> expected;
    for (int v = 20; v <= 40; v += 2) expected.push_back(v);
    expected.push_back(40);  // the final reset to normal
    EXPECT_EQ(expected, climb);
}

TEST_F(PtzHead, WithoutMicrophoneMovesWorkButTravelEndIsNotReported) {
    host_->micVolume = -1;
    StartAndSettle();
    EXPECT_TRUE(Logged("End___, cannot get mic volume!\n"));
    EXPECT_EQ(1, Head().MoveContinuously({1, 0, 0}, "c1"));
    ASSERT_TRUE(Eventually([] { return Where().x == kH && !Where().moving; }));
    const int64_t arrived = Board::Clock::MonotonicMs();
    ASSERT_TRUE(Eventually([arrived] { return Board::Clock::MonotonicMs() > arrived + 1000; }));
    EXPECT_TRUE(host_->Copy(host_->reports).empty());
    EXPECT_TRUE(host_->Copy(host_->volumes).empty());
}

TEST_F(PtzHead, CalibrationRefusesMovesAndHomeRecalibrates) {
    StartAndSettle();
    EXPECT_EQ(1, Head().MoveAbsolutely({1, 1, 0}));
    Settle();
    ASSERT_TRUE(Eventually([] { return Where().x == kH && Where().y == kV; }));
    const size_t mark = Log().size();
    EXPECT_EQ(1, Head().GotoHomePosition());
    ASSERT_TRUE(Eventually([this] { return Head().IsCalibrating(); }));
    EXPECT_EQ(0, Head().MoveRelatively({0.1f, 0, 0}));
    EXPECT_NE(std::string::npos, Log().find("ptz is resetting, cruise and cancel\n", mark));
    EXPECT_EQ(0, Head().MoveContinuously({0.1f, 0, 0}, "c"));
    EXPECT_EQ(0, Head().MoveTrack(1, 5, 0));
    EXPECT_NE(std::string::npos, Log().find("ptz is resetting and cancel\n", mark));
    EXPECT_EQ(1, Head().GetPtzStatus());
    // GetPosition holds the caller until the calibration is over.
    PtzPosition p = {9, 9, 9};
    ASSERT_EQ(1, Head().GetPosition(p));
    EXPECT_FALSE(Head().IsCalibrating());
    EXPECT_NE(std::string::npos, Log().find("Move to right...", mark));
    EXPECT_NE(std::string::npos, Log().find("PTZ param", mark));
    EXPECT_FLOAT_EQ(0.0f, p.x);
    Settle();
    EXPECT_EQ(kHomeX, Where().x);
    EXPECT_EQ(kHomeY, Where().y);
}

TEST_F(PtzHead, UncalibratedRangesRefuseNormalisedMoves) {
    g_psdk_config->motor_pan_max = 0;  // broken motor settings: H range 0
    StartAndSettle();
    PtzPosition p = {9, 9, 9};
    EXPECT_EQ(0, Head().GetPosition(p));
    EXPECT_FLOAT_EQ(9, p.x);
    EXPECT_EQ(0, Head().MoveRelatively({0.5f, 0, 0}));
    EXPECT_EQ(0, Head().MoveContinuously({0.5f, 0, 0}, "c"));
    EXPECT_EQ(0, Head().MoveAbsolutely({0.5f, 0, 0}));
    EXPECT_TRUE(Logged("not calibrated"));
    // Tracking steps need no range.
    EXPECT_EQ(1, Head().MoveTrack(4, 0, 10));
}

class RecordingControl : public Device::Internal::IPtzControl {
public:
    void SetMoving(bool moving) override {
        std::lock_guard<std::mutex> lock(mutex);
        moves.push_back(moving);
    }
    void WakeMuteCheck() override {}
    int StopMove() override { return 1; }
    int GetPtzStatus() override { return 0; }
    std::mutex mutex;
    std::vector<bool> moves;
};

TEST_F(PtzHead, PresetStoppedMidwayLeavesTheHeadAndClearsMoving) {
    ASSERT_EQ(0, psdk_motor_open());
    psdk_motor_init_step(0, 0);
    RecordingControl control;
    Device::Internal::CPtzPreset preset(&control);
    preset.SetTarget(kH, kV);
    preset.Start();
    ASSERT_TRUE(Eventually([] { return Where().x > 100; }));
    preset.Start();  // a second start while moving does nothing
    preset.Stop();
    const psdk_motor_state stopped = Where();
    EXPECT_LT(stopped.x, kH);
    EXPECT_EQ(0, stopped.y);
    EXPECT_TRUE(Logged("End___Not finished\n"));
    EXPECT_EQ(1u, LinesWith(Log(), "horizontal move:").size());
    {
        std::lock_guard<std::mutex> lock(control.mutex);
        EXPECT_EQ(std::vector<bool>({true, false}), control.moves);
    }
    // The driver finishes the axis it was given; the vertical part never starts.
    ASSERT_TRUE(Eventually([] { return Where().x == kH && !Where().moving; }));
    const int64_t now = Board::Clock::MonotonicMs();
    ASSERT_TRUE(Eventually([now] { return Board::Clock::MonotonicMs() > now + 1000; }));
    EXPECT_EQ(0, Where().y);
}

TEST_F(PtzHead, StopMoveHaltsAPresetWhereItStands) {
    StartAndSettle();
    EXPECT_EQ(1, Head().MoveAbsolutely({1, 1, 0}));
    ASSERT_TRUE(Eventually([] { return Where().x > kHomeX + 100; }));
    EXPECT_EQ(1, Head().StopMove());
    const psdk_motor_state stopped = Where();
    EXPECT_FALSE(Head().IsMoving());
    const int64_t now = Board::Clock::MonotonicMs();
    ASSERT_TRUE(Eventually([now] { return Board::Clock::MonotonicMs() > now + 1000; }));
    EXPECT_EQ(stopped.x, Where().x);
    EXPECT_EQ(kHomeY, Where().y);
    EXPECT_TRUE(Logged("End___Not finished\n"));
}

// ---- cruise tours -------------------------------------------------------------

TEST_F(PtzHead, CruiseSettingsAndTheGeneratedSweep) {
    ASSERT_EQ(0, psdk_motor_open());
    RecordingControl control;
    Device::Internal::CPtzHelper helper(&control, host_.get());
    struct SpeedRow {
        int selector, speed;
    } speeds[] = {{1, 250}, {2, 500}, {7, 200}, {0, 200}};
    for (const SpeedRow& r : speeds) {
        SCOPED_TRACE(r.selector);
        helper.SetCruiseSpeed(r.selector);
        EXPECT_EQ(r.speed, helper.CruiseSpeed());
    }
    helper.SetCruiseInterval(0);
    EXPECT_EQ(1, helper.CruiseInterval());
    helper.SetCruiseInterval(15);
    EXPECT_EQ(15, helper.CruiseInterval());
    EXPECT_EQ(0, helper.SetRotationAngle(-5));

    // Mode 0: from the current x leftwards, then the sixths, then back
    // towards the start; the tilt stays.
    struct SweepRow {
        int x, y;
        std::vector<int> xs;
    } sweeps[] = {
        {1875, 315, {1250, 625, 0, 625, 1250, 1875, 2500, 3125, 2500}},
        {0, 0, {0, 625, 1250, 1875, 2500, 3125, 2500, 1875, 1250, 625}},
        {3750, 630, {3125, 2500, 1875, 1250, 625, 0, 625, 1250, 1875, 2500, 3125}},
        {700, 100, {75, 0, 625, 1250, 1875, 2500, 3125, 2500, 1875, 1250}},
    };
    for (const SweepRow& r : sweeps) {
        SCOPED_TRACE(r.x);
        psdk_motor_init_step(r.x, r.y);
        const std::vector<Device::PtzCruisePoint> points = helper.CruisePoints();
        std::vector<int> xs;
        for (const Device::PtzCruisePoint& p : points) {
            xs.push_back(static_cast<int>(std::lround((p.pan + 1) * kH / 2)));
            EXPECT_NEAR(r.y * 2.0 / kV - 1, p.tilt, 1e-9);
        }
        EXPECT_EQ(r.xs, xs);
    }
    g_psdk_config->motor_pan_max = 0;
    EXPECT_TRUE(helper.CruisePoints().empty());
}

TEST_F(PtzHead, UserPointTourVisitsEachPointDwellsAndComesBack) {
    g_psdk_device_caps->ptz_cruise = 1;
    StartAndSettle();
    const Device::PtzCruisePoint points[] = {{7, 0, 0.5}, {8, -1, -0.5}};
    EXPECT_EQ(1, Head().SetAutoCruisePoint(points, 2));
    ASSERT_FALSE(TestSupport::ReadBoardFile("/etc/conf/ptz_cruise.cfg").empty());
    Head().SetCruiseMode(1);
    Head().SetCruiseSpeed(1);  // slow: the calibration left the normal speed set
    Head().SetCruiseInterval(1);
    {
        std::lock_guard<std::mutex> lock(host_->mutex);
        host_->windows.clear();
    }
    const int64_t started = Board::Clock::MonotonicMs();
    EXPECT_EQ(1, Head().SetAutoCruise(1, 0));
    EXPECT_EQ(1, Head().SetAutoCruise(1, 0));
    EXPECT_TRUE(Logged("cruise had start\n"));
    ASSERT_TRUE(Eventually([this] { return Logged("set cruise time is 60\n"); }));
    // Two points of 10 s each at least.
    EXPECT_GE(Board::Clock::MonotonicMs() - started, 20000);
    EXPECT_EQ(std::vector<std::string>({"i is 0 x is 2812 y is 315", "i is 1 x is 937 y is 0"}),
              LinesWith(Log(), "i is "));
    const std::vector<int> windows = host_->Copy(host_->windows);
    EXPECT_EQ(2, std::count(windows.begin(), windows.end(), 20000));
    EXPECT_EQ(0, windows.back());
    const std::vector<std::string> journal = MotorJournal();
    EXPECT_NE(journal.end(), std::find(journal.begin(), journal.end(), "motor speed 250"));
    ASSERT_TRUE(Eventually([] { return Where().x == kHomeX && Where().y == kHomeY && !Where().moving; }));
    // The timer brings the next tour after the interval.
    ASSERT_TRUE(Eventually([this] { return LinesWith(Log(), "set cruise time is 60").size() == 2; }));

    // Switched off with the points removed: no more tours, the file gone.
    EXPECT_EQ(1, Head().SetAutoCruise(0, 1));
    ASSERT_TRUE(Eventually([] { return !std::filesystem::exists(TestSupport::BoardFile("/etc/conf/ptz_cruise.cfg")); }));
    EXPECT_EQ(0, host_->Copy(host_->windows).back());
    const size_t tours = LinesWith(Log(), "start auto cruise sig").size();
    const int64_t off = Board::Clock::MonotonicMs();
    ASSERT_TRUE(Eventually([off] { return Board::Clock::MonotonicMs() > off + 70000; }));
    EXPECT_GE(tours + 1, LinesWith(Log(), "start auto cruise sig").size());
    EXPECT_TRUE(LinesWith(Log(), "set cruise time is 60").size() <= 3);
}

TEST_F(PtzHead, UserMoveInterruptsATourAndTheHeadStays) {
    g_psdk_device_caps->ptz_cruise = 1;
    StartAndSettle();
    const Device::PtzCruisePoint points[] = {{0, 0, -1}, {1, 0, 1}};
    EXPECT_EQ(1, Head().SetAutoCruisePoint(points, 2));
    Head().SetCruiseMode(1);
    EXPECT_EQ(1, Head().SetAutoCruise(1, 0));
    ASSERT_TRUE(Eventually([this] { return Logged("i is 0 x is 0"); }));
    ASSERT_TRUE(Eventually([] { return Where().x < kHomeX - 100; }));
    EXPECT_EQ(1, Head().MoveAbsolutely({0.5f, 0, 0}));
    ASSERT_TRUE(Eventually([this] { return Logged("interrupt cruise\n") && Logged("cruise interval is"); }));
    ASSERT_TRUE(Eventually([] { return Where().x == kH * 3 / 4 && Where().y == kV / 2 && !Where().moving; }));
    EXPECT_TRUE(LinesWith(Log(), "i is 1").empty());
    const int64_t now = Board::Clock::MonotonicMs();
    ASSERT_TRUE(Eventually([now] { return Board::Clock::MonotonicMs() > now + 2000; }));
    EXPECT_EQ(kH * 3 / 4, Where().x);
    EXPECT_EQ(1, Head().SetAutoCruise(0, 0));
    EXPECT_FALSE(TestSupport::ReadBoardFile("/etc/conf/ptz_cruise.cfg").empty());
}

TEST_F(PtzHead, TourAskedForDuringCalibrationRunsAfterIt) {
    g_psdk_device_caps->ptz_cruise = 1;
    TestSupport::WriteBoardFile("/etc/conf/ptz_cruise.cfg", "1;0:1:0.500000:1:0.000000");
    ASSERT_EQ(1, Head().Start());
    ASSERT_TRUE(Eventually([this] { return Head().IsCalibrating(); }));
    Head().SetCruiseMode(1);
    EXPECT_EQ(1, Head().SetAutoCruise(1, 0));
    Head().SetCruiseInterval(1);
    // Going home is asked for too, and its signal takes the tour's place.
    EXPECT_EQ(1, Head().GotoHomePosition());
    EXPECT_TRUE(Head().IsCalibrating());
    ASSERT_TRUE(Eventually([this] { return Logged("i is 0 x is 2812 y is 315"); }));
    const std::string log = Log();
    EXPECT_LT(log.find("PTZ param"), log.find("i is 0"));
    EXPECT_NE(std::string::npos, log.find("m_cruise_signal is 1 m_cruise_start is 1\n"));
}

// ---- the panorama sweep -------------------------------------------------------

TEST_F(PtzHead, PanoramaTakesPicturesUpToTheLastIndex) {
    g_psdk_device_caps->ptz_pano = 1;
    TestSupport::ReplaceBoardFile(SimMi::kSceneControl, "object = off\ncounter = off\n");  // a still world
    StartAndSettle();
    struct Row {
        const char* name;
        int levelAngle, angle, direction;
        std::vector<int> xs;
    } rows[] = {
        {"355 / 60 up", 355, 60, 1, {0, 633, 1266, 1899, 2532, 3165}},
        {"360 / 60 up", 360, 60, 1, {0, 625, 1250, 1875, 2500, 3125, 3750}},
        {"355 / 60 down", 355, 60, 0, {3750, 3117, 2484, 1851, 1218, 585}},
        {"angle 0 as 60", 355, 0, 1, {0, 633, 1266, 1899, 2532, 3165}},
        {"angle 400", 355, 400, 1, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        g_psdk_config->motor_pan_range = r.levelAngle;
        {
            std::lock_guard<std::mutex> lock(host_->mutex);
            host_->pictures.clear();
            host_->views.clear();
        }
        const size_t mark = Log().size();
        const size_t journalMark = MotorJournal().size();
        EXPECT_EQ(1, Head().SetRotationAngle(r.angle));
        EXPECT_EQ(1, Head().SetPanoStatus(1, 7, r.direction));
        ASSERT_TRUE(Eventually([&] {
            return Log().find("start pano sig", mark) != std::string::npos && Head().GetPtzStatus() == 0 &&
                   host_->Copy(host_->pictures).size() == r.xs.size();
        }));
        std::vector<RecordingHost::Picture> expected;
        for (size_t i = 0; i < r.xs.size(); ++i) {
            expected.push_back({static_cast<int>(i + 1), static_cast<int>(r.xs.size()), 64, 7, r.xs[i]});
        }
        const std::vector<RecordingHost::Picture> got = host_->Copy(host_->pictures);
        ASSERT_EQ(expected.size(), got.size());
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(expected[i].index, got[i].index);
            EXPECT_EQ(expected[i].pictures, got[i].pictures);
            EXPECT_EQ(64, got[i].size);
            EXPECT_EQ(7, got[i].value);
            EXPECT_EQ(expected[i].x, got[i].x);
        }
        // Each picture shows another part of the world.
        const std::vector<std::vector<uint8_t>> views = host_->Copy(host_->views);
        for (size_t i = 1; i < views.size(); ++i) {
            for (size_t j = 0; j < i; ++j) EXPECT_NE(views[i], views[j]) << j << " " << i;
        }
        if (r.xs.empty()) {
            ASSERT_TRUE(Eventually([&] { return Log().find("wider than the travel", mark) != std::string::npos; }));
            EXPECT_EQ(journalMark, MotorJournal().size());
        }
        EXPECT_EQ(1, Head().SetPanoStatus(0, 0, 0));  // ends the window, shows the overlays if hidden
    }
}

TEST_F(PtzHead, PanoramaStoppedMidwayReturnsTheHead) {
    g_psdk_device_caps->ptz_pano = 1;
    StartAndSettle();
    const psdk_motor_state before = Where();
    // Time stands still from the second picture on, so the sweep is caught midway.
    host_->onPicture = [this](int index) {
        if (index == 2) paused_ = true;
    };
    EXPECT_EQ(1, Head().SetPanoStatus(1, 3, 1));
    ASSERT_TRUE(Eventually([this] { return paused_.load(); }));
    const size_t mark = Log().size();
    EXPECT_EQ(1, Head().SetPanoStatus(1, 3, 1));
    EXPECT_NE(std::string::npos, Log().find("Pano had start\n", mark));
    EXPECT_EQ(0, Head().MoveRelatively({0.1f, 0, 0}));
    EXPECT_NE(std::string::npos, Log().find("ptz is resetting, pano and cancel\n", mark));
    PtzPosition p = {9, 9, 9};
    EXPECT_EQ(0, Head().GetPosition(p));
    EXPECT_EQ(1, Head().GetPtzStatus());
    EXPECT_EQ(1, Head().SetPanoStatus(0, 0, 0));
    paused_ = false;
    ASSERT_TRUE(Eventually([&] {
        const psdk_motor_state at = Where();
        return at.x == before.x && at.y == before.y && !at.moving;
    }));
    EXPECT_EQ(std::vector<std::string>({"1 off", "1 on"}), host_->Copy(host_->overlays));
    EXPECT_EQ(0, host_->Copy(host_->windows).back());
    EXPECT_EQ(2u, host_->Copy(host_->pictures).size());
    EXPECT_EQ(1, Head().MoveRelatively({0.1f, 0, 0}));
}

}  // namespace

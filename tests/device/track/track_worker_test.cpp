// The track worker against a recording head whose moves land at once on
// the simulated motor node: the planned steps, their limits and the way
// back, on the manual clock. The target tracker's images on the simulated
// engine, its switch, and its thread following a moving square.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/ptz/IPtz.h"
#include "device/detect/TargetTrack.h"
#include "device/track/TrackWorker.h"
#include "plt/psdk_config.h"
#include "plt/psdk_ive.h"
#include "plt/psdk_motor.h"
#include "sim/mi/mi_sys.h"
#include "sim/mi/sim_control.h"
#include "sim/mi/sim_controls.h"
#include "sim/mi/sim_scene.h"
#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"
#include "tests/support/eventually.h"
#include "tests/support/test_board.h"

namespace {

using Device::CTrackWorker;

size_t Occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class RecordingHead : public Device::IPtz {
public:
    int MoveTrack(int bits, int x, int y) override {
        std::lock_guard<std::mutex> lock(mu);
        moves.push_back(std::to_string(bits) + " " + std::to_string(x) + " " + std::to_string(y));
        psdk_motor_state at = {};
        psdk_motor_get_state(&at);
        if (bits & PSDK_MOTOR_LEFT) at.x -= x;
        if (bits & PSDK_MOTOR_RIGHT) at.x += x;
        if (bits & PSDK_MOTOR_UP) at.y += y;
        if (bits & PSDK_MOTOR_DOWN) at.y -= y;
        psdk_motor_init_step(at.x, at.y);
        return 1;
    }
    int GetPtzStatus() override { return busy; }
    int IsImageRotated() override { return rotated; }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(mu);
        std::vector<std::string> out;
        out.swap(moves);
        return out;
    }
    std::mutex mu;
    std::vector<std::string> moves;
    std::atomic<int> busy{0};
    int rotated = 0;
};

class TrackWorker : public testing::Test {
protected:
    void SetUp() override {
        psdk_params_reset();
        g_psdk_config->motor_lens_hfov = 90;
        ASSERT_EQ(0, psdk_motor_open());
    }
    void TearDown() override {
        psdk_motor_close();
        psdk_params_reset();
    }
    std::unique_ptr<CTrackWorker> Worker(int x, int y) {
        psdk_motor_init_step(x, y);
        auto worker = std::make_unique<CTrackWorker>(
            CTrackWorker::Collaborators{[this] { return head_; }, [this] { return trackBack_; }});
        worker->Start();
        return worker;
    }
    psdk_motor_state Where() {
        psdk_motor_state at = {};
        psdk_motor_get_state(&at);
        return at;
    }
    Board::Clock::ManualScope clock_;
    std::shared_ptr<RecordingHead> head_ = std::make_shared<RecordingHead>();
    bool trackBack_ = false;
};

TEST_F(TrackWorker, StepsTurnTheHeadTowardsTheTargetWithinItsLimits) {
    struct Row {
        const char* name;
        int headX, headY, rotated;
        int x, y, w, h;  // the target in a 320 x 240 picture
        std::vector<std::string> moves;
    } rows[] = {
        {"centre in the middle third", 1875, 300, 0, 140, 100, 40, 40, {}},
        {"right edge, first step clamped, then the full angle", 1875, 300, 0, 300, 100, 19, 40,
         {"2 140 0", "2 455 0"}},
        {"picture turned over", 1875, 300, 1, 300, 100, 19, 40, {"1 140 0", "1 455 0"}},
        {"left edge", 1875, 300, 0, 0, 100, 19, 40, {"1 140 0", "1 455 0"}},
        {"near the right margin", 3690, 300, 0, 300, 100, 19, 40, {"2 7 0", "2 0 0"}},
        {"at the left margin", 53, 300, 0, 0, 100, 19, 40, {"1 0 0", "1 0 0"}},
        {"up to the vertical limit", 1875, 300, 0, 140, 0, 40, 19, {"4 0 150", "4 0 0"}},
        {"down to the bottom margin", 1875, 100, 0, 140, 220, 40, 19, {"8 0 47", "8 0 0"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        head_->rotated = r.rotated;
        auto worker = Worker(r.headX, r.headY);
        EXPECT_EQ(r.moves.empty() ? 0 : 1, worker->Step(320, 240, r.x, r.y, r.w, r.h));
        worker->Step(320, 240, r.x, r.y, r.w, r.h);  // within 3 s: not clamped
        EXPECT_EQ(r.moves, head_->Take());
    }
}

TEST_F(TrackWorker, StepsWaitForABusyHeadAndEndAtTheFirstPlace) {
    auto worker = Worker(1875, 300);
    head_->busy = 1;
    EXPECT_EQ(0, worker->Step(320, 240, 300, 100, 19, 40));
    EXPECT_TRUE(head_->Take().empty());
    head_->busy = 0;
    // The refused step still counts as the previous one: not clamped.
    EXPECT_EQ(1, worker->Step(320, 240, 300, 100, 19, 40));
    Board::Clock::Advance(5000 * 1000);  // stale: clamped again
    EXPECT_EQ(1, worker->Step(320, 240, 300, 100, 19, 40));
    EXPECT_EQ(std::vector<std::string>({"2 455 0", "2 140 0"}), head_->Take());
    worker->Stop();
    EXPECT_EQ(std::vector<std::string>({"9 595 0"}), head_->Take());
    EXPECT_EQ(1875, Where().x);
    worker->Stop();  // already there
    EXPECT_TRUE(head_->Take().empty());
}

TEST_F(TrackWorker, TrackBackComesAfterTheStayTimeOnly) {
    trackBack_ = true;
    auto worker = Worker(1875, 300);
    worker->SetStayTime(30);
    EXPECT_EQ(1, worker->Step(320, 240, 300, 100, 19, 40));
    head_->Take();
    Board::Clock::Advance(29 * 1000 * 1000);
    EXPECT_EQ(0, worker->Step(320, 240, -1, -1, -1, -1));  // no object: no move, the check runs
    EXPECT_TRUE(head_->Take().empty());
    Board::Clock::Advance(2 * 1000 * 1000);
    worker->Step(320, 240, -1, -1, -1, -1);
    EXPECT_EQ(std::vector<std::string>({"9 140 0"}), head_->Take());
    EXPECT_EQ(1875, Where().x);
    Board::Clock::Advance(60 * 1000 * 1000);
    worker->Step(320, 240, -1, -1, -1, -1);  // once per tracked step
    EXPECT_TRUE(head_->Take().empty());

    trackBack_ = false;
    auto still = Worker(1875, 300);
    still->Step(320, 240, 300, 100, 19, 40);
    head_->Take();
    Board::Clock::Advance(60 * 1000 * 1000);
    still->Step(320, 240, -1, -1, -1, -1);
    EXPECT_TRUE(head_->Take().empty());
}

TEST_F(TrackWorker, StartLowersAHeadAboveTheVerticalLimit) {
    auto worker = Worker(1875, 600);
    EXPECT_EQ(450, worker->VerticalLimit());
    EXPECT_EQ(140, worker->ClampX());
    EXPECT_EQ(1056, worker->ClampY());
    EXPECT_EQ(std::vector<std::string>({"8 0 90"}), head_->Take());
    head_->rotated = 1;  // turned over, the limit counts from the other end
    Worker(1875, 100);
    EXPECT_EQ(std::vector<std::string>({"8 0 -410"}), head_->Take());
    head_->rotated = 0;
    Worker(1875, 300);
    EXPECT_TRUE(head_->Take().empty());
}

TEST_F(TrackWorker, GeometryThatWouldDivideByZeroMovesNothing) {
    struct Row {
        const char* name;
        int32_t* field;
        int value;
    } rows[] = {
        {"level angle 0", &g_psdk_config->motor_pan_range, 0},
        {"vertical angle 0", &g_psdk_config->motor_tilt_range, 0},
        {"H steps 0", &g_psdk_config->motor_pan_max, 0},
        {"V steps 0", &g_psdk_config->motor_tilt_max, 0},
        {"lens 180", &g_psdk_config->motor_lens_hfov, 180},
        {"lens 0", &g_psdk_config->motor_lens_vfov, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const int kept = *r.field;
        *r.field = r.value;
        auto worker = Worker(1875, 300);
        EXPECT_EQ(0, worker->Step(320, 240, 300, 100, 19, 40));
        worker->Stop();
        EXPECT_TRUE(head_->Take().empty());
        *r.field = kept;
    }
    // Without a head a planned move reports it.
    auto worker = std::make_unique<CTrackWorker>(
        CTrackWorker::Collaborators{[] { return std::shared_ptr<Device::IPtz>(); }, [] { return false; }});
    worker->Start();
    EXPECT_EQ(-1, worker->Step(320, 240, 300, 100, 19, 40));
}

// ---- the target tracker ---------------------------------------------------------

// Motion-analysis frames of a grey scene with a white square, in order;
// once they run out, pictures of the simulated lens when one is set.
class FrameFeed {
public:
    void UseLens(std::function<std::vector<uint8_t>()> lens) {
        std::lock_guard<std::mutex> lock(mu_);
        lens_ = std::move(lens);
    }
    void Push(int squareX) {
        std::vector<uint8_t> nv12(kW * kH * 3 / 2, 128);
        std::memset(nv12.data(), 60, kW * kH);
        for (int y = 100; y < 140; ++y) std::memset(nv12.data() + y * kW + squareX, 230, 40);
        std::lock_guard<std::mutex> lock(mu_);
        frames_.push_back(std::move(nv12));
    }
    int Get(psdk_video_frame_data* frame) {
        std::lock_guard<std::mutex> lock(mu_);
        if (frames_.empty() && lens_) frames_.push_back(lens_());
        if (frames_.empty()) return -1;
        taken_.push_back(std::move(frames_.front()));
        frames_.pop_front();
        std::vector<uint8_t>& data = taken_.back();
        MI_SYS_BufInfo_t& info = frame->info;
        info.eBufType = E_MI_SYS_BUFDATA_FRAME;
        MI_SYS_FrameData_t& f = info.stFrameData;
        f.ePixelFormat = E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420;
        f.u16Width = kW;
        f.u16Height = kH;
        f.u32Stride[0] = f.u32Stride[1] = kW;
        f.pVirAddr[0] = data.data();
        f.pVirAddr[1] = data.data() + kW * kH;
        ++out_;
        return 0;
    }
    int Release(psdk_video_frame_data*) {
        std::lock_guard<std::mutex> lock(mu_);
        --out_;
        return 0;
    }
    int Out() {
        std::lock_guard<std::mutex> lock(mu_);
        return out_;
    }

    static constexpr int kW = 320, kH = 240;

private:
    std::mutex mu_;
    std::deque<std::vector<uint8_t>> frames_;
    std::deque<std::vector<uint8_t>> taken_;  // kept: the views may still point at them
    std::function<std::vector<uint8_t>()> lens_;
    int out_ = 0;
};

class TargetTrack : public TrackWorker {
protected:
    static void SetUpTestSuite() { Base::LogInit("/tmp", "track.log"); }
    void SetUp() override {
        TrackWorker::SetUp();
        ASSERT_EQ(MI_SUCCESS, MI_SYS_Init());
        mark_ = Log().size();
    }
    void TearDown() override {
        SimMi::ClearFailures();
        MI_SYS_Exit();
        TrackWorker::TearDown();
    }
    Device::CTargetTrack::Links Links() {
        Device::CTargetTrack::Links l;
        l.ptz = [this] { return std::static_pointer_cast<Device::IPtz>(head_); };
        l.worker = &worker_;
        l.getFrame = [this](psdk_video_frame_data* f, int) { return feed_.Get(f); };
        l.releaseFrame = [this](psdk_video_frame_data* f) { return feed_.Release(f); };
        return l;
    }
    static std::string Log() { return TestSupport::ReadBoardFile("/tmp/track.log"); }
    std::string NewLog() { return Log().substr(mark_); }

    CTrackWorker worker_{CTrackWorker::Collaborators{[this] { return std::static_pointer_cast<Device::IPtz>(head_); },
                                                     [] { return false; }}};
    FrameFeed feed_;
    size_t mark_ = 0;
};

TEST_F(TargetTrack, InitMakesTheImagesOrLeavesNothing) {
    const MI_S32 kNoMemory = static_cast<MI_S32>(0xA001200C);
    struct Row {
        const char* name;
        const char* call;
        int after;
        const char* log;  // null: success
    };
    const Row rows[] = {
        {"ready", nullptr, 0, nullptr},
        {"no engine", "MI_IVE_Create", 0, "Could not create ive handle"},
        {"no memory for dst1", "MI_SYS_MMA_Alloc", 0, "Can't allocate dst1 buffer"},
        {"no memory for dst1's last plane", "MI_SYS_MMA_Alloc", 2, "Can't allocate dst1 buffer"},
        {"no memory for dst2", "MI_SYS_MMA_Alloc", 3, "Can't allocate dst2 buffer"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Device::CTargetTrack tracker(Links());
        if (row.call) SimMi::FailCall(row.call, row.call[3] == 'I' ? -1 : kNoMemory, 1, row.after);
        mark_ = Log().size();
        EXPECT_EQ(tracker.Init(), row.log ? 0 : 1);
        const std::string log = NewLog();
        EXPECT_NE(log.find("w is 320 h 240"), std::string::npos);
        if (row.log) { EXPECT_NE(log.find(row.log), std::string::npos) << log; }
        SimMi::ClearFailures();
        // Nothing was kept: engine handle 13 and the memory are free again.
        EXPECT_EQ(tracker.Init(), 1);
        tracker.Uninit();
    }
}

TEST_F(TargetTrack, StartAndStopSayWhenThereIsNothingToDo) {
    Device::CTargetTrack tracker(Links());
    head_->busy = 1;  // the thread waits for the head and tracks nothing
    EXPECT_EQ(tracker.Stop(), 1);
    EXPECT_EQ(tracker.Start(), 1);
    EXPECT_EQ(tracker.Start(), 1);
    EXPECT_TRUE(tracker.IsStarted());
    EXPECT_EQ(tracker.Stop(), 1);
    EXPECT_FALSE(tracker.IsStarted());
    const std::string log = NewLog();
    EXPECT_NE(log.find("target track had stoped"), std::string::npos);
    EXPECT_NE(log.find("target track had started"), std::string::npos);
    EXPECT_EQ(Occurrences(log, "__end!") - Occurrences(log, "TargetTrack __end!"), 2u);
    tracker.SetStayTime(45);
    EXPECT_TRUE(head_->Take().empty());
}

TEST_F(TargetTrack, TheThreadFollowsAMovingSquareAfterABusyHead) {
    Device::CTargetTrack tracker(Links());
    ASSERT_EQ(tracker.Init(), 1);
    psdk_motor_init_step(1875, 300);
    head_->busy = 1;
    // Each round: a frame out of the way, then the square before and after
    // it moved right of the middle third.
    for (int i = 0; i < 40; ++i) {
        feed_.Push(200);
        feed_.Push(220);
        feed_.Push(260);
    }
    tracker.Start();
    ASSERT_TRUE(TestSupport::Eventually([&] {
        Board::Clock::Advance(200000);
        return NewLog().find("ptz busy!") != std::string::npos;
    }));
    head_->busy = 0;
    std::vector<std::string> moves;
    ASSERT_TRUE(TestSupport::Eventually([&] {
        Board::Clock::Advance(50000);
        for (std::string& m : head_->Take()) moves.push_back(m);
        return !moves.empty();
    }));
    tracker.Stop();
    tracker.Uninit();
    EXPECT_EQ(moves.front().rfind("2 ", 0), 0u) << moves.front();  // to the right
    EXPECT_EQ(feed_.Out(), 0);
    const std::string log = NewLog();
    EXPECT_NE(log.find("TargetTrack __begin!"), std::string::npos);
    EXPECT_NE(log.find("TargetTrack __end!"), std::string::npos);
}

// The lens's picture with the scene at `sceneUs` (a person walking to and
// fro) and the head where the motor node has it now.
std::vector<uint8_t> TrackLensPicture(int64_t sceneUs) {
    SimMi::SceneFrame f;
    f.width = FrameFeed::kW;
    f.height = FrameFeed::kH;
    f.timeUs = sceneUs;
    std::vector<uint8_t> nv12;
    SimMi::RenderScene(f, &nv12);
    return nv12;
}

// Centre of the columns of row 130 that differ between the person's two
// ends of the walk.
int TrackMovedCentre() {
    const std::vector<uint8_t> a = TrackLensPicture(0), b = TrackLensPicture(500000);
    int left = -1, right = -1;
    for (int x = 0; x < FrameFeed::kW; ++x) {
        if (a[130 * FrameFeed::kW + x] == b[130 * FrameFeed::kW + x]) continue;
        if (left < 0) left = x;
        right = x;
    }
    return left < 0 ? -1 : (left + right + 1) / 2;
}

TEST_F(TargetTrack, ATrackingMoveShowsInTheNextFrames) {
    // The board's head; the simulated lens turns with the motor node.
    g_psdk_config->motor_lens_hfov = 96;
    g_psdk_analysis_config->motor_flip_horizontal = 1;
    // A person between columns 224 and 304: each frame shows the other end.
    TestSupport::ReplaceBoardFile(SimMi::kSceneControl,
                                  "object = off\ncounter = off\npeople_walk = 7000 3500 1000 3000 8500 3500 500\n");
    for (const bool rotated : {false, true}) {
        // Turned over, the person shows on the left; the head still turns right.
        SCOPED_TRACE(rotated ? "picture turned over" : "upright");
        head_->rotated = rotated;
        psdk_motor_init_step(1875, 510);
        head_->Take();
        const int before = TrackMovedCentre();
        ASSERT_GT(before, 2 * FrameFeed::kW / 3);  // right of the middle third
        std::atomic<int64_t> frames{0};
        feed_.UseLens([&frames, rotated] {
            std::vector<uint8_t> nv12 = TrackLensPicture(frames++ * 500000);
            if (rotated) {
                const size_t luma = FrameFeed::kW * FrameFeed::kH;
                std::reverse(nv12.begin(), nv12.begin() + luma);
                auto* uv = reinterpret_cast<uint16_t*>(nv12.data() + luma);
                std::reverse(uv, uv + luma / 4);
            }
            return nv12;
        });
        Device::CTargetTrack tracker(Links());
        ASSERT_EQ(tracker.Init(), 1);
        tracker.Start();
        std::vector<std::string> moves;
        ASSERT_TRUE(TestSupport::Eventually([&] {
            Board::Clock::Advance(50000);
            for (std::string& m : head_->Take()) moves.push_back(m);
            return !moves.empty() && moves.back().rfind("2 ", 0) == 0;
        }));
        // The head turned right; the next frames show the person nearer the
        // middle, and the motor node has the head where the moves put it.
        const psdk_motor_state at = Where();
        const int after = TrackMovedCentre();
        EXPECT_LT(std::abs(after - FrameFeed::kW / 2), std::abs(before - FrameFeed::kW / 2)) << before << " " << after;
        EXPECT_GT(at.x, 1875);
        EXPECT_NE(TestSupport::ReadBoardFile("/dev/mi_moter").find("\"position\":[" + std::to_string(3750 - at.x) + ","),
                  std::string::npos);
        tracker.Stop();
        tracker.Uninit();
        EXPECT_EQ(Where().x, 1875);  // back at the first place
        EXPECT_EQ(TrackMovedCentre(), before);
        feed_.UseLens(nullptr);
        EXPECT_EQ(feed_.Out(), 0);
    }
    TestSupport::ReplaceBoardFile(SimMi::kSceneControl, "");
}

}  // namespace

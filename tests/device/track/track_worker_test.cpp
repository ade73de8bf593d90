// The track worker against a recording head whose moves land at once on
// the simulated motor node: the planned steps, their limits and the way
// back, on the manual clock.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/IPtz.h"
#include "device/track/TrackWorker.h"
#include "plt/psdk_config.h"
#include "plt/psdk_motor.h"
#include "src/cg/board/clock.h"

namespace {

using Device::CTrackWorker;

class RecordingHead : public Device::IPtz {
public:
    int MoveTrack(int bits, int x, int y) override {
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
        std::vector<std::string> out;
        out.swap(moves);
        return out;
    }
    std::vector<std::string> moves;
    int busy = 0;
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

}  // namespace

// The object tracker on the simulated image engine: frame pairs drawn with
// changed blocks give the rectangles the projection rules call for.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "device/track/ObjectTrack.h"
#include "sim/mi/mi_sys.h"
#include "sim/mi/sim_control.h"

namespace {

using namespace Device;

// The three planes of one frame, each W x H bytes of grey 50.
struct Frame {
    Frame(int w, int h) : width(w), height(h), planes(3, std::vector<uint8_t>(static_cast<size_t>(w) * h, 50)) {}
    // A changed block in the red plane over columns [x0, x1] and rows [y0, y1].
    Frame& Block(int x0, int x1, int y0, int y1, uint8_t value = 200, int plane = 0) {
        for (int y = y0; y <= y1; ++y) {
            for (int x = x0; x <= x1; ++x) planes[plane][static_cast<size_t>(y) * width + x] = value;
        }
        return *this;
    }
    TrackImageSet Set() {
        TrackImageSet set = {};
        MI_IVE_Image_t* images[] = {&set.r, &set.g, &set.b};
        for (int i = 0; i < 3; ++i) {
            images[i]->eType = E_MI_IVE_IMAGE_TYPE_U8C1;
            images[i]->apu8VirAddr[0] = planes[i].data();
            images[i]->azu16Stride[0] = static_cast<MI_U16>(width);
            images[i]->u16Width = static_cast<MI_U16>(width);
            images[i]->u16Height = static_cast<MI_U16>(height);
        }
        return set;
    }
    int width, height;
    std::vector<std::vector<uint8_t>> planes;
};

class ObjectTracker : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(MI_SUCCESS, MI_SYS_Init());
        init(&tracker_, shared_);
    }
    void TearDown() override {
        release(&tracker_);
        SimMi::ClearFailures();
        MI_SYS_Exit();
    }
    int Set(int w, int h, int minWidth = 40) { return setParam(&tracker_, {40, 40, 40, minWidth, 40, w, h}); }
    TrackRect Track(Frame& before, Frame& after) {
        TrackImageSet p = before.Set(), q = after.Set();
        TrackRect r = {7, 7, 7, 7};
        EXPECT_EQ(0, objectTrack(&tracker_, &p, &q, &r));
        return r;
    }
    // Makes the lost flag 1.
    void Miss() {
        Frame a(320, 240), b(320, 240);
        Track(a, b);
    }
    CObjectTrackShared shared_;
    CObjectTrack tracker_;
};

bool Same(const TrackRect& a, const TrackRect& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

TEST_F(ObjectTracker, RectanglesFollowTheProjectionRules) {
    ASSERT_EQ(0, Set(320, 240));
    struct Row {
        const char* name;
        std::vector<std::array<int, 2>> blocks;  // column ranges, rows 50..149
        TrackRect expected;
        int candidates;
    } rows[] = {
        {"nothing changed", {}, {-1, -1, -1, -1}, 0},
        {"one blob in the middle, margins", {{135, 184}}, {119, 50, 80, 99}, 1},
        {"one blob at the left edge", {{0, 49}}, {0, 50, 64, 99}, 1},
        {"one blob at the right edge", {{270, 319}}, {254, 50, 65, 99}, 1},
        {"run of 40 dropped", {{100, 139}}, {-1, -1, -1, -1}, 0},
        {"run of 41 kept", {{100, 140}}, {84, 50, 71, 99}, 1},
        {"24 empty columns join, no margin", {{100, 149}, {174, 223}}, {99, 50, 124, 99}, 1},
        {"a lone run after a join takes no margin either", {{20, 69}, {94, 143}, {200, 259}}, {199, 50, 60, 99}, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Miss();
        Frame before(320, 240), after(320, 240);
        for (const auto& b : r.blocks) after.Block(b[0], b[1], 50, 149);
        const TrackRect got = Track(before, after);
        EXPECT_TRUE(Same(r.expected, got)) << got.x << " " << got.y << " " << got.w << " " << got.h;
        EXPECT_EQ(r.candidates, tracker_.candidates);
        EXPECT_EQ(r.candidates == 0 ? 1 : 0, shared_.lost);
    }
}

TEST_F(ObjectTracker, TwoObjectsChooseByTheLostFlag) {
    ASSERT_EQ(0, Set(320, 240));
    Frame before(320, 240), after(320, 240);
    after.Block(20, 79, 60, 99).Block(200, 259, 60, 99, 150, 2);  // second one in the blue plane
    Miss();
    // After a miss: the left edge nearer the centre (160) wins.
    EXPECT_TRUE(Same({184, 60, 90, 39}, Track(before, after)));
    EXPECT_EQ(2, tracker_.candidates);
    // After a hit: the object whose edges lie farther from the centre wins.
    EXPECT_TRUE(Same({4, 60, 90, 39}, Track(before, after)));
    // 25 empty columns keep two objects apart, each with its margins.
    Frame wide(320, 240);
    wide.Block(100, 149, 60, 99).Block(175, 224, 60, 99);
    Miss();
    EXPECT_TRUE(Same({159, 60, 80, 39}, Track(before, wide)));
    EXPECT_EQ(2, tracker_.candidates);
}

// The lost flag outlives a tracker: the next tracker on the same values
// goes on from it, one on values of its own starts lost.
TEST_F(ObjectTracker, TheLostFlagGoesOverToTheNextTrackerOfTheSameValues) {
    Frame before(320, 240), one(320, 240), two(320, 240);
    one.Block(135, 184, 50, 149);
    two.Block(20, 79, 60, 99).Block(200, 259, 60, 99, 150, 2);
    ASSERT_EQ(0, Set(320, 240));
    Track(before, one);
    EXPECT_EQ(0, shared_.lost);
    release(&tracker_);
    init(&tracker_, shared_);
    ASSERT_EQ(0, Set(320, 240));
    EXPECT_TRUE(Same({4, 60, 90, 39}, Track(before, two)));  // held: the edges farther out win
    release(&tracker_);

    CObjectTrackShared own;
    init(&tracker_, own);
    ASSERT_EQ(0, Set(320, 240));
    EXPECT_TRUE(Same({184, 60, 90, 39}, Track(before, two)));  // lost: the left edge nearer the centre wins
    EXPECT_EQ(0, own.lost);
    release(&tracker_);
    init(&tracker_, shared_);
}

TEST_F(ObjectTracker, SmallChangesBelowTheThresholdsAreNoObject) {
    ASSERT_EQ(0, Set(320, 240));
    Frame before(320, 240), after(320, 240);
    after.Block(100, 199, 50, 149, 90).Block(100, 199, 50, 149, 90, 1).Block(100, 199, 50, 149, 90, 2);  // 40: not above
    EXPECT_TRUE(Same({-1, -1, -1, -1}, Track(before, after)));
    Frame green(320, 240);
    green.Block(100, 199, 50, 149, 91, 1);
    EXPECT_TRUE(Same({84, 50, 130, 99}, Track(before, green)));
}

TEST_F(ObjectTracker, BadParametersAndCallsAreRefused) {
    struct Row {
        const char* name;
        TrackParam param;
        int code;
        const char* text;
    } rows[] = {
        {"width 0", {40, 40, 40, 40, 40, 0, 240}, 2, "The image size is illegal"},
        {"width not a multiple of 4", {40, 40, 40, 40, 40, 322, 240}, 2, "The image size is illegal"},
        {"height 0", {40, 40, 40, 40, 40, 320, 0}, 2, "The image size is illegal"},
        {"green threshold 0", {40, 0, 40, 40, 40, 320, 240}, 2, "The threshold value is illegal"},
        {"minimum height 0", {40, 40, 40, 40, 0, 320, 240}, 2, "The threshold value is illegal"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        testing::internal::CaptureStdout();
        EXPECT_EQ(r.code, setParam(&tracker_, r.param));
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, out.find(std::string(">>> ") + r.text + "\n")) << out;
        EXPECT_EQ(1, tracker_.state);
    }
    TrackParam got = {};
    EXPECT_EQ(1, getParam(&tracker_, &got));

    Frame a(320, 240), b(320, 240);
    TrackImageSet p = a.Set(), q = b.Set();
    TrackRect rect = {7, 7, 7, 7};
    const int lost = shared_.lost;
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, objectTrack(&tracker_, &p, &q, &rect));
    ASSERT_EQ(0, Set(320, 240));
    EXPECT_EQ(3, objectTrack(&tracker_, nullptr, &q, &rect));
    EXPECT_EQ(3, objectTrack(&tracker_, &p, nullptr, &rect));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("The parameters are not setted")) << out;
    EXPECT_NE(std::string::npos, out.find("The preImg or curImg pointer is null")) << out;
    EXPECT_TRUE(Same({7, 7, 7, 7}, rect));
    EXPECT_EQ(lost, shared_.lost);
    EXPECT_EQ(0, getParam(&tracker_, &got));
    EXPECT_EQ(320, got.width);
}

TEST_F(ObjectTracker, ManyObjectsKeepTheFirstTwenty) {
    ASSERT_EQ(0, Set(2048, 16, 1));
    Frame before(2048, 16), after(2048, 16);
    for (int i = 0; i < 30; ++i) after.Block(20 + 60 * i, 29 + 60 * i, 2, 13);
    Miss();
    ASSERT_EQ(0, Set(2048, 16, 1));
    const TrackRect got = Track(before, after);
    EXPECT_EQ(20, tracker_.candidates);
    EXPECT_GE(got.x, 0);
    EXPECT_LT(got.x + got.w, 20 * 60 + 60);
}

TEST_F(ObjectTracker, WorkImageWithoutMemoryGivesCodeSeven) {
    SimMi::FailCall("MI_SYS_MMA_Alloc", static_cast<MI_S32>(0xA001200C), 1, 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(7, Set(320, 240));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, out.find("Can't allocate input buffer with -1610604532\n")) << out;
    EXPECT_EQ(1, tracker_.state);
    // Nothing was left behind: the next set-up finds the engine free.
    SimMi::ClearFailures();
    EXPECT_EQ(0, Set(320, 240));
}

}  // namespace

// OSD layers and privacy covers on the simulated chip: placement by stream
// width, drawing and erasing, showing, refusals, bitmap and memory items,
// covers in the unit's 8192 space with their YUV colour.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "plt/psdk_context.h"
#include "plt/psdk_osd.h"
#include "plt/psdk_pixel.h"
#include "plt/psdk_venc.h"
#include "plt/psdk_video.h"
#include "sim/mi/sim_control.h"
#include "tests/plt/plt_fixture.h"
#include "tests/support/test_board.h"

namespace {

using PltTest::Keys;
using PltTest::State;

// The main stream at 320x180, the second at 192x108.
class OverlayLayer : public PltTest::Pipeline {
protected:
    void SetUp() override {
        PltTest::Pipeline::SetUp();
        PltTest::SmallPictures();
        Init();
        ASSERT_EQ(0, Start());
    }
    void TearDown() override {
        for (int s = 0; s < PSDK_STREAM_COUNT; ++s) {
            for (int l = 0; l < PSDK_OSD_LAYERS; ++l) psdk_osd_destroy(s, l);
            psdk_cover_destroy(s);
        }
        PltTest::Pipeline::TearDown();
    }

    // The dump line of region `handle` (one attachment), "" when none.
    static std::string Region(int handle) {
        auto state = State();
        auto keys = Keys(state, "rgn." + std::to_string(handle) + ".");
        return keys.size() == 1 ? state[keys[0]] : "";
    }
    static std::vector<uint8_t> Shown(int handle, uint32_t* stride) {
        std::vector<uint8_t> px;
        EXPECT_TRUE(SimMi::ShownCanvas(static_cast<MI_U32>(handle), &px, stride));
        return px;
    }
};

psdk_osd_place Place(int32_t x, int32_t y, int32_t w, int32_t h) {
    psdk_osd_place p{};
    p.x = x;
    p.y = y;
    p.width = w;
    p.height = h;
    return p;
}

psdk_osd_attr I8Attr(psdk_osd_place base) {
    psdk_osd_attr a{};
    a.format = PSDK_PIXEL_FORMAT_I8;
    a.base = base;
    return a;
}

psdk_osd_item RectItem(uint32_t type, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t color) {
    psdk_osd_item it{};
    it.type = type;
    it.x = x;
    it.y = y;
    it.rect.color = color;
    it.rect.width = w;
    it.rect.height = h;
    return it;
}

TEST_F(OverlayLayer, PlacementFollowsTheStreamWidth) {
    psdk_osd_attr none = I8Attr(Place(10, 20, 100, 40));
    psdk_osd_attr byWidth = none;
    const uint32_t mins[3] = {1920, 320, 160};
    for (int i = 0; i < 3; ++i) {
        byWidth.res[i].min_width = mins[i];
        byWidth.res[i].place = Place(i, i, 50 + i, 30);
    }
    psdk_osd_attr whole = I8Attr(Place(0, 0, 0, 0));
    psdk_osd_attr argb = I8Attr(Place(0, 0, 0, 16));
    argb.format = PSDK_PIXEL_FORMAT_ARGB8888;
    psdk_osd_attr bottomRight = I8Attr(Place(8, 4, 64, 16));
    bottomRight.base.halign = 1;
    bottomRight.base.valign = 1;
    struct Row {
        const char* name;
        psdk_osd_attr attr;
        const char* want;
    };
    const Row rows[] = {
        {"no entries: the base placement", none, "osd format=4 size=100x40 point=10,20 layer=3 shown=1"},
        {"the first entry not above the width", byWidth, "osd format=4 size=51x30 point=1,1 layer=3 shown=1"},
        {"zero size: the whole picture", whole, "osd format=4 size=320x180 point=0,0 layer=3 shown=1"},
        {"ARGB8888, full width", argb, "osd format=6 size=320x16 point=0,0 layer=3 shown=1"},
        {"bottom right", bottomRight, "osd format=4 size=64x16 point=248,160 layer=3 shown=1"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(0, psdk_osd_create(0, 3, &r.attr));
        EXPECT_EQ(r.want, Region(3).substr(0, std::string(r.want).size())) << Region(3);
        ASSERT_EQ(0, psdk_osd_destroy(0, 3));
        EXPECT_EQ("", Region(3));
    }
}

TEST_F(OverlayLayer, UpdatesDrawAndTheNextUpdateErases) {
    psdk_osd_attr attr = I8Attr(Place(0, 0, 40, 20));
    ASSERT_EQ(0, psdk_osd_create(0, 1, &attr));
    const psdk_osd_item items[] = {
        RectItem(PSDK_OSD_ITEM_FILL, 2, 3, 4, 2, 7),
        RectItem(PSDK_OSD_ITEM_OUTLINE, 10, 0, 10, 10, 1),
        RectItem(99, 0, 0, 40, 20, 5),  // ends the list
        RectItem(PSDK_OSD_ITEM_FILL, 0, 0, 40, 20, 5),
    };
    ASSERT_EQ(0, psdk_osd_update_ex(0, 1, items, 4));
    uint32_t stride = 0;
    std::vector<uint8_t> px = Shown(1, &stride);
    ASSERT_EQ(40u, stride);
    auto at = [&](int x, int y) { return px[y * stride + x]; };
    EXPECT_EQ(7, at(2, 3));
    EXPECT_EQ(7, at(5, 4));
    EXPECT_EQ(0, at(6, 4));
    // A 320-wide stream outlines 2 pixels thick.
    EXPECT_EQ(1, at(10, 5));
    EXPECT_EQ(1, at(11, 5));
    EXPECT_EQ(0, at(12, 5));
    EXPECT_EQ(1, at(18, 5));
    EXPECT_EQ(1, at(15, 1));
    EXPECT_EQ(0, at(15, 2));
    EXPECT_EQ(0, at(30, 15));

    ASSERT_EQ(0, psdk_osd_update_ex(0, 1, nullptr, 0));
    px = Shown(1, &stride);
    EXPECT_EQ(std::vector<uint8_t>(px.size(), 0), px);
}

TEST_F(OverlayLayer, BitmapAndMemoryItems) {
    TestSupport::WriteBoardFile("/tmp/mask.bmp", PltTest::Bmp(3, 2, 24));
    psdk_osd_attr attr = I8Attr(Place(0, 0, 16, 8));
    ASSERT_EQ(0, psdk_osd_create(0, 2, &attr));
    psdk_osd_item mask{};
    mask.type = PSDK_OSD_ITEM_BITMAP_MASK;
    mask.halign = 1;  // right edge
    mask.file.alpha = 255;
    mask.file.variants[0].min_width = 1920;  // too wide for this stream
    std::strcpy(mask.file.variants[0].path, "/tmp/none.bmp");
    mask.file.variants[1].min_width = 160;
    std::strcpy(mask.file.variants[1].path, "/tmp/mask.bmp");
    const uint8_t block[] = {9, 8, 7, 6};
    psdk_osd_item mem{};
    mem.type = PSDK_OSD_ITEM_MEMORY;
    mem.x = 1;
    mem.y = 5;
    mem.memory.variants[0] = {100, 2, 2, block};
    psdk_osd_item missing = mask;
    std::strcpy(missing.file.variants[1].path, "/tmp/none.bmp");
    const psdk_osd_item items[] = {missing, mask, mem};
    ASSERT_EQ(0, psdk_osd_update_ex(0, 2, items, 3));
    uint32_t stride = 0;
    std::vector<uint8_t> px = Shown(2, &stride);
    auto at = [&](int x, int y) { return px[y * stride + x]; };
    // Blue x + 16 y: level (blue >> 4) = y, index 128 + level, 0 for level 0.
    EXPECT_EQ(0, at(13, 0));
    EXPECT_EQ(0, at(15, 0));
    EXPECT_EQ(129, at(13, 1));
    EXPECT_EQ(129, at(15, 1));
    EXPECT_EQ(9, at(1, 5));
    EXPECT_EQ(8, at(2, 5));
    EXPECT_EQ(7, at(1, 6));
    EXPECT_EQ(6, at(2, 6));
    ASSERT_EQ(0, psdk_osd_update_ex(0, 2, nullptr, 0));
    px = Shown(2, &stride);
    EXPECT_EQ(std::vector<uint8_t>(px.size(), 0), px);
}

TEST_F(OverlayLayer, ShowTogglesOnlyWhenItDiffers) {
    psdk_osd_attr attr = I8Attr(Place(0, 0, 8, 8));
    ASSERT_EQ(0, psdk_osd_create(1, 0, &attr));
    const int handle = 16;
    for (int show : {0, 0, 1, 1, 0}) {
        SCOPED_TRACE(show);
        EXPECT_EQ(0, psdk_osd_show_ex(1, 0, show));
        EXPECT_NE(std::string::npos, Region(handle).find(" shown=" + std::to_string(show))) << Region(handle);
    }
    EXPECT_EQ(-1, psdk_osd_show_ex(1, 5, 1));
}

TEST_F(OverlayLayer, Refusals) {
    psdk_osd_attr attr = I8Attr(Place(0, 0, 8, 8));
    EXPECT_EQ(-1, psdk_osd_destroy(0, 4));
    EXPECT_EQ(-1, psdk_osd_update_ex(0, 4, nullptr, 0));
    EXPECT_EQ(-1, psdk_osd_create(5, 0, &attr));
    EXPECT_EQ(-1, psdk_osd_create(0, 16, &attr));
    EXPECT_EQ(-1, psdk_osd_create(-1, 0, &attr));
    ASSERT_EQ(0, psdk_osd_create(0, 4, &attr));
    // An occupied slot keeps its layer.
    psdk_osd_attr other = I8Attr(Place(4, 4, 8, 8));
    EXPECT_EQ(-1, psdk_osd_create(0, 4, &other));
    EXPECT_NE(std::string::npos, Region(4).find("point=0,0"));
    ASSERT_EQ(0, psdk_stream_set_osd(0, 0));
    EXPECT_EQ(-1, psdk_osd_create(0, 5, &attr));
    EXPECT_EQ(-1, psdk_osd_update_ex(0, 4, nullptr, 0));
    ASSERT_EQ(0, psdk_stream_set_osd(0, 1));
    EXPECT_EQ(0, psdk_osd_destroy(0, 4));
    EXPECT_EQ(-1, psdk_osd_destroy(0, 4));
}

TEST_F(OverlayLayer, AllStreamsStopAtTheFirstRefusal) {
    psdk_osd_attr attr = I8Attr(Place(0, 0, 8, 8));
    ASSERT_EQ(0, psdk_stream_set_osd(1, 0));
    EXPECT_EQ(-1, psdk_osd_create_all(6, &attr));
    EXPECT_NE("", Region(6));           // stream 0
    EXPECT_EQ("", Region(16 + 6));      // stream 1 refused
    EXPECT_EQ("", Region(2 * 16 + 6));  // never tried
}

TEST_F(OverlayLayer, SourceSizeFailureCreatesNothing) {
    SimMi::FailCall("MI_VPE_GetPortMode", 0x1234);
    psdk_osd_attr attr = I8Attr(Place(0, 0, 8, 8));
    size_t mark = PltTest::LogMark();
    EXPECT_EQ(-1, psdk_osd_create(0, 7, &attr));
    EXPECT_TRUE(PltTest::Logged(PltTest::LogSince(mark), "failed: 0x00001234"));
    EXPECT_EQ("", Region(7));
    EXPECT_EQ(-1, psdk_osd_destroy(0, 7));

    SimMi::FailCall("MI_VPE_GetPortMode", 0x1234);
    psdk_cover_attr cover{};
    cover.place = Place(0, 0, 8, 8);
    mark = PltTest::LogMark();
    EXPECT_EQ(-1, psdk_cover_create(0, &cover));
    EXPECT_TRUE(PltTest::Logged(PltTest::LogSince(mark), "_cover_create"));
    EXPECT_EQ(0u, g_psdk_context->video.streams[0].osd_extra[2]);
}

TEST(OverlayCover, YuvColours) {
    const struct {
        uint32_t rgb, yuv;
    } rows[] = {{0x000000, 0x801080}, {0xFFFFFF, 0x80EB80}, {0xFF000000, 0x801080},
                  {0xFF0000, 0xEF515A}, {0x0000FF, 0x6D28EF}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.rgb);
        EXPECT_EQ(r.yuv, psdk_cover_yuv(r.rgb));
    }
}

TEST_F(OverlayLayer, CoversInTheUnitSpace) {
    psdk_cover_attr rel{};
    rel.place = Place(5000, 5000, 5000, 5000);
    rel.place.pos_mode = 1;
    rel.place.size_mode = 1;
    ASSERT_EQ(0, psdk_cover_create(0, &rel));
    EXPECT_EQ("cover format=-1 size=4096x4096 point=4096,4096 layer=100 shown=1 color=0x801080", Region(100));
    psdk_cover_attr white{};
    white.color = 0xFFFFFF;
    white.place = Place(32, 18, 160, 90);
    for (int n = 1; n < 4; ++n) ASSERT_EQ(0, psdk_cover_create(0, &white));
    EXPECT_EQ("cover format=-1 size=4096x4096 point=819,819 layer=101 shown=1 color=0x80eb80", Region(101));
    EXPECT_EQ(-1, psdk_cover_create(0, &white));
    EXPECT_EQ("", Region(104));
    ASSERT_EQ(0, psdk_cover_create(1, &white));
    EXPECT_NE("", Region(104));  // stream 1 numbers from 104

    ASSERT_EQ(0, psdk_cover_destroy(0));
    for (int h = 100; h < 104; ++h) EXPECT_EQ("", Region(h));
    EXPECT_NE("", Region(104));
    ASSERT_EQ(0, psdk_cover_create(0, &white));
    EXPECT_NE("", Region(100));
    EXPECT_EQ(-1, psdk_cover_create(5, &white));
    EXPECT_EQ(-1, psdk_cover_destroy(5));
}

}  // namespace

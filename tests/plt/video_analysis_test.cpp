// The image analysis layer on the simulated chip: analysis images and their
// planes, the motion step over the raw channel, QR frames, and people
// detection over hand-made frames with figures at known places.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "plt/psdk_config.h"
#include "plt/psdk_ive.h"
#include "plt/psdk_md.h"
#include "plt/psdk_pd.h"
#include "plt/psdk_raw.h"
#include "sim/mi/hd_kit.h"
#include "sim/mi/sim_control.h"
#include "sim/mi/sim_controls.h"
#include "tests/plt/plt_fixture.h"
#include "tests/support/test_board.h"

namespace {

using PltTest::Logged;
using PltTest::LogMark;
using PltTest::LogSince;

constexpr MI_S32 kInjected = static_cast<MI_S32>(0xA000FFFFu);

// A raw frame record over a caller's NV12 buffer.
psdk_video_frame_data FrameOver(std::vector<uint8_t>* nv12, int w, int h, int format = 11, int bufType = 1) {
    psdk_video_frame_data f;
    std::memset(&f, 0, sizeof(f));
    f.info.eBufType = static_cast<MI_SYS_BufDataType_e>(bufType);
    MI_SYS_FrameData_t& d = f.info.stFrameData;
    d.ePixelFormat = static_cast<MI_SYS_PixelFormat_e>(format);
    d.u16Width = static_cast<MI_U16>(w);
    d.u16Height = static_cast<MI_U16>(h);
    d.pVirAddr[0] = nv12->data();
    d.pVirAddr[1] = nv12->data() + static_cast<size_t>(w) * h;
    d.phyAddr[0] = 0x1000;
    d.phyAddr[1] = 0x1000 + static_cast<MI_PHY>(w) * h;
    d.u32Stride[0] = d.u32Stride[1] = static_cast<MI_U32>(w);
    return f;
}

using Rect = std::array<int, 4>;  // left, top, width, height

// A grey NV12 picture with solid figures in the person colour; figure
// corners are even, so their chroma covers exactly their pixels.
std::vector<uint8_t> Picture(int w, int h, const std::vector<Rect>& figures) {
    std::vector<uint8_t> pic(static_cast<size_t>(w) * h, 100);
    pic.resize(static_cast<size_t>(w) * h * 3 / 2, 128);
    for (const Rect& r : figures) {
        for (int y = r[1]; y < r[1] + r[3]; ++y) {
            for (int x = r[0]; x < r[0] + r[2]; ++x) {
                pic[static_cast<size_t>(y) * w + x] = SimMi::kPersonColour[0];
                uint8_t* uv = pic.data() + static_cast<size_t>(w) * h + static_cast<size_t>(y / 2) * w + (x & ~1);
                uv[0] = SimMi::kPersonColour[1];
                uv[1] = SimMi::kPersonColour[2];
            }
        }
    }
    return pic;
}

std::map<std::string, std::string> StateNow() { return PltTest::State(); }

// --- analysis images -------------------------------------------------------

class AnalysisImages : public PltTest::Pipeline {};

TEST_F(AnalysisImages, PlanesFollowTheTypeTable) {
    struct Case {
        int type;
        int rc;
        std::vector<int> planeBytes;  // as logged by the allocation
    } cases[] = {
        {0, 0, {76800}},
        {2, 0, {76800, 38400}},
        {3, 0, {76800, 76800}},
        {8, 0, {153600}},
        {10, 0, {230400}},
        {11, 0, {76800, 76800, 76800}},
        {12, 0, {307200}},
        {15, 0, {614400}},
        {4, -1, {}},
        {5, -1, {}},
        {16, -1, {}},
        {40, -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        const size_t mark = LogMark();
        psdk_ive_image* sentinel = reinterpret_cast<psdk_ive_image*>(0x1);
        psdk_ive_image* image = sentinel;
        ASSERT_EQ(c.rc, psdk_ive_image_create(&image, c.type, 320, 240));
        const std::string log = LogSince(mark);
        std::vector<std::string> sizes = PltTest::Matching(log, "allocate memory from MI SYS");
        ASSERT_EQ(c.planeBytes.size(), sizes.size()) << log;
        for (size_t i = 0; i < sizes.size(); ++i) {
            EXPECT_TRUE(Logged(sizes[i], "size: " + std::to_string(c.planeBytes[i]) + ")")) << sizes[i];
        }
        if (c.rc != 0) {
            EXPECT_EQ(sentinel, image);
            EXPECT_TRUE(Logged(log, "Format is not support!!"));
            EXPECT_TRUE(Logged(log, "_IVE_AllocateImage failed: 0xa0002003"));
            continue;
        }
        EXPECT_EQ(c.type, psdk_ive_image_get_type(image));
        for (int p = 0; p < 3; ++p) {
            const bool used = p < static_cast<int>(c.planeBytes.size());
            EXPECT_EQ(used, psdk_ive_image_get_addr(image, p) != nullptr) << "plane " << p;
            EXPECT_EQ(used ? 320 : 0, psdk_ive_image_get_stride(image, p)) << "plane " << p;
        }
        EXPECT_EQ(1u, StateNow().count("mma.blocks"));
        EXPECT_EQ(0, psdk_ive_image_destroy(image));
        EXPECT_EQ(0u, StateNow().count("mma.blocks")) << "planes left behind";
    }
    EXPECT_EQ(16, psdk_ive_image_get_type(nullptr));
    EXPECT_EQ(nullptr, psdk_ive_image_get_addr(nullptr, 0));
    EXPECT_EQ(0, psdk_ive_image_destroy(nullptr));
}

TEST_F(AnalysisImages, AFailedPlaneLeavesNoHalfImage) {
    for (int after : {0, 1, 2}) {
        SCOPED_TRACE("allocations passing first: " + std::to_string(after));
        SimMi::FailCall("MI_SYS_MMA_Alloc", kInjected, 1, after);
        const size_t mark = LogMark();
        psdk_ive_image* image = nullptr;
        EXPECT_EQ(-1, psdk_ive_image_create(&image, 11, 64, 32));
        EXPECT_EQ(nullptr, image);
        EXPECT_TRUE(Logged(LogSince(mark), "_IVE_AllocateImage failed: 0xa000200c"));
        EXPECT_EQ(0u, StateNow().count("mma.blocks"));
        SimMi::ClearFailures();
    }
    // A map that fails after the allocation gives the block back too.
    SimMi::FailCall("MI_SYS_Mmap", kInjected);
    const size_t mark = LogMark();
    MI_PHY phys = 7;
    void* virt = &phys;
    EXPECT_EQ(kInjected, MI_SYS_AllocateMemory(4096, &phys, &virt));
    EXPECT_EQ(7u, phys);
    EXPECT_EQ(static_cast<void*>(&phys), virt);
    EXPECT_TRUE(Logged(LogSince(mark), "can't map memory from MI SYS"));
    EXPECT_EQ(0u, StateNow().count("mma.blocks"));
}

TEST_F(AnalysisImages, NonOwningImagesPointAtTheCallersMemory) {
    std::vector<uint8_t> a(64), b(64), c(64);
    psdk_ive_image* image = nullptr;
    ASSERT_EQ(0, psdk_ive_image_create_ptr(&image, 11, 8, 8, a.data(), b.data(), c.data()));
    MI_IVE_Image_t* d = psdk_ive_image_get_data(image);
    EXPECT_EQ(a.data(), d->apu8VirAddr[0]);
    EXPECT_EQ(c.data(), d->apu8VirAddr[2]);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.data()), d->aphyPhyAddr[1]);
    EXPECT_EQ(0, psdk_ive_image_set_addr(image, c.data(), a.data(), b.data()));
    EXPECT_EQ(c.data(), psdk_ive_image_get_addr(image, 0));
    EXPECT_EQ(0, psdk_ive_image_destroy(image));  // the caller's memory stays

    psdk_ive_image* owning = nullptr;
    ASSERT_EQ(0, psdk_ive_image_create(&owning, 0, 16, 16));
    void* before = psdk_ive_image_get_addr(owning, 0);
    EXPECT_EQ(-2, psdk_ive_image_set_addr(owning, a.data(), nullptr, nullptr));
    EXPECT_EQ(before, psdk_ive_image_get_addr(owning, 0));
    EXPECT_EQ(-1, psdk_ive_image_set_addr(nullptr, a.data(), nullptr, nullptr));
    psdk_ive_image_destroy(owning);

    psdk_ive_image* refused = nullptr;
    EXPECT_EQ(-1, psdk_ive_image_create_ptr(&refused, 4, 8, 8, a.data(), nullptr, nullptr));
    EXPECT_EQ(nullptr, refused);
}

TEST_F(AnalysisImages, FramesLoadOnlyWhenTheyFit) {
    std::vector<uint8_t> big = Picture(64, 32, {{0, 0, 16, 16}});
    std::vector<uint8_t> small = Picture(64, 16, {});
    psdk_ive_image* luma = nullptr;
    psdk_ive_image* yuv = nullptr;
    psdk_ive_image* view = nullptr;
    psdk_ive_image* planar = nullptr;
    ASSERT_EQ(0, psdk_ive_image_create(&luma, 0, 64, 32));
    ASSERT_EQ(0, psdk_ive_image_create(&yuv, 2, 64, 32));
    ASSERT_EQ(0, psdk_ive_image_create_ptr(&view, 2, 64, 32, nullptr, nullptr, nullptr));
    ASSERT_EQ(0, psdk_ive_image_create(&planar, 11, 64, 32));
    struct Case {
        const char* name;
        psdk_ive_image* image;
        psdk_video_frame_data frame;
        int rc;
        const char* logged;
    } cases[] = {
        {"format before type", planar, FrameOver(&big, 64, 32, 12), -5, "not supported!"},
        {"not a frame", luma, FrameOver(&big, 64, 32, 11, 2), -3, "buf.eBufType: 2"},
        {"other image type", planar, FrameOver(&big, 64, 32), -4, "not supported!"},
        {"smaller frame", luma, FrameOver(&small, 64, 16), -1, "invalid parameters!"},
        {"smaller frame, two planes", yuv, FrameOver(&small, 64, 16), -1, "invalid parameters!"},
        {"luma copied", luma, FrameOver(&big, 64, 32), 0, nullptr},
        {"both planes copied", yuv, FrameOver(&big, 64, 32), 0, nullptr},
        {"planes pointed at", view, FrameOver(&big, 64, 32), 0, nullptr},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t mark = LogMark();
        EXPECT_EQ(c.rc, psdk_ive_image_set_frame(c.image, &c.frame));
        if (c.logged) { EXPECT_TRUE(Logged(LogSince(mark), c.logged)); }
    }
    EXPECT_EQ(0, std::memcmp(psdk_ive_image_get_addr(luma, 0), big.data(), 64 * 32));
    EXPECT_EQ(0, std::memcmp(psdk_ive_image_get_addr(yuv, 1), big.data() + 64 * 32, 64 * 16));
    EXPECT_EQ(big.data() + 64 * 32, psdk_ive_image_get_addr(view, 1));
    EXPECT_EQ(-1, psdk_ive_image_set_frame(nullptr, &cases[0].frame));
    for (psdk_ive_image* i : {luma, yuv, view, planar}) psdk_ive_image_destroy(i);
}

TEST_F(AnalysisImages, EngineContextsAndConversion) {
    psdk_ive* ctx = nullptr;
    ASSERT_EQ(0, psdk_ive_create(&ctx, 13));
    psdk_ive* twice = nullptr;
    size_t mark = LogMark();
    EXPECT_EQ(-1, psdk_ive_create(&twice, 13));
    EXPECT_EQ(nullptr, twice);
    EXPECT_TRUE(Logged(LogSince(mark), "MI_IVE_Create failed: 0x"));

    std::vector<uint8_t> pic = Picture(16, 8, {{0, 0, 8, 8}});
    psdk_ive_image* src = nullptr;
    psdk_ive_image* rgb = nullptr;
    ASSERT_EQ(0, psdk_ive_image_create_ptr(&src, 2, 16, 8, pic.data(), pic.data() + 128, nullptr));
    ASSERT_EQ(0, psdk_ive_image_create(&rgb, 10, 16, 8));
    // Mode 2 never reaches the engine: the failure armed for it stays for
    // the next real conversion.
    SimMi::FailCall("MI_IVE_Csc", kInjected);
    EXPECT_EQ(-2, psdk_ive_csc(ctx, src, rgb, 2));
    mark = LogMark();
    EXPECT_EQ(-3, psdk_ive_csc(ctx, src, rgb, 0));
    EXPECT_TRUE(Logged(LogSince(mark), "MI_IVE_Csc failed: 0xa000ffff"));
    EXPECT_EQ(0, psdk_ive_csc(ctx, src, rgb, 0));
    const uint8_t* out = static_cast<const uint8_t*>(psdk_ive_image_get_addr(rgb, 0));
    EXPECT_EQ((std::vector<uint8_t>{0, 255, 1}), std::vector<uint8_t>(out, out + 3));        // a figure pixel
    EXPECT_EQ((std::vector<uint8_t>{98, 98, 98}), std::vector<uint8_t>(out + 24, out + 27));  // grey 100
    EXPECT_EQ(-1, psdk_ive_csc(ctx, nullptr, rgb, 0));
    // A conversion into a single-plane grey image is not one the engine has.
    psdk_ive_image* grey = nullptr;
    ASSERT_EQ(0, psdk_ive_image_create(&grey, 0, 16, 8));
    EXPECT_EQ(-3, psdk_ive_csc(ctx, src, grey, 0));
    for (psdk_ive_image* i : {src, rgb, grey}) psdk_ive_image_destroy(i);
    EXPECT_EQ(0, psdk_ive_destroy(ctx));
    ASSERT_EQ(0, psdk_ive_create(&ctx, 13));  // the handle is free again
    psdk_ive_destroy(ctx);
}

// --- motion and QR frames on the running pipeline --------------------------

class MotionFrames : public PltTest::Pipeline {
protected:
    void SetUp() override {
        PltTest::Pipeline::SetUp();
        TestSupport::ReplaceBoardFile(SimMi::kSceneControl, "object = off\ncounter = off\n");
        Init();
        ASSERT_EQ(0, Start());
        ASSERT_EQ(0, psdk_md_recv_start());
    }
    void TearDown() override {
        psdk_md_recv_stop();
        TestSupport::ReplaceBoardFile(SimMi::kSceneControl, "");
        PltTest::Pipeline::TearDown();
    }
    int Step(psdk_md_result** out) {
        return PltTest::Pumped([&] { return psdk_md_get_v2(out); });
    }
    // Runs a step; true when it ran the engine (an armed failure shows).
    bool StepRanEngine() {
        SimMi::FailCall("MI_IVE_Sad", kInjected);
        const size_t mark = LogMark();
        psdk_md_result* r = nullptr;
        EXPECT_EQ(0, Step(&r));
        SimMi::ClearFailures();
        return Logged(LogSince(mark), "MI_IVE_Sad() failed: 0xa000ffff");
    }
};

TEST_F(MotionFrames, TheFirstStepPrimesAndAFailedCaptureStartsOver) {
    EXPECT_FALSE(StepRanEngine());
    EXPECT_TRUE(StepRanEngine());
    EXPECT_TRUE(StepRanEngine());
    SimMi::FailCall("MI_SYS_ChnOutputPortGetBuf", kInjected);
    const size_t mark = LogMark();
    psdk_md_result* r = nullptr;
    EXPECT_EQ(-100, Step(&r));
    EXPECT_EQ(nullptr, r);
    EXPECT_TRUE(Logged(LogSince(mark), "psdk_raw_get failed: 0x"));
    EXPECT_FALSE(StepRanEngine());
    EXPECT_TRUE(StepRanEngine());
}

TEST_F(MotionFrames, MapsShowWhereThePictureMoved) {
    psdk_md_result* r = nullptr;
    ASSERT_EQ(0, Step(&r));
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(1200, r->blocks);  // 40 x 30 blocks of 320 x 240
    // Primed only: the map shows nothing yet.
    EXPECT_EQ(std::vector<uint8_t>(1200, 0), std::vector<uint8_t>(r->sad, r->sad + 1200));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(0, Step(&r));
    EXPECT_EQ(std::vector<uint8_t>(1200, 0), std::vector<uint8_t>(r->sad, r->sad + 1200)) << "still scene";

    // Stripes in the left half, rows 80 to 160: blocks 0..19 x 10..19.
    TestSupport::ReplaceBoardFile(SimMi::kSceneControl, "object = off\ncounter = off\nmotion = 0 3334 5000 3333\n");
    std::vector<int> moved(1200);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(0, Step(&r));
        for (int b = 0; b < 1200; ++b) moved[b] = std::max<int>(moved[b], r->sad[b]);
    }
    int inside = 0;
    for (int by = 0; by < 30; ++by) {
        for (int bx = 0; bx < 40; ++bx) {
            const int v = moved[by * 40 + bx];
            if (bx < 20 && by >= 10 && by < 20) inside += v > 20;
            else EXPECT_EQ(0, v) << "block " << bx << "," << by;
        }
    }
    EXPECT_GT(inside, 150);
}

TEST_F(MotionFrames, AFrameTickerTheHostDidNotScheduleIsNotAMissingFrame) {
    psdk_md_result* r = nullptr;
    ASSERT_EQ(0, Step(&r));
    // The ticker stands still for far longer in real time than the step's
    // wait would last if the clock ran on without it.
    SimMi::HoldFrameTicker(true);
    std::thread host([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        SimMi::HoldFrameTicker(false);
    });
    const size_t mark = LogMark();
    EXPECT_EQ(0, Step(&r));
    host.join();
    EXPECT_FALSE(Logged(LogSince(mark), "select timeout"));
}

TEST_F(MotionFrames, FramesOfAnotherSizeAreGivenBack) {
    // The channel delivers 320 x 240; the motion state now expects 320 x 232.
    ASSERT_EQ(0, psdk_md_init(320, 232));
    for (int i = 0; i < 3; ++i) {  // more than the channel's depth: each one went back
        SCOPED_TRACE(i);
        const size_t mark = LogMark();
        psdk_md_result* r = nullptr;
        EXPECT_EQ(-100, Step(&r));
        EXPECT_TRUE(Logged(LogSince(mark), "width or height not match: (320x232) vs (320x240)."));
    }
    ASSERT_EQ(0, psdk_md_init(320, 240));
    psdk_video_frame_data f;
    EXPECT_EQ(0, PltTest::Pumped([&] { return psdk_md_get(&f, 10000); }));
    EXPECT_EQ(0, psdk_md_release(&f));
}

TEST_F(MotionFrames, QrFramesMustHaveTheConfiguredSize) {
    int w = 1, h = 2;
    psdk_qrcode_get_size(&w, nullptr);
    EXPECT_EQ(1, w);
    psdk_qrcode_get_size(&w, &h);
    EXPECT_EQ(g_psdk_config->streams[PSDK_ENTRY_SNAPSHOT].width, w);
    EXPECT_EQ(g_psdk_config->streams[PSDK_ENTRY_SNAPSHOT].height, h);

    g_psdk_analysis_config->qr_width = 640;
    g_psdk_analysis_config->qr_height = 352;
    ASSERT_EQ(0, psdk_qrcode_recv_start());
    g_psdk_analysis_config->qr_height = 360;
    psdk_video_frame_data f;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const size_t mark = LogMark();
        EXPECT_EQ(-1, PltTest::Pumped([&] { return psdk_qrcode_get(&f, 10000); }));
        EXPECT_TRUE(Logged(LogSince(mark), "width or height not match: (640x360) vs (640x352)."));
    }
    g_psdk_analysis_config->qr_height = 352;
    EXPECT_EQ(0, PltTest::Pumped([&] { return psdk_qrcode_get(&f, 10000); }));
    EXPECT_EQ(0, psdk_qrcode_release(&f));
    EXPECT_EQ(0, psdk_qrcode_recv_stop());
}

// --- people detection --------------------------------------------------------

class PeopleDetection : public PltTest::Pipeline {
protected:
    void SetUp() override {
        PltTest::Pipeline::SetUp();
        TestSupport::ReplaceBoardFile(SimMi::kSceneControl, "");
        ASSERT_EQ(0, psdk_pd_init(320, 240));
    }
    void TearDown() override {
        psdk_pd_uninit();
        TestSupport::ReplaceBoardFile(SimMi::kSceneControl, "");
        PltTest::Pipeline::TearDown();
    }
    void Region(int left, int top, int width, int height, int threshold = 60) {
        psdk_pd_param p = {static_cast<uint8_t>(threshold), left, top, width, height};
        ASSERT_EQ(0, psdk_pd_set_param(&p));
    }
};

TEST_F(PeopleDetection, BoxesInTheConvertedRectangle) {
    struct Case {
        const char* name;
        std::vector<Rect> figures;
        bool hasCrop;
        psdk_pd_rect crop;
        Rect region;
        int rc;
        int count;
        std::vector<Rect> boxes;
    } cases[] = {
        {"whole frame", {{40, 60, 40, 100}}, false, {}, {}, 0, 1, {{40, 60, 40, 100}}},
        {"crop of width 0 ignored", {{40, 60, 40, 100}}, true, {10, 10, 0, 50}, {}, 0, 1, {{40, 60, 40, 100}}},
        {"crop", {{40, 60, 40, 100}}, true, {20, 40, 100, 160}, {}, 0, 1, {{20, 20, 40, 100}}},
        {"region: middle half, from column 80",
         {{40, 60, 30, 100}, {120, 40, 30, 80}}, false, {}, {2500, 0, 5000, 10000}, 0, 1, {{40, 40, 30, 80}}},
        {"odd width: rows at the crop's own stride",
         {{100, 20, 40, 60}, {150, 100, 20, 40}, {200, 20, 40, 40}}, true, {0, 0, 161, 240}, {}, 0, 2,
         {{100, 20, 40, 60}, {150, 100, 11, 40}}},
        {"odd left and top start on even pixels", {{100, 60, 40, 80}}, true, {81, 41, 200, 150}, {}, 0, 1,
         {{20, 20, 40, 80}}},
        {"two people, larger first", {{200, 50, 30, 60}, {20, 20, 60, 120}}, false, {}, {}, 0, 2,
         {{20, 20, 60, 120}, {200, 50, 30, 60}}},
        {"crop reaching past the frame is cut", {{240, 10, 20, 30}}, true, {200, 0, 300, 400}, {}, 0, 1,
         {{40, 10, 20, 30}}},
        {"region and crop apart", {{40, 60, 40, 100}}, true, {0, 0, 100, 100}, {5000, 5000, 5000, 5000}, -1, 0, {}},
        {"crop outside the frame", {{40, 60, 40, 100}}, true, {400, 0, 50, 50}, {}, -1, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Region(c.region[0], c.region[1], c.region[2], c.region[3]);
        std::vector<uint8_t> pic = Picture(320, 240, c.figures);
        psdk_video_frame_data frame = FrameOver(&pic, 320, 240);
        psdk_pd_result* r = nullptr;
        ASSERT_EQ(c.rc, psdk_pd_get(&frame, c.hasCrop ? &c.crop : nullptr, &r));
        if (c.rc != 0) {
            EXPECT_EQ(nullptr, r);
            continue;
        }
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(c.count, r->count);
        for (size_t i = 0; i < c.boxes.size(); ++i) {
            SCOPED_TRACE("box " + std::to_string(i));
            EXPECT_EQ(c.boxes[i], (Rect{r->boxes[i][0], r->boxes[i][1], r->boxes[i][2], r->boxes[i][3]}));
        }
    }
}

TEST_F(PeopleDetection, NobodyFoundKeepsTheEarlierBoxes) {
    std::vector<uint8_t> one = Picture(320, 240, {{40, 60, 40, 100}, {200, 20, 20, 40}});
    std::vector<uint8_t> none = Picture(320, 240, {});
    psdk_video_frame_data f1 = FrameOver(&one, 320, 240), f0 = FrameOver(&none, 320, 240);
    psdk_pd_result* r = nullptr;
    ASSERT_EQ(0, psdk_pd_get(&f1, nullptr, &r));
    ASSERT_EQ(2, r->count);
    const psdk_pd_result before = *r;
    ASSERT_EQ(0, psdk_pd_get(&f0, nullptr, &r));
    EXPECT_EQ(0, r->count);
    EXPECT_EQ(0, std::memcmp(before.boxes, r->boxes, sizeof(before.boxes)));

    // Figures scoring under the threshold are not reported either.
    TestSupport::ReplaceBoardFile(SimMi::kSceneControl, "people_score = 59\n");
    ASSERT_EQ(0, psdk_pd_get(&f1, nullptr, &r));
    EXPECT_EQ(0, r->count);
    Region(0, 0, 0, 0, 55);
    ASSERT_EQ(0, psdk_pd_get(&f1, nullptr, &r));
    EXPECT_EQ(2, r->count);
}

TEST_F(PeopleDetection, ParametersRecreateTheNetwork) {
    psdk_pd_param p = {};
    ASSERT_EQ(0, psdk_pd_get_param(&p));
    EXPECT_EQ(60, p.threshold);
    EXPECT_EQ(0, p.width);
    const size_t kit = SimMi::PeopleKitMessages().size();
    const size_t mark = LogMark();
    Region(100, 200, 300, 400, 75);
    ASSERT_EQ(0, psdk_pd_get_param(&p));
    EXPECT_EQ((std::array<int, 5>{75, 100, 200, 300, 400}), (std::array<int, 5>{p.threshold, p.left, p.top, p.width, p.height}));
    std::vector<std::string> said = SimMi::PeopleKitMessages();
    ASSERT_EQ(kit + 2, said.size());
    EXPECT_EQ("Release_Network 320x240", said[kit]);
    EXPECT_EQ("Init_Network 320x240 prob_thresh 0.75 nms_thresh 0.50 threads 1 max_detection 5", said[kit + 1]);
    EXPECT_TRUE(Logged(LogSince(mark),
                       "(320x240), max_detection: 5, nms_thresh: 0.50, prob_thresh: 0.75, num_threads: 1"));
    EXPECT_EQ(-1, psdk_pd_set_param(nullptr));
    EXPECT_EQ(-1, psdk_pd_get_param(nullptr));
}

TEST_F(PeopleDetection, AFrameLargerThanTheBufferIsRefused) {
    std::vector<uint8_t> big = Picture(640, 480, {{40, 60, 40, 100}});
    psdk_video_frame_data frame = FrameOver(&big, 640, 480);
    psdk_pd_result* r = nullptr;
    EXPECT_EQ(-1, psdk_pd_get(&frame, nullptr, &r));
    // A crop of it that fits is fine: 320 x 240 from (20, 40).
    psdk_pd_rect crop = {20, 40, 320, 240};
    ASSERT_EQ(0, psdk_pd_get(&frame, &crop, &r));
    EXPECT_EQ(1, r->count);
    EXPECT_EQ((Rect{20, 20, 40, 100}), (Rect{r->boxes[0][0], r->boxes[0][1], r->boxes[0][2], r->boxes[0][3]}));
    // 319 wide rounds up to 320 and still fits; 321 does not.
    crop = {0, 0, 321, 240};
    EXPECT_EQ(-1, psdk_pd_get(&frame, &crop, &r));
}

TEST_F(PeopleDetection, FailuresOfTheEngineAreReported) {
    std::vector<uint8_t> pic = Picture(320, 240, {{40, 60, 40, 100}});
    psdk_video_frame_data frame = FrameOver(&pic, 320, 240);
    SimMi::FailCall("MI_IVE_Csc", kInjected);
    const size_t mark = LogMark();
    psdk_pd_result* r = nullptr;
    EXPECT_EQ(-1, psdk_pd_get(&frame, nullptr, &r));
    EXPECT_TRUE(Logged(LogSince(mark), "MI_IVE_Csc() failed: 0xa000ffff"));
    psdk_pd_uninit();
    EXPECT_EQ(-1, psdk_pd_get(&frame, nullptr, &r));
    // A second init while the first holds engine 11 would fail; after
    // uninit it is free again.
    EXPECT_EQ(0, psdk_pd_init(320, 240));
}

}  // namespace

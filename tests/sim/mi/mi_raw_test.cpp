// Raw frames of scaler outputs: size, format, rate, depth, descriptors, and
// what the scripted scene puts into them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "sim/mi/sim_controls.h"
#include "sim/mi/sim_scene.h"
#include "src/cg/board/clock.h"
#include "tests/sim/mi/mi_fixture.h"

namespace {

const MI_SYS_ChnPort_t kScaler4{E_MI_MODULE_ID_DIVP, 0, 4, 0};
const MI_S32 kEmpty = MI_DEF_ERR(E_MI_MODULE_ID_SYS, MI_ERR_REASON_BUF_EMPTY);

struct Frame {
    MI_SYS_BufInfo_t info;
    std::vector<uint8_t> luma;
};

// Moves the clock on in steps of `stepUs` until a frame is waiting, then
// takes it (and gives the buffer back).
Frame NextFrame(int fd, int64_t stepUs) {
    Frame f{};
    for (int i = 0; i < 100 && !MiTest::Readable(fd, 20); ++i) Board::Clock::Advance(stepUs);
    MI_SYS_BUF_HANDLE handle;
    EXPECT_MI(MI_SUCCESS, MI_SYS_ChnOutputPortGetBuf(&kScaler4, &f.info, &handle));
    const MI_SYS_FrameData_t& d = f.info.stFrameData;
    const uint8_t* y = static_cast<const uint8_t*>(d.pVirAddr[0]);
    if (y) f.luma.assign(y, y + static_cast<size_t>(d.u32Stride[0]) * d.u16Height);
    EXPECT_MI(MI_SUCCESS, MI_SYS_ChnOutputPortPutBuf(handle));
    return f;
}

int Mean(const std::vector<uint8_t>& v) {
    long sum = 0;
    for (uint8_t b : v) sum += b;
    return v.empty() ? 0 : static_cast<int>(sum / static_cast<long>(v.size()));
}

class MiRaw : public ::testing::Test {
protected:
    void SetUp() override {
        MiTest::StartCapture(2, 640, 360);
        MiTest::StartScaler(4, 320, 240, 10, 2);
        ASSERT_MI_OK(MI_SYS_GetFd(&kScaler4, &fd_));
    }
    void TearDown() override { MI_SYS_Exit(); }
    Board::Clock::ManualScope clock_;
    MI_S32 fd_ = -1;
};

TEST_F(MiRaw, FramesComeAtTheScalerSizeRateAndDepth) {
    MI_SYS_BufInfo_t info;
    MI_SYS_BUF_HANDLE handle;
    EXPECT_MI(kEmpty, MI_SYS_ChnOutputPortGetBuf(&kScaler4, &info, &handle));

    Frame first = NextFrame(fd_, 10000);
    const MI_SYS_FrameData_t& d = first.info.stFrameData;
    EXPECT_EQ(E_MI_SYS_BUFDATA_FRAME, first.info.eBufType);
    EXPECT_EQ(E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420, d.ePixelFormat);
    EXPECT_EQ(320, d.u16Width);
    EXPECT_EQ(240, d.u16Height);
    EXPECT_EQ(320u, d.u32Stride[0]);
    EXPECT_EQ(320u, d.u32Stride[1]);
    EXPECT_EQ(static_cast<uint8_t*>(d.pVirAddr[0]) + 320 * 240, d.pVirAddr[1]);

    // Three frame times later the port holds the newest two (its depth).
    Board::Clock::Advance(350000);
    ASSERT_TRUE(MiTest::Readable(fd_, 5000));
    MI_SYS_BufInfo_t a, b;
    MI_SYS_BUF_HANDLE ha, hb;
    ASSERT_MI_OK(MI_SYS_ChnOutputPortGetBuf(&kScaler4, &a, &ha));
    ASSERT_MI_OK(MI_SYS_ChnOutputPortGetBuf(&kScaler4, &b, &hb));
    EXPECT_EQ(first.info.u64Pts + 200000, a.u64Pts);
    EXPECT_EQ(first.info.u64Pts + 300000, b.u64Pts);
    EXPECT_MI(kEmpty, MI_SYS_ChnOutputPortGetBuf(&kScaler4, &info, &handle));
    EXPECT_FALSE(MiTest::Readable(fd_, 0));
    ASSERT_MI_OK(MI_SYS_ChnOutputPortPutBuf(ha));
    ASSERT_MI_OK(MI_SYS_ChnOutputPortPutBuf(hb));
    EXPECT_MI(MI_DEF_ERR(E_MI_MODULE_ID_SYS, MI_ERR_REASON_ILLEGAL_PARAM), MI_SYS_ChnOutputPortPutBuf(hb));

    // A stopped scaler hands out nothing.
    ASSERT_MI_OK(MI_DIVP_StopChn(4));
    Board::Clock::Advance(300000);
    EXPECT_FALSE(MiTest::Readable(fd_, 50));
    EXPECT_MI(kEmpty, MI_SYS_ChnOutputPortGetBuf(&kScaler4, &info, &handle));
}

#if defined(__SANITIZE_ADDRESS__)
#define MI_RAW_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MI_RAW_ASAN 1
#endif
#endif

#ifdef MI_RAW_ASAN
// Frame memory is used again for later frames (once a few have come
// back after it): a frame read past its end while taken, or read after it
// was given back, is still reported.
TEST_F(MiRaw, FrameMemoryOutsideATakenFrameIsReported) {
    for (int round = 0; round < 12; ++round) {
        for (int i = 0; i < 100 && !MiTest::Readable(fd_, 20); ++i) Board::Clock::Advance(10000);
        MI_SYS_BufInfo_t info;
        MI_SYS_BUF_HANDLE handle;
        ASSERT_MI_OK(MI_SYS_ChnOutputPortGetBuf(&kScaler4, &info, &handle));
        const volatile uint8_t* y = static_cast<const uint8_t*>(info.stFrameData.pVirAddr[0]);
        const size_t size = info.stFrameData.u32BufSize;
        ASSERT_EQ(320u * 240 * 3 / 2, size);
        if (round == 11) EXPECT_DEATH((void)y[size], "AddressSanitizer");
        ASSERT_MI_OK(MI_SYS_ChnOutputPortPutBuf(handle));
        if (round == 11) EXPECT_DEATH((void)y[0], "AddressSanitizer");
    }
}
#endif

TEST_F(MiRaw, SceneFollowsLightMotionAndOrientation) {
    // A still scene: no moving object, no counter.
    TestSupport::ReplaceBoardFile(SimMi::kSceneControl, "object = off\ncounter = off\n");
    Frame bright = NextFrame(fd_, 10000);
    TestSupport::ReplaceBoardFile(SimMi::kSceneControl, "object = off\ncounter = off\nlight = 0\n");
    Frame dark = NextFrame(fd_, 10000);
    EXPECT_GT(Mean(bright.luma), 60);
    EXPECT_LE(Mean(dark.luma), 20);

    // Scripted motion changes the middle quarter between frames and
    // nothing outside it.
    TestSupport::ReplaceBoardFile(SimMi::kSceneControl, "object = off\ncounter = off\nmotion = 2500 2500 5000 5000\n");
    Frame m1 = NextFrame(fd_, 10000);
    Frame m2 = NextFrame(fd_, 10000);
    long inside = 0, outside = 0;
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            int diff = std::abs(m1.luma[y * 320 + x] - m2.luma[y * 320 + x]);
            bool in = x >= 80 && x < 240 && y >= 60 && y < 180;
            (in ? inside : outside) += diff;
        }
    }
    EXPECT_GT(inside, 100000);
    EXPECT_EQ(0, outside);

    // A mirrored sensor mirrors the picture.
    TestSupport::ReplaceBoardFile(SimMi::kSceneControl, "object = off\ncounter = off\n");
    Frame plain = NextFrame(fd_, 10000);
    ASSERT_MI_OK(MI_SNR_SetOrien(0, TRUE, FALSE));
    Frame mirrored = NextFrame(fd_, 10000);
    for (int y = 0; y < 240; y += 7) {
        for (int x = 0; x < 320; x += 5) {
            ASSERT_EQ(plain.luma[y * 320 + x], mirrored.luma[y * 320 + 319 - x]) << x << "," << y;
        }
    }
}

TEST_F(MiRaw, AWalkingPersonGoesToAndFroOnTheBoardsClock) {
    TestSupport::ReplaceBoardFile(SimMi::kSceneControl,
                                  "object = off\ncounter = off\npeople_walk = 0 3000 1000 4000 8000 3000 4000\n");
    // Where the person's columns are on row 100 at each time (ms).
    const struct {
        int64_t ms;
        int left;
    } rows[] = {{0, 0}, {1000, 64}, {2000, 128}, {4000, 256}, {6000, 128}, {8000, 0}, {10000, 128}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.ms);
        SimMi::SceneFrame frame;
        frame.width = 320;
        frame.height = 240;
        frame.timeUs = row.ms * 1000;
        std::vector<uint8_t> pic;
        SimMi::RenderScene(frame, &pic);
        std::vector<int> columns;
        for (int x = 0; x < 320; ++x)
            if (pic[100 * 320 + x] == SimMi::kPersonColour[0] &&
                pic[320 * 240 + 50 * 320 + (x & ~1)] == SimMi::kPersonColour[1])
                columns.push_back(x);
        ASSERT_EQ(columns.size(), 32u);
        EXPECT_EQ(columns.front(), row.left);
        EXPECT_EQ(columns.back(), row.left + 31);
        EXPECT_NE(pic[60 * 320 + row.left], SimMi::kPersonColour[0]);  // above the person
    }
}

}  // namespace

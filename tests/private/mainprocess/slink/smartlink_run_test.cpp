// The smart-link and WPS runs against the recording product, capturing on
// the loopback interface (nothing there speaks the air format): the WPS
// run's limit on the manual clock, and stops from another thread at any
// point of a run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/setup/RegisterThreads.h"
#include "private/mainprocess/slink/Capture.h"
#include "private/mainprocess/slink/SmartLinkThreads.h"
#include "src/cg/board/clock.h"
#include "tests/support/eventually.h"
#include "tests/support/product_table_double/product_table_double.h"
#include "tests/support/thread_count.h"

namespace {

using TestSupport::Eventually;
using TestSupport::ProductTableDouble;

constexpr int kNetSetMode = 2;
constexpr int kNetWpsConnect = 9;

bool SawMode(ProductTableDouble& product, int mode) {
    for (const auto& op : product.Ops(TestSupport::kSlotNetwork))
        if (op.first == kNetSetMode && op.second == mode) return true;
    return false;
}

class SmartLinkRun : public ::testing::Test {
protected:
    void SetUp() override {
        product.SetIfaceName("lo");
        cc_set_device(&product.table);
    }
    void TearDown() override {
        cc_product_callbacks none{};
        cc_set_device(&none);
        // Every thread a run starts is joined by its end.
        for (const char* name : {"HANDLE_CAPTURE", "CHA_SWITCH", "CHA_SW_WPS", "SMT_GET_INFO", "SMT_WPS_INFO"})
            EXPECT_TRUE(TestSupport::ThreadsSettleAt(0, name)) << name;
    }
    ProductTableDouble product;
};

TEST_F(SmartLinkRun, WpsSeeingNothingEndsAfterItsLimitWithoutConnecting) {
    Board::Clock::ManualScope manual;
    std::atomic<int> stop{0};
    std::atomic<bool> ended{false};
    int ret = 0;
    std::thread run([&] {
        ret = SmartLink::smartlink_get_info_wps(&stop);
        ended.store(true);
    });
    ASSERT_TRUE(Eventually([&] { return SawMode(product, 0); }));
    Board::Clock::Advance(SmartLink::kSmartLinkWpsLimitUs - 1000000);
    EXPECT_FALSE(ended.load());
    Board::Clock::Advance(2000000);
    run.join();
    EXPECT_EQ(ret, -1);
    const auto ops = product.Ops(TestSupport::kSlotNetwork);
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.back(), std::make_pair(kNetSetMode, int64_t{1}));
    for (const auto& op : ops) EXPECT_NE(op.first, kNetWpsConnect);
}

// The limit passing while the run still readies the radio, before its
// capture exists, still ends the run: the capture it then starts is
// stopped at once.
TEST_F(SmartLinkRun, WpsLimitPassingBeforeTheCaptureStartsStillEndsTheRun) {
    Board::Clock::ManualScope manual;
    product.onCall = [](const TestSupport::ProductCall& call) {
        if (call.slot != TestSupport::kSlotNetwork || call.op != kNetSetMode || call.value != 0) return;
        Board::Clock::Advance(SmartLink::kSmartLinkWpsLimitUs + 1000000);
        EXPECT_TRUE(Eventually([] { return TestSupport::ThreadCount("SMT_WPS_INFO") == 0; }));
    };
    std::atomic<int> stop{0};
    std::atomic<bool> ended{false};
    int ret = 0;
    std::thread run([&] {
        ret = SmartLink::smartlink_get_info_wps(&stop);
        ended.store(true);
    });
    const bool endedByItself = Eventually([&] { return ended.load(); });
    if (!endedByItself) smartlink_wps_capture_stop();  // frees the run to be joined
    run.join();
    product.onCall = nullptr;
    EXPECT_TRUE(endedByItself);
    EXPECT_EQ(ret, -1);
}

TEST_F(SmartLinkRun, StopAtAnyPointEndsTheRunCleanly) {
    for (int round = 0; round < 100; ++round) {
        SCOPED_TRACE(round);
        product.Clear();
        std::atomic<int> stop{0};
        RegisterRecord record{};
        int ret = 0;
        // No credentials arrive, so no network is joined.
        std::atomic<int> joins{0};
        const SmartLink::SmartLinkJoin join = [&joins](const CoreWifiInfo*, const char*, int) {
            ++joins;
            return -1;
        };
        std::thread run([&] { ret = SmartLink::smartlink_get_info(&record, "test", &stop, join); });
        // Stops land before the capture starts, while it opens, and in its loop.
        if (round % 3 != 0) { ASSERT_TRUE(Eventually([&] { return SawMode(product, 0); })); }
        stop.store(1);
        smartlink_capture_stop();
        run.join();
        EXPECT_EQ(ret, -1);
        EXPECT_EQ(record.user[0], '\0');
        EXPECT_EQ(0, joins.load());
    }
}

TEST_F(SmartLinkRun, WpsStopFromAnotherThread) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        product.Clear();
        std::atomic<int> stop{0};
        int ret = 0;
        std::thread run([&] { ret = SmartLink::smartlink_get_info_wps(&stop); });
        if (round % 2) { ASSERT_TRUE(Eventually([&] { return SawMode(product, 0); })); }
        stop.store(1);
        smartlink_wps_capture_stop();
        run.join();
        EXPECT_EQ(ret, -1);
    }
}

TEST_F(SmartLinkRun, LanRequestEndsOnStop) {
    std::atomic<int> stop{0};
    char out[64] = {'x'};
    int ret = 0;
    std::thread request([&] { ret = SmartLink::GetRegisterMessage("lo", out, sizeof out, nullptr, &stop); });
    stop.store(1);
    request.join();
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(out[0], '\0');
}

TEST(SmartLinkCapture, IdleLoopEndsOnStopFromAnotherThread) {
    SmartLink::Capture capture;
    SmartLink::CaptureStart start{};
    std::snprintf(start.device, sizeof start.device, "lo");
    ASSERT_EQ(capture.Start(start), 1);
    std::atomic<int> loop{-1};
    std::thread run([&] { loop.store(capture.Loop()); });
    capture.Stop();
    run.join();
    EXPECT_EQ(loop.load() == 0 || loop.load() == 1, true);
}

}  // namespace

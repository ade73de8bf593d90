// The flat C interface over the process's stream manager: what works
// before Init, Init's one time, the addressing rules as the functions see
// them, the event record's defaults, the work logs, and the rows whose
// session operation comes later (their failure values, said once).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cloudstream/include/brook_stream.h"
#include "cloudstream/events/EventBatchPicture.h"
#include "cloudstream/session/StreamMgr.h"
#include "cloudstream/session/RealStream.h"
#include "bases/common/media_frame.h"
#include "src/cg/board/clock.h"
#include "tests/cloudstream/cloudstream_test_util.h"

extern "C" size_t BrookStreamRecordSizeInC(int which);
extern "C" int BrookStreamFunctionsInC(void);

namespace {

using CloudTest::CaptureLog;
using CloudTest::Has;

TEST(BrookApi, RecordsHaveOneLayoutInCAndCppAndEveryFunctionLinksFromC) {
    EXPECT_EQ(sizeof(StreamAppConfig), BrookStreamRecordSizeInC(0));
    EXPECT_EQ(sizeof(StreamCallbackParam), BrookStreamRecordSizeInC(1));
    EXPECT_EQ(sizeof(StreamParam), BrookStreamRecordSizeInC(2));
    EXPECT_EQ(sizeof(StreamEventInfo), BrookStreamRecordSizeInC(3));
    EXPECT_EQ(sizeof(MultiCameraResult), BrookStreamRecordSizeInC(4));
    EXPECT_EQ(sizeof(RelayAssignResult), BrookStreamRecordSizeInC(5));
    EXPECT_GT(BrookStreamFunctionsInC(), 0);
    EXPECT_STREQ("1.0.0.6866", Brook_Stream_GetVersion());
}

TEST(BrookApi, TheEventRecordDefaults) {
    EXPECT_EQ(BROOK_ERR_BAD_ARG, Brook_Stream_InitEventInfo(nullptr));
    StreamEventInfo info;
    std::memset(&info, 0x7f, sizeof info);
    ASSERT_EQ(BROOK_OK, Brook_Stream_InitEventInfo(&info));
    EXPECT_EQ(0, info.value0[0]);
    EXPECT_EQ(0, info.value0[1]);
    EXPECT_EQ(0, info.shortValue);
    EXPECT_EQ(0, info.longValue);
    EXPECT_STREQ("", info.text0);
    EXPECT_EQ(0, info.byteValue);
    for (int v : info.value1) EXPECT_EQ(0, v);
    EXPECT_EQ(20.0, info.threshold);
    EXPECT_EQ(-10000, info.value2);
    for (double v : info.box) EXPECT_EQ(-10000.0, v);
    EXPECT_STREQ("", info.text1);
    EXPECT_EQ(-10000, info.value3[0]);
    EXPECT_EQ(-1, info.value3[1]);
    EXPECT_EQ(-10000, info.value3[2]);
    EXPECT_EQ(-1, info.value3[3]);
    EXPECT_STREQ("", info.text2);
    for (int v : info.value4) EXPECT_EQ(-10000, v);
    EXPECT_EQ(-10000.0, info.real0);
    for (int v : info.value5) EXPECT_EQ(-10000, v);
    for (uint8_t b : info.bytes) EXPECT_EQ(0, b);
    EXPECT_EQ(0, info.value6[0] | info.value6[1] | info.value8[0] | info.value8[1]);
    EXPECT_EQ(-10000, info.value7);
    EXPECT_EQ(-10000.0, info.real1[0]);
    EXPECT_EQ(-10000.0, info.real1[1]);
    EXPECT_EQ(0, info.value9[0] | info.value9[1]);
    EXPECT_STREQ("", info.text3);
    EXPECT_EQ(-10000, info.triggerValue);
}

TEST(BrookApi, FreeFunctionsReleaseTheirResultsAndIgnoreNull) {
    EXPECT_EQ(BROOK_ERR_BAD_ARG, Brook_Stream_FreeDeviceListNew(nullptr));
    EXPECT_EQ(BROOK_OK, Brook_Stream_FreeDeviceListNew(
                            static_cast<DeviceListEntry*>(std::calloc(2, sizeof(DeviceListEntry)))));
    // Count 0 frees only the array (ASan would see the buffers leak or a
    // wild free otherwise).
    MultiCameraResult* none = static_cast<MultiCameraResult*>(std::calloc(1, sizeof(MultiCameraResult)));
    EXPECT_EQ(BROOK_OK, Brook_Stream_FreeMultiCameraInfo(0, none));
    MultiCameraResult* two = static_cast<MultiCameraResult*>(std::calloc(2, sizeof(MultiCameraResult)));
    two[0].url = strdup("http://a");
    two[1].newestCameraDescription = strdup("new");
    EXPECT_EQ(BROOK_OK, Brook_Stream_FreeMultiCameraInfo(2, two));
    EXPECT_EQ(BROOK_OK, Brook_Stream_FreeMultiCameraInfo(3, nullptr));
    for (int (*fn)(char*) : {Brook_Stream_FreeCurrentSetting, Brook_Stream_FreeCameraAddV2Result,
                             Brook_Stream_FreeDeviceEntity, Brook_Stream_FreeFaceDeviceSync,
                             Brook_Stream_FreeString}) {
        EXPECT_EQ(BROOK_OK, fn(nullptr));
        EXPECT_EQ(BROOK_OK, fn(strdup("text")));
    }
}

TEST(BrookApi, WorkLogs) {
    EXPECT_EQ(0, Brook_Stream_SetWorkLogPath(2, nullptr, "dev", nullptr));
    EXPECT_EQ(0, Brook_Stream_WriteWorkLog(2, 3, "m", "a", "%d", 1));
    EXPECT_EQ(0, Brook_Stream_ResetWorkLog(5));
    char id[64] = {};
    EXPECT_EQ(BROOK_OK, Brook_Stream_MakeActionId(0, "boot", id, sizeof id));
    EXPECT_EQ(0, std::strncmp(id, "boot:", 5)) << id;
    EXPECT_GT(std::strlen(id), 5u);
    EXPECT_EQ(BROOK_ERR_BAD_ARG, Brook_Stream_MakeActionId(0, "boot", nullptr, 8));
}

// One ordered walk: the process's manager is made once and Init runs once.
TEST(BrookApi, FromNoSessionToStartedAndBack) {
    Board::Clock::ManualScope clock;
    MediaFrameHeader frame{};
    StreamCallbackParam callbacks{};
    StreamParam param{};
    StreamAppConfig app{};

    // Before Init: nothing is found, nothing stored.
    EXPECT_EQ(0, Brook_Stream_SetCallbackParam(&callbacks));
    EXPECT_EQ(BROOK_ERR_NO_SESSION, Brook_Stream_GetStreamParam(&param, 0));
    EXPECT_EQ(BROOK_ERR_NO_SESSION, Brook_Stream_SetStreaming(0, &frame, 0));
    EXPECT_EQ(BROOK_ERR_NO_SESSION, Brook_Stream_SetEvent(1, 0, 0, 0, 0, 0, nullptr, 0, nullptr));
    EXPECT_EQ(0, Brook_Stream_AfterApplySetting());
    EXPECT_EQ(nullptr, Brook_Stream_GetLivePlayHandle(0));

    struct Row {
        int streams, channels, result;
    } bad[] = {{0, 1, BROOK_ERR_STREAM_COUNT}, {3, 1, BROOK_ERR_STREAM_COUNT}, {1, 0, BROOK_ERR_CHANNEL_COUNT}};
    for (const Row& r : bad) {
        std::string log = CaptureLog([&] { EXPECT_EQ(r.result, Brook_Stream_Init(r.streams, r.channels)); });
        EXPECT_TRUE(Has(log, "NormalizedErrCode: ret = " + std::to_string(r.result) + ".")) << log;
        EXPECT_TRUE(Has(log, "Brook_Stream_Init")) << log;
    }
    const uint8_t jpeg[2][6] = {{0xff, 0xd8, 1, 2, 0xff, 0xd9}, {0xff, 0xd8, 3, 4, 0xff, 0xd9}};
    const BatchPicture pictures[2] = {{jpeg[0], 6, 0, 16, 16, nullptr}, {jpeg[1], 6, 0, 8, 8, "{\"n\":2}"}};
    BatchPictureInfo batch{&pictures[0], 1, &pictures[1]};
    EXPECT_EQ(BROOK_ERR_NO_SESSION, Brook_Stream_PushEventBatchPicInfo(&batch, 0, 0, 0));
    CaptureLog([&] { ASSERT_EQ(BROOK_OK, Brook_Stream_Init(1, 1)); });
    EXPECT_EQ(BROOK_ERR_ALREADY_INIT, Brook_Stream_Init(2, 1));

    // A batch of a started motion event reaches the session's queue.
    CaptureLog([&] {
        ASSERT_EQ(0, Brook_Stream_SetEvent(0, 0, Board::Clock::WallMs(), 0, 0, 0, nullptr, 0, nullptr));
        EXPECT_EQ(-1, Brook_Stream_PushEventBatchPicInfo(nullptr, 0, 0, 0));
        EXPECT_EQ(0, Brook_Stream_PushEventBatchPicInfo(&batch, 0, 0, 0));
    });
    EventBatchPicture* batches = StreamMgr::Instance().GetChannel0Stream()->EventBatches();
    ASSERT_NE(nullptr, batches);
    EXPECT_EQ(0, batches->PeekFront());
    uint8_t* packet = nullptr;
    int packetLength = 0;
    CaptureLog([&] { EXPECT_EQ(0, batches->PopFrontBatchPictureWithProtoBufFormat(&packet, &packetLength)); });
    const std::string sent(reinterpret_cast<const char*>(packet), static_cast<size_t>(packetLength));
    EventBatchPicture::ReleaseData(packet);
    // Both pictures in the block, in order.
    const std::string first(reinterpret_cast<const char*>(jpeg[0]), 6), second(reinterpret_cast<const char*>(jpeg[1]), 6);
    ASSERT_NE(std::string::npos, sent.find(first));
    EXPECT_LT(sent.find(first), sent.find(second));
    EXPECT_EQ(-1, batches->PeekFront());
    EXPECT_EQ(1, Brook_Stream_SetCallbackParam(&callbacks));
    EXPECT_EQ(BROOK_OK, Brook_Stream_GetStreamParam(&param, -1));
    EXPECT_EQ(BROOK_ERR_NO_SESSION, Brook_Stream_GetStreamParam(&param, -2));
    EXPECT_EQ(BROOK_ERR_NO_SESSION, Brook_Stream_GetStreamParam(&param, 1));
    EXPECT_EQ(48000, param.dwSamplingRate);

    // Stream 1 with one stream, and stream 2 always, find no session.
    EXPECT_EQ(BROOK_ERR_NO_SESSION, Brook_Stream_SetStreaming(1, &frame, 0));
    EXPECT_EQ(BROOK_ERR_NO_SESSION, Brook_Stream_SetStreaming(2, &frame, 0));
    EXPECT_EQ(BROOK_ERR_FAIL, Brook_Stream_GetFrameInfo(nullptr, nullptr));
    std::string log = CaptureLog([&] {
        EXPECT_EQ(BROOK_ERR_FAIL, Brook_Stream_SendXMPPMessage("app-1", "hi", 0, 1, 3));
    });
    EXPECT_TRUE(Has(log, "NormalizedErrCode: ret = -1.")) << log;
    EXPECT_EQ(BROOK_ERR_NO_SESSION, Brook_Stream_DetachStreamBufferCb(&frame));
    EXPECT_EQ(nullptr, Brook_Stream_AttachStreamBufferCb(0, 1, "sdcard", nullptr, 0));

    // Web-interface calls need the session's write thread to carry them.
    log = CaptureLog([&] {
        EXPECT_EQ(BROOK_ERR_NOT_STARTED, Brook_Stream_SetStreaming(0, &frame, 0));
        EXPECT_EQ(BROOK_ERR_SEND, Brook_Stream_SaveSettingByPaths("pk", "secret", "{}"));
        int32_t version = 7;
        EXPECT_EQ(BROOK_ERR_SEND,
                  Brook_Stream_CameraAddV2("pk", "s", "{}", nullptr, nullptr, nullptr, nullptr, nullptr,
                                           &version, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(0, version);
        WiredBindInfo info{};
        EXPECT_EQ(BROOK_ERR_TCP_CONNECT, Brook_Stream_GetWiredInfoV3("dev", "imei", &info));
    });
    EXPECT_TRUE(Has(log, "cable:relay disconnected now")) << log;

    EXPECT_EQ(BROOK_ERR_NOT_STARTED, Brook_Stream_StartRelay(&app));
    CaptureLog([&] { EXPECT_EQ(BROOK_OK, Brook_Stream_Start()); });
    CaptureLog([&] { EXPECT_EQ(BROOK_OK, Brook_Stream_Stop()); });
    EXPECT_EQ(BROOK_OK, Brook_Stream_Stop());
    EXPECT_EQ(BROOK_OK, Brook_Stream_Stop_Stream());
    EXPECT_EQ(BROOK_OK, Brook_Stream_DisConnectServer());
}

}  // namespace

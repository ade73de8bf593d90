// The application table's SD-card recording control: when the per-frame
// decision switches delivery and the buffer's thread opens and closes
// writers, what start, stop and unplug do with the recording buffer (the
// core's own with feature 640, else the cloud session's), event tags while
// offline, frame threads racing a control thread, and a writer stuck on the
// card that holds up no frame thread.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "private/mainprocess/CameraApp.h"
#include "private/mainprocess/device/DeviceCallback.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/StreamProcess.h"
#include "sdk/api/cc_api.h"
#include "tests/private/mainprocess/core_test_support.h"
#include "tests/support/recording_cloud_session/recording_cloud_session.h"
#include "tests/support/eventually.h"
#include "tests/support/product_table_double/product_table_double.h"
#include "tests/support/recording_recorder/recording_recorder.h"

namespace {

using Lines = std::vector<std::string>;

constexpr int kEventMotion = 3;

const CameraAppOps& Ops() { return *CameraAppGetOps(); }

MediaFrameHeader Frame(uint8_t type, uint32_t seq, uint8_t media = kMediaFrameVideo) {
    static uint8_t payload[16] = {1, 2, 3};
    MediaFrameHeader f{};
    f.mediaType = media;
    f.frameType = type;
    f.codec = media == kMediaFrameVideo ? 1 : 6;
    f.packetValue = seq;
    f.timeMs = 1709335800000ULL + seq * 40;
    f.data = payload;
    f.length = sizeof payload;
    return f;
}

Lines CloudArgs(TestSupport::CRecordingCloudSession& cloud, const std::string& fn) {
    Lines out;
    for (const auto& call : cloud.CallsOf(fn)) {
        std::string line;
        for (const std::string& a : call.args) line += (line.empty() ? "" : " ") + a;
        out.push_back(line);
    }
    return out;
}

class CameraAppSDCardTest : public ::testing::Test {
protected:
    // The cloud session the modules reach, made first and dropped last.
    TestSupport::CRecordingCloudSession m_cloud;
    // The recorder the modules reach, made first and dropped last.
    TestSupport::CRecordingRecorder m_recorder;
    // The Core whose bridge the application table reaches, over the two
    // above, its device record the module reads (a case may drop it for one
    // of its own).
    std::optional<CoreTest::CCaseBridge> m_bridge{std::in_place, m_cloud.Face(), m_recorder.Face()};

    void SetUp() override {
        cc_set_device(&product_.table);
        m_recorder.Reset();
        m_cloud.Reset();
        Features({});
        std::vector<int> none{0};
        info_set_device_product_define(none.data(), 1);
        StreamState::online = 1;
        StreamState::service = 1;
    }
    void TearDown() override {
        Ops().SDCardStopRecordData();
        EXPECT_EQ(0, m_recorder.OpenWriters());
        cc_set_device(nullptr);
    }
    static void Features(std::vector<int> ids) {
        if (ids.empty()) ids.push_back(0);
        info_set_device_features(ids.data(), static_cast<int>(ids.size()));
    }
    // Starts recording with a running recorder and forgets the calls so far.
    void StartRunning() {
        m_recorder.SetStatus(3);
        ASSERT_EQ(0, Ops().SDCardStartRecordData(2));
        m_recorder.Reset();
        m_recorder.SetStatus(3);
        TestSupport::CRecordingCloudSession& lib = m_cloud;
        const StreamBufferFrameCb callback = lib.AttachedBufferCallback();
        void* buffer = lib.AttachedBuffer();
        lib.Reset();
        lib.KeepAttachedBuffer(callback, buffer);
    }
    void Feed(uint8_t type, uint32_t seq, int channel = 0) {
        const MediaFrameHeader f = Frame(type, seq);
        EXPECT_EQ(0, Ops().SDCardRecordData(channel, &f, 0));
    }
    // A frame as the cloud session's recording buffer delivers it.
    void Deliver(uint8_t type, uint32_t seq) {
        TestSupport::CRecordingCloudSession& lib = m_cloud;
        const MediaFrameHeader f = Frame(type, seq);
        ASSERT_NE(nullptr, lib.AttachedBufferCallback());
        lib.AttachedBufferCallback()(lib.AttachedBuffer(), &f);
    }

    TestSupport::ProductTableDouble product_;
};

TEST_F(CameraAppSDCardTest, FullTimeModeOpensTheWriterOnTheFirstKeyFrameOfChannelZero) {
    StartRunning();
    Feed('P', 1);
    Feed('I', 2, 1);  // channel 1 never records
    EXPECT_EQ(Lines{}, CloudArgs(m_cloud, "Brook_Stream_SetStreamBufferCB"));
    Feed('I', 3);
    Feed('P', 4);
    Feed('I', 5);
    // The frame path only switched delivery on; the buffer's thread opens
    // the writer on the first key frame it delivers.
    EXPECT_EQ(Lines{"buffer 1"}, CloudArgs(m_cloud, "Brook_Stream_SetStreamBufferCB"));
    EXPECT_EQ(Lines{}, m_recorder.Calls());
    Deliver('P', 2);
    EXPECT_EQ(0, m_recorder.OpenWriters());
    Deliver('I', 3);
    Deliver('P', 4);
    EXPECT_EQ(Lines{"SDCardStartWriteData"}, m_recorder.Calls());
    EXPECT_EQ((Lines{"1 3", "1 4"}), m_recorder.Frames());
    EXPECT_EQ(1, m_recorder.OpenWriters());

    // A stopped recorder takes no decision at all.
    m_recorder.SetStatus(1);
    m_recorder.SetRecordMode(1);
    Feed('P', 6);
    EXPECT_EQ(1, m_recorder.OpenWriters());
}

// The control works on the recorder and cloud session the Core's bridge was
// handed, not on the ones the process reaches.
TEST_F(CameraAppSDCardTest, HandedRecorderAndSessionOfTheBridgeAreTheOnesUsed) {
    TestSupport::CRecordingCloudSession handedCloud;
    TestSupport::CRecordingRecorder handedRecorder;
    m_bridge.reset();
    {
        const CoreTest::CCaseBridge bridge{handedCloud.Face(), handedRecorder.Face()};
        handedRecorder.SetStatus(3);
        ASSERT_EQ(0, Ops().SDCardStartRecordData(2));
        EXPECT_EQ(1u, handedCloud.CallsOf("Brook_Stream_AttachStreamBufferCb").size());
        Feed('I', 1);
        EXPECT_EQ(Lines{"buffer 1"}, CloudArgs(handedCloud, "Brook_Stream_SetStreamBufferCB"));
        const MediaFrameHeader key = Frame('I', 1);
        handedCloud.AttachedBufferCallback()(handedCloud.AttachedBuffer(), &key);
        EXPECT_EQ(1, handedRecorder.OpenWriters());
        EXPECT_EQ(0, Ops().SDCardStopRecordData());
        EXPECT_EQ(0, handedRecorder.OpenWriters());
        EXPECT_EQ(1u, handedCloud.CallsOf("Brook_Stream_DetachStreamBufferCb").size());
    }
    EXPECT_EQ(Lines{}, m_recorder.Calls());
    EXPECT_TRUE(m_cloud.CallsOf("Brook_Stream_AttachStreamBufferCb").empty());
    EXPECT_TRUE(m_cloud.CallsOf("Brook_Stream_SetStreamBufferCB").empty());
}

TEST_F(CameraAppSDCardTest, EventModeRecordsWhileTheEventLasts) {
    StartRunning();
    m_recorder.SetRecordMode(2);
    Feed('I', 1);
    EXPECT_EQ(0, m_recorder.OpenWriters());
    m_recorder.SetEventStatus(1);
    Feed('P', 2);
    EXPECT_EQ(0, m_recorder.OpenWriters());
    Feed('I', 3);
    Deliver('I', 3);
    EXPECT_EQ(1, m_recorder.OpenWriters());
    m_recorder.SetEventStatus(0);
    Feed('P', 4);
    EXPECT_EQ(1, m_recorder.OpenWriters());
    Deliver('P', 4);  // the event is over: the next delivered frame closes it
    EXPECT_EQ(0, m_recorder.OpenWriters());
    EXPECT_EQ((Lines{"SDCardStartWriteData", "SDCardStopWriteData 0"}), m_recorder.Calls());
    EXPECT_EQ((Lines{"buffer 1", "buffer 0"}), CloudArgs(m_cloud, "Brook_Stream_SetStreamBufferCB"));
    EXPECT_EQ(Lines{"1 3"}, m_recorder.Frames());
}

TEST_F(CameraAppSDCardTest, AFailingWriterIsClosedAndRecordingResumesAtTheNextKeyFrame) {
    StartRunning();
    Feed('I', 1);
    Deliver('I', 1);
    Deliver('P', 2);
    m_recorder.FailWriteAfter(0);
    Deliver('P', 3);  // refused: the writer goes
    EXPECT_EQ(0, m_recorder.OpenWriters());
    EXPECT_EQ((Lines{"buffer 1", "buffer 0"}), CloudArgs(m_cloud, "Brook_Stream_SetStreamBufferCB"));
    Deliver('P', 4);  // no writer: dropped
    Feed('P', 5);
    EXPECT_EQ(0, m_recorder.OpenWriters());
    Feed('I', 6);
    Deliver('I', 6);
    EXPECT_EQ(1, m_recorder.OpenWriters());
    EXPECT_EQ((Lines{"1 1", "1 2", "2 6"}), m_recorder.Frames());
    EXPECT_EQ((Lines{"SDCardStartWriteData", "SDCardStopWriteData 0", "SDCardStartWriteData"}), m_recorder.Calls());
    EXPECT_EQ((Lines{"buffer 1", "buffer 0", "buffer 1"}), CloudArgs(m_cloud, "Brook_Stream_SetStreamBufferCB"));
}

// A card that takes seconds per write: the writer holds the buffer's thread
// in the card write while frame threads go on deciding, switching delivery
// and copying frames into the core's buffer, none of them waiting for it.
TEST_F(CameraAppSDCardTest, AWriterStuckOnTheCardHoldsUpNoFrameThread) {
    for (bool coreBuffer : {false, true}) {
        SCOPED_TRACE(coreBuffer ? "core buffer" : "cloud buffer");
        m_recorder.Reset();
        Features(coreBuffer ? std::vector<int>{640} : std::vector<int>{});
        StartRunning();
        m_recorder.HoldWrites(true);
        Feed('I', 1);
        std::thread cloudThread;
        if (coreBuffer) {
            const MediaFrameHeader f = Frame('I', 1);
            EXPECT_EQ(0, Ops().WriteSDCardStream(0, &f));
        } else {
            cloudThread = std::thread([this] { Deliver('I', 1); });
        }
        ASSERT_TRUE(TestSupport::Eventually([this] { return m_recorder.WaitingWrites() == 1; }));
        // The writer is in the card: frames of the frame threads pass.
        for (uint32_t seq = 2; seq < 40; ++seq) {
            const MediaFrameHeader f = Frame(seq % 10 == 0 ? 'I' : 'P', seq);
            EXPECT_EQ(0, Ops().WriteSDCardStream(0, &f));
            Feed(f.frameType, seq);
            EXPECT_EQ(1, Ops().IsSDCardRecording());
        }
        m_recorder.HoldWrites(false);
        if (cloudThread.joinable()) cloudThread.join();
        ASSERT_TRUE(TestSupport::Eventually([this] { return !m_recorder.Frames().empty(); }));
        EXPECT_EQ("1 1", m_recorder.Frames()[0]);
        Ops().SDCardStopRecordData();
    }
}

TEST_F(CameraAppSDCardTest, EventStatusSetsTheBitAndTagsTheCardOnlyWhileOffline) {
    struct Row {
        const char* name;
        bool tags;  // feature 542
        int service;
        int online;
        bool tagged;
    } rows[] = {
        {"offline with service", true, 1, 0, true},
        {"online", true, 1, 1, false},
        {"no service", true, 2, 0, false},
        {"without the feature", false, 1, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        m_recorder.Reset();
        Features(row.tags ? std::vector<int>{542} : std::vector<int>{});
        StreamState::service = row.service;
        StreamState::online = row.online;
        EXPECT_EQ(0, Ops().SetSDCardEventStatus(5000, kEventMotion, 2));  // single: nothing
        EXPECT_EQ(Lines{}, m_recorder.Calls());
        EXPECT_EQ(0, Ops().SetSDCardEventStatus(5000, kEventMotion, 0));
        EXPECT_EQ(0, Ops().SetSDCardEventStatus(9000, kEventMotion, 1));
        Lines want{"SetEventStatus 0 3"};
        if (row.tagged) want.push_back("SDCardWriteTag 5000 1 3");
        want.push_back("SetEventStatus 1 3");
        if (row.tagged) want.push_back("SDCardWriteTag 9000 0 3");
        EXPECT_EQ(want, m_recorder.Calls());
    }
}

TEST_F(CameraAppSDCardTest, StartAndStopWithTheCloudSessionsBuffer) {
    std::vector<int> defines{6};
    info_set_device_product_define(defines.data(), 1);
    Features({542});
    StreamState::online = 0;
    m_recorder.SetStatus(3);
    EXPECT_EQ(0, Ops().IsSDCardRecording());
    ASSERT_EQ(0, Ops().SDCardStartRecordData(1));
    EXPECT_EQ(1, Ops().IsSDCardRecording());
    EXPECT_EQ(Lines{"0 0 sdcard 1"}, CloudArgs(m_cloud, "Brook_Stream_AttachStreamBufferCb"));
    Lines calls = m_recorder.Calls();
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ("SDCardStart 1 1", calls[0]);
    EXPECT_EQ(0u, calls[1].find("SDCardWriteUploadEvent ")) << calls[1];
    EXPECT_EQ(" 1 2", calls[1].substr(calls[1].size() - 4));
    EXPECT_EQ("SDCardSetCallbacks", calls[2]);

    // The thumbnail callback reports a missing picture; the notifier
    // applies its value to all channels.
    product_.Clear();
    int picture = 0;
    m_recorder.Thumbnail()(&picture);
    EXPECT_TRUE(product_.Ops(TestSupport::kSlotException).empty());
    m_recorder.Thumbnail()(nullptr);
    EXPECT_EQ((std::vector<std::pair<int, int64_t>>{{20, 0}}), product_.Ops(TestSupport::kSlotException));
    m_recorder.DeletionNotifier()(7);
    // Only the record-data setting: the core sets others of its own.
    Lines recordData;
    for (const std::string& line : CloudArgs(m_cloud, "Brook_Stream_SetRunningConfig"))
        if (line.rfind("36 ", 0) == 0) recordData.push_back(line);
    EXPECT_EQ(Lines{"36 7 -1"}, recordData);

    // A second start stops the first recording.
    Feed('I', 1);
    Deliver('I', 1);
    m_recorder.Reset();
    m_recorder.SetStatus(3);
    m_cloud.Reset();
    ASSERT_EQ(0, Ops().SDCardStartRecordData(2));
    calls = m_recorder.Calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ((Lines{"SDCardStopWriteData 0", "SDCardStop", "SDCardStart 1 2"}), Lines(calls.begin(), calls.begin() + 3));
    EXPECT_EQ(Lines{"buffer"}, CloudArgs(m_cloud, "Brook_Stream_DetachStreamBufferCb"));
    EXPECT_EQ(Lines{"36 0 -1"}, CloudArgs(m_cloud, "Brook_Stream_SetRunningConfig"));

    // Stop closes the writer before the recorder and then lets the buffer go.
    Feed('I', 2);
    Deliver('I', 2);
    m_recorder.Reset();
    m_cloud.Reset();
    EXPECT_EQ(0, Ops().SDCardStopRecordData());
    EXPECT_EQ((Lines{"SDCardStopWriteData 0", "SDCardStop"}), m_recorder.Calls());
    EXPECT_EQ(Lines{"buffer"}, CloudArgs(m_cloud, "Brook_Stream_DetachStreamBufferCb"));
    EXPECT_EQ(0, Ops().IsSDCardRecording());
    // Without a buffer frames are left alone.
    Feed('I', 3);
    EXPECT_EQ(0, m_recorder.OpenWriters());
}

TEST_F(CameraAppSDCardTest, TheCoresOwnBufferDeliversFramesToTheWriterAndUnplugKeepsIt) {
    Features({640});
    m_recorder.SetStatus(3);
    ASSERT_EQ(0, Ops().SDCardStartRecordData(2));
    EXPECT_EQ((std::vector<std::pair<int, int64_t>>{{114, 0}}), product_.Ops(TestSupport::kSlotDevice));
    EXPECT_TRUE(CloudArgs(m_cloud, "Brook_Stream_AttachStreamBufferCb").empty());
    for (uint32_t seq = 1; seq <= 6; ++seq) {
        const MediaFrameHeader f = Frame(seq == 3 ? 'I' : 'P', seq);
        EXPECT_EQ(0, Ops().WriteSDCardStream(0, &f));
        Feed(f.frameType, seq);
    }
    // Delivery starts at the key frame that opened the writer.
    ASSERT_TRUE(TestSupport::Eventually([this] { return m_recorder.Frames().size() == 4; }));
    EXPECT_EQ((Lines{"1 3", "1 4", "1 5", "1 6"}), m_recorder.Frames());

    m_recorder.Reset();
    EXPECT_EQ(0, Ops().UnplugSDcard());
    EXPECT_EQ((Lines{"SDCardStopWriteData 1", "SDCardStop"}), m_recorder.Calls());
    EXPECT_EQ(1, Ops().IsSDCardRecording());
    EXPECT_EQ((std::vector<std::pair<int, int64_t>>{{114, 0}}), product_.Ops(TestSupport::kSlotDevice));

    EXPECT_EQ(0, Ops().SDCardStopRecordData());
    EXPECT_EQ((std::vector<std::pair<int, int64_t>>{{114, 0}, {115, 0}}), product_.Ops(TestSupport::kSlotDevice));
    EXPECT_EQ(0, Ops().IsSDCardRecording());
    const MediaFrameHeader late = Frame('I', 9);
    EXPECT_EQ(0, Ops().WriteSDCardStream(0, &late));  // no buffer: ignored
}

TEST_F(CameraAppSDCardTest, FrameThreadsRaceStartStopAndUnplug) {
    for (bool coreBuffer : {false, true}) {
        SCOPED_TRACE(coreBuffer ? "core buffer" : "cloud buffer");
        Features(coreBuffer ? std::vector<int>{640} : std::vector<int>{});
        m_recorder.SetStatus(3);
        std::atomic<bool> stop{false};
        auto feeder = [&](uint32_t base) {
            for (uint32_t seq = 0; !stop; ++seq) {
                const MediaFrameHeader f = Frame(seq % 10 == 0 ? 'I' : 'P', base + seq);
                Ops().WriteSDCardStream(0, &f);
                Ops().SDCardRecordData(0, &f, 0);
                Ops().IsSDCardRecording();
                if (!coreBuffer) {
                    TestSupport::CRecordingCloudSession& lib = m_cloud;
                    if (StreamBufferFrameCb cb = lib.AttachedBufferCallback()) cb(lib.AttachedBuffer(), &f);
                }
            }
        };
        std::thread a(feeder, 0), b(feeder, 1000000);
        for (int round = 0; round < 20; ++round) {
            Ops().SDCardStartRecordData(2);
            if (round % 3 == 0) Ops().UnplugSDcard();
            if (round % 2 == 0) Ops().SDCardStopRecordData();
        }
        Ops().SDCardStopRecordData();
        stop = true;
        a.join();
        b.join();
        EXPECT_EQ(0, m_recorder.OpenWriters());
        EXPECT_EQ(0, Ops().IsSDCardRecording());
    }
}

}  // namespace

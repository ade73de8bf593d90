// The recorder's interface for writing: status, configuration, the
// raw write path and its failure counter.
#include "private/mainprocess/sdcard/sdcard_recorder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/sdcard/sdcard_format.h"
#include "private/mainprocess/sdcard/sdcard_manager.h"
#include "private/mainprocess/sdcard/sdcard_remove.h"
#include "src/cg/board/clock.h"
#include "tests/private/mainprocess/sdcard/sdcard_test_card.h"
#include "tests/support/recording_cloud_session/recording_cloud_session.h"
#include "tests/support/test_board.h"

namespace {

constexpr int64_t kT0 = 1709335800000LL;

class SDCardRecorderTest : public ::testing::Test {
protected:
    // The cloud session the modules reach, made first and dropped last.
    TestSupport::CRecordingCloudSession m_cloud;
    const CloudSessionFace m_cloudFace{m_cloud.Face()};
    // The device record the module reads (dropped after everything else).
    CDeviceInfo m_info;
    // The recorder the functions work on.
    CSDCardRecorder m_recorder{&m_cloudFace};

    void SetUp() override {
        SDCardTest::FreshCardInUtc();
        SDCardSetRecordPath(&m_recorder, "/mnt/sdcard/dev1");
        m_recorder.Manager().SetRecordParams(60, 60, 50, 10);
        SDCardStop(&m_recorder);
        std::vector<int> none{0};
        info_set_device_product_define(none.data(), 1);
        m_cloud.Reset();
    }

    int Write(SDCardWriterHandle* w, bool key, int64_t t, uint8_t media = kMediaFrameVideo, uint8_t codec = 0) {
        payload_.assign(64, 0x41);
        MediaFrameHeader f{};
        f.mediaType = media;
        f.frameType = key ? 'I' : 'P';
        f.codec = codec ? codec : media == kMediaFrameVideo ? 1 : 6;
        f.timeMs = static_cast<uint64_t>(t);
        f.timeStamp = static_cast<uint32_t>(t - kT0);
        f.data = payload_.data();
        f.length = static_cast<uint32_t>(payload_.size());
        return SDCardWriteData(&m_recorder, w, &f);
    }

    std::string RawFile(int64_t start) {
        return SDCardRawFileName(SDCardHourFolder(m_recorder.Manager().GetRawDataPath(), start), start);
    }

    std::vector<std::string> Files(int64_t t) {
        std::vector<std::string> names;
        SDCardListFolder(SDCardHourFolder(m_recorder.Manager().GetRawDataPath(), t), &names);
        return names;
    }

    Board::Clock::ManualScope clock_{1000000000LL, kT0 * 1000};
    std::vector<uint8_t> payload_;
};

TEST_F(SDCardRecorderTest, WritingNeedsARunningRecorder) {
    EXPECT_EQ(kSDCardStopped, SDCardGetStatus(&m_recorder));
    EXPECT_EQ(nullptr, SDCardStartWriteData(&m_recorder));
    EXPECT_EQ(-1, Write(nullptr, true, kT0));
    SDCardStart(&m_recorder, 0, 2);
    EXPECT_EQ(kSDCardRunning, SDCardGetStatus(&m_recorder));
    EXPECT_EQ(2, SDCardGetRecordFormat(&m_recorder));
    SDCardWriterHandle* w = SDCardStartWriteData(&m_recorder);
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(0, Write(w, true, kT0));
    EXPECT_EQ(0, Write(w, false, kT0 + 40));
    EXPECT_EQ(0, Write(w, false, 1602402475000LL));  // invalid time: dropped
    EXPECT_EQ(0, SDCardWriteData(&m_recorder, nullptr, nullptr));
    SDCardStop(&m_recorder);
    EXPECT_EQ(-1, Write(w, false, kT0 + 80));
    EXPECT_EQ(0, SDCardStopWriteData(&m_recorder, w, 0));
    EXPECT_EQ(0, SDCardStopWriteData(&m_recorder, nullptr, 0));
    const std::vector<std::string> files = Files(kT0);
    EXPECT_EQ(2u, files.size());  // the closed raw file and its index
    const std::string raw = SDCardRawFileName(SDCardHourFolder(m_recorder.Manager().GetRawDataPath(), kT0), kT0);
    EXPECT_EQ(2u * (28 + 64), TestSupport::ReadBoardFile(raw).size());
}

TEST_F(SDCardRecorderTest, SixtyOneFailedWritesInARowStopTheRecorder) {
    SDCardStart(&m_recorder, 0, 2);
    SDCardWriterHandle* w = SDCardStartWriteData(&m_recorder);
    ASSERT_NE(nullptr, w);
    // A file where the raw folder should be: no record file can be made.
    const std::string raw = m_recorder.Manager().GetRawDataPath();
    SDCardRemoveTree(raw);
    TestSupport::WriteBoardFile(raw, "x");
    const int64_t keys = SDCardGetKeyWrites(&m_recorder);
    for (int i = 0; i < 61; ++i) ASSERT_EQ(0, Write(w, true, kT0 + i * 2000)) << i;
    EXPECT_EQ(keys, SDCardGetKeyWrites(&m_recorder));
    EXPECT_EQ(kSDCardRunning, SDCardGetStatus(&m_recorder));
    EXPECT_EQ(-1, Write(w, true, kT0 + 200000));
    EXPECT_EQ(kSDCardFailed, SDCardGetStatus(&m_recorder));
    EXPECT_EQ(-1, Write(w, true, kT0 + 202000));
    SDCardExceptionCounts counts{};
    SDCardGetExceptionCounts(&m_recorder, &counts);
    EXPECT_GE(counts.createFailures, 61);
    SDCardStopWriteData(&m_recorder, w, 0);
    // Started again on a card that takes writes: key frames count again.
    std::remove(TestSupport::BoardFile(raw).c_str());
    SDCardStart(&m_recorder, 0, 2);
    EXPECT_EQ(kSDCardRunning, SDCardGetStatus(&m_recorder));
    w = SDCardStartWriteData(&m_recorder);
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(0, Write(w, true, kT0 + 204000));
    EXPECT_EQ(0, Write(w, false, kT0 + 204040));
    EXPECT_EQ(keys + 1, SDCardGetKeyWrites(&m_recorder));
    SDCardStopWriteData(&m_recorder, w, 0);
    SDCardStop(&m_recorder);
}

TEST_F(SDCardRecorderTest, ReadingBackThroughTheInterface) {
    info_set_max_frame_len(4096);
    SDCardStart(&m_recorder, 0, 2);
    SDCardWriterHandle* w = SDCardStartWriteData(&m_recorder);
    ASSERT_NE(nullptr, w);
    for (int64_t t = kT0; t < kT0 + 6000; t += 2000) {
        EXPECT_EQ(0, Write(w, true, t));
        EXPECT_EQ(0, Write(w, false, t + 500));
    }
    SDCardStopWriteData(&m_recorder, w, 0);
    Board::Clock::SetWallUs((kT0 + 3600000) * 1000);

    SDCardReadHandle* r = SDCardStartRead(&m_recorder, kT0 + 2100, 0);
    ASSERT_NE(nullptr, r);
    SDCardReadFrame f{};
    std::vector<int64_t> times;
    while (SDCardReadData(&m_recorder, r, nullptr, &f) == 0) times.push_back(f.utcMs);
    EXPECT_EQ((std::vector<int64_t>{kT0 + 2000, kT0 + 2500, kT0 + 4000, kT0 + 4500}), times);
    EXPECT_EQ(-1, SDCardReadData(&m_recorder, nullptr, nullptr, &f));
    EXPECT_EQ(0, SDCardStopRead(r));
    EXPECT_EQ(0, SDCardStopRead(nullptr));
    EXPECT_EQ(nullptr, SDCardStartRead(&m_recorder, kT0 - 600000, 0));  // nothing recorded then
    EXPECT_EQ(nullptr, SDCardStartRead(&m_recorder, kT0, 1));  // no offline gaps without a tag manager
    SDCardStop(&m_recorder);
    EXPECT_EQ(nullptr, SDCardStartRead(&m_recorder, kT0, 0));
}

TEST_F(SDCardRecorderTest, ParametersAndModes) {
    EXPECT_EQ(0, SDCardSetRecordParams(&m_recorder, 0, 0, 0, 0));
    SDCardRecordParams p = m_recorder.Manager().GetRecordParams();
    EXPECT_EQ(60, p.mp4Dur);
    EXPECT_EQ(60, p.rawDur);
    EXPECT_EQ(50, p.leftSizeToDelete);
    EXPECT_EQ(10, p.deleteCount);
    SDCardSetRecordParams(&m_recorder, 10, 30, 0, 0);
    p = m_recorder.Manager().GetRecordParams();
    EXPECT_EQ(10, p.mp4Dur);
    EXPECT_EQ(30, p.rawDur);
    EXPECT_EQ(50, p.leftSizeToDelete);

    // A raw duration of 30 s is raised to 60 s by the writer.
    SDCardStart(&m_recorder, 0, 2);
    SDCardWriterHandle* w = SDCardStartWriteData(&m_recorder);
    ASSERT_NE(nullptr, w);
    for (int64_t t : {kT0, kT0 + 31000, kT0 + 60000, kT0 + 61000}) EXPECT_EQ(0, Write(w, true, t));
    SDCardStopWriteData(&m_recorder, w, 0);
    SDCardStop(&m_recorder);
    EXPECT_EQ(4u, Files(kT0).size());  // two recordings: kT0 and kT0 + 61 s

    EXPECT_EQ(0, SDCardSetRecordMode(&m_recorder, 2));
    EXPECT_EQ(2, SDCardGetRecordMode(&m_recorder));
    SDCardSetRecordMode(&m_recorder, 3);
}

TEST_F(SDCardRecorderTest, MutedSessionsRecordSilenceOfTheAudioCodec) {
    struct Row {
        uint8_t codec;
        bool muted;
        uint8_t recorded;  // every payload byte on the card
    };
    const Row rows[] = {
        {6, true, 0xD5}, {5, true, 0x00}, {4, true, 0x41}, {6, false, 0x41}, {5, false, 0x41},
    };
    int64_t t = kT0;
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "codec " << int(row.codec) << " muted " << row.muted);
        StreamParam param{};
        param.bMute = row.muted ? 1 : 0;
        m_cloud.SetStreamParam(param);
        SDCardStart(&m_recorder, 0, 2);
        SDCardWriterHandle* w = SDCardStartWriteData(&m_recorder);
        ASSERT_NE(nullptr, w);
        ASSERT_EQ(0, Write(w, true, t));
        ASSERT_EQ(0, Write(w, false, t + 20, kMediaFrameAudio, row.codec));
        EXPECT_EQ(std::vector<uint8_t>(64, 0x41), payload_);  // the caller's frame is left alone
        SDCardStopWriteData(&m_recorder, w, 0);
        SDCardStop(&m_recorder);
        const std::vector<SDCardTest::ReadBlock> blocks = SDCardTest::ReadBlocks(RawFile(t));
        ASSERT_EQ(2u, blocks.size());
        EXPECT_EQ(std::vector<uint8_t>(64, 0x41), blocks[0].payload);  // video is never silenced
        EXPECT_EQ(row.codec, blocks[1].header.codec);
        EXPECT_EQ(std::vector<uint8_t>(64, row.recorded), blocks[1].payload);
        t += 120000;
    }
}

TEST_F(SDCardRecorderTest, StaticScenesAreDecidedByTheCloudLibrary) {
    TestSupport::CRecordingCloudSession& lib = m_cloud;
    std::vector<int> defines{6};
    info_set_device_product_define(defines.data(), 1);
    SDCardStart(&m_recorder, 0, 2);
    SDCardWriterHandle* w = SDCardStartWriteData(&m_recorder);
    ASSERT_NE(nullptr, w);
    lib.ScriptResults("Brook_Stream_CheckStaticByKey", {-5996});
    ASSERT_EQ(0, Write(w, true, kT0));  // no session: stored whole
    lib.SetStaticAnswer(2, 30);
    ASSERT_EQ(0, Write(w, true, kT0 + 2000));  // a tag instead of the key frame
    ASSERT_EQ(0, Write(w, false, kT0 + 2040));  // dropped
    SDCardStopWriteData(&m_recorder, w, 0);
    SDCardStop(&m_recorder);

    const std::vector<TestSupport::CloudCall> asked = lib.CallsOf("Brook_Stream_CheckStaticByKey");
    ASSERT_EQ(2u, asked.size());
    // A failed answer asks the next time as a new scene.
    EXPECT_EQ((std::vector<std::string>{"0", std::to_string(kT0), "1"}), asked[0].args);
    EXPECT_EQ((std::vector<std::string>{"0", std::to_string(kT0 + 2000), "1"}), asked[1].args);
    const std::vector<SDCardTest::ReadBlock> blocks = SDCardTest::ReadBlocks(RawFile(kT0));
    ASSERT_EQ(2u, blocks.size());
    EXPECT_EQ(kSDCardKindKey, blocks[0].header.kind);
    SDCardStaticTag tag{};
    ASSERT_TRUE(SDCardDecodeStaticTag(blocks[1].payload.data(), blocks[1].payload.size(), &tag));
    EXPECT_EQ(2u, tag.writeType);
    EXPECT_EQ(30u, tag.span);
}

// The recorder's state lives with its object: without one (null) nothing
// records, and a new one starts stopped in mode 3, whatever the one before
// it did. A writer left from a dropped recorder writes nothing without a
// recorder and still stops on another.
TEST(SDCardRecorderLife, StateGoesWithTheRecorder) {
    CDeviceInfo info;
    SDCardTest::FreshCardInUtc();
    SDCardSetRecordPath(nullptr, "/mnt/sdcard/dev1");
    EXPECT_EQ(-1, SDCardStart(nullptr, 0, 2));
    EXPECT_EQ(kSDCardStopped, SDCardGetStatus(nullptr));
    EXPECT_EQ(nullptr, SDCardStartWriteData(nullptr));
    EXPECT_EQ(-1, SDCardSetRecordMode(nullptr, 2));
    EXPECT_EQ(3, SDCardGetRecordMode(nullptr));
    EXPECT_EQ(0, GetEventStatus(nullptr));

    SDCardWriterHandle* left = nullptr;
    {
        CSDCardRecorder first;
        SDCardSetRecordPath(&first, "/mnt/sdcard/dev1");
        ASSERT_EQ(0, SDCardSetRecordMode(&first, 1));
        ASSERT_EQ(0, SDCardStart(&first, 0, 2));
        SetEventStatus(&first, 0, 3);
        EXPECT_EQ(1, GetEventStatus(&first));
        left = SDCardStartWriteData(&first);
        ASSERT_NE(nullptr, left);
    }
    EXPECT_EQ(-1, SDCardWriteData(nullptr, left, nullptr));

    // The card manager too: the record path set on the first is not the
    // second's.
    CSDCardRecorder second;
    EXPECT_EQ("", second.Manager().GetRecordPath());
    SDCardSetRecordPath(&second, "/mnt/sdcard/dev1");
    EXPECT_EQ("/mnt/sdcard/dev1", second.Manager().GetRecordPath());
    EXPECT_EQ(kSDCardStopped, SDCardGetStatus(&second));
    EXPECT_EQ(3, SDCardGetRecordMode(&second));
    EXPECT_EQ(0, GetEventStatus(&second));
    ASSERT_EQ(0, SDCardStart(&second, 0, 2));
    SDCardWriterHandle* fresh = SDCardStartWriteData(&second);
    ASSERT_NE(nullptr, fresh);
    EXPECT_EQ(0, SDCardStopWriteData(&second, left, 0));
    EXPECT_EQ(0, SDCardStopWriteData(&second, fresh, 0));
    SDCardStop(&second);
}

}  // namespace

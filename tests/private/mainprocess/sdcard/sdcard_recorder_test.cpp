// The recorder's flat interface for writing: status, configuration, the
// raw write path and its failure counter.
#include "private/mainprocess/sdcard/sdcard_recorder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "private/mainprocess/DeviceInfo.h"
#include "private/mainprocess/sdcard/sdcard_format.h"
#include "private/mainprocess/sdcard/sdcard_manager.h"
#include "private/mainprocess/sdcard/sdcard_remove.h"
#include "src/cg/board/clock.h"
#include "tests/private/mainprocess/sdcard/sdcard_test_card.h"
#include "tests/support/test_board.h"

namespace {

constexpr int64_t kT0 = 1709335800000LL;

class SDCardRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        SDCardTest::FreshCardInUtc();
        SDCardSetRecordPath("/mnt/sdcard/dev1");
        SDCardManager::SetRecordParams(60, 60, 50, 10);
        SDCardStop();
    }

    int Write(SDCardWriterHandle* w, bool key, int64_t t, uint8_t media = kMediaFrameVideo) {
        payload_.assign(64, 0x41);
        MediaFrameHeader f{};
        f.mediaType = media;
        f.frameType = key ? 'I' : 'P';
        f.codec = media == kMediaFrameVideo ? 1 : 6;
        f.timeMs = static_cast<uint64_t>(t);
        f.timeStamp = static_cast<uint32_t>(t - kT0);
        f.data = payload_.data();
        f.length = static_cast<uint32_t>(payload_.size());
        return SDCardWriteData(w, &f);
    }

    std::vector<std::string> Files(int64_t t) {
        std::vector<std::string> names;
        SDCardListFolder(SDCardHourFolder(SDCardManager::Instance().GetRawDataPath(), t), &names);
        return names;
    }

    Board::Clock::ManualScope clock_{1000000000LL, kT0 * 1000};
    std::vector<uint8_t> payload_;
};

TEST_F(SDCardRecorderTest, WritingNeedsARunningRecorder) {
    EXPECT_EQ(kSDCardStopped, SDCardGetStatus());
    EXPECT_EQ(nullptr, SDCardStartWriteData());
    EXPECT_EQ(-1, Write(nullptr, true, kT0));
    SDCardStart(0, 2);
    EXPECT_EQ(kSDCardRunning, SDCardGetStatus());
    EXPECT_EQ(2, SDCardGetRecordFormat());
    SDCardWriterHandle* w = SDCardStartWriteData();
    ASSERT_NE(nullptr, w);
    EXPECT_EQ(0, Write(w, true, kT0));
    EXPECT_EQ(0, Write(w, false, kT0 + 40));
    EXPECT_EQ(0, Write(w, false, 1602402475000LL));  // invalid time: dropped
    EXPECT_EQ(0, SDCardWriteData(nullptr, nullptr));
    SDCardStop();
    EXPECT_EQ(-1, Write(w, false, kT0 + 80));
    EXPECT_EQ(0, SDCardStopWriteData(w, 0));
    EXPECT_EQ(0, SDCardStopWriteData(nullptr, 0));
    const std::vector<std::string> files = Files(kT0);
    EXPECT_EQ(2u, files.size());  // the closed raw file and its index
    const std::string raw = SDCardRawFileName(SDCardHourFolder(SDCardManager::Instance().GetRawDataPath(), kT0), kT0);
    EXPECT_EQ(2u * (28 + 64), TestSupport::ReadBoardFile(raw).size());

    // MP4 writing is not here yet: no writer, and frames are refused.
    SDCardStart(0, 1);
    EXPECT_EQ(nullptr, SDCardStartWriteData());
    EXPECT_EQ(-1, Write(w, true, kT0));
    SDCardStop();
}

TEST_F(SDCardRecorderTest, SixtyOneFailedWritesInARowStopTheRecorder) {
    SDCardStart(0, 2);
    SDCardWriterHandle* w = SDCardStartWriteData();
    ASSERT_NE(nullptr, w);
    // A file where the raw folder should be: no record file can be made.
    const std::string raw = SDCardManager::Instance().GetRawDataPath();
    SDCardRemoveTree(raw);
    TestSupport::WriteBoardFile(raw, "x");
    for (int i = 0; i < 61; ++i) ASSERT_EQ(0, Write(w, true, kT0 + i * 2000)) << i;
    EXPECT_EQ(kSDCardRunning, SDCardGetStatus());
    EXPECT_EQ(-1, Write(w, true, kT0 + 200000));
    EXPECT_EQ(kSDCardFailed, SDCardGetStatus());
    EXPECT_EQ(-1, Write(w, true, kT0 + 202000));
    SDCardExceptionCounts counts{};
    SDCardGetExceptionCounts(&counts);
    EXPECT_GE(counts.createFailures, 61);
    SDCardStopWriteData(w, 0);
    SDCardStart(0, 2);
    EXPECT_EQ(kSDCardRunning, SDCardGetStatus());
    SDCardStop();
}

TEST_F(SDCardRecorderTest, ReadingBackThroughTheInterface) {
    info_set_max_frame_len(4096);
    SDCardStart(0, 2);
    SDCardWriterHandle* w = SDCardStartWriteData();
    ASSERT_NE(nullptr, w);
    for (int64_t t = kT0; t < kT0 + 6000; t += 2000) {
        EXPECT_EQ(0, Write(w, true, t));
        EXPECT_EQ(0, Write(w, false, t + 500));
    }
    SDCardStopWriteData(w, 0);
    Board::Clock::SetWallUs((kT0 + 3600000) * 1000);

    SDCardReadHandle* r = SDCardStartRead(kT0 + 2100, 0);
    ASSERT_NE(nullptr, r);
    SDCardReadFrame f{};
    std::vector<int64_t> times;
    while (SDCardReadData(r, nullptr, &f) == 0) times.push_back(f.utcMs);
    EXPECT_EQ((std::vector<int64_t>{kT0 + 2000, kT0 + 2500, kT0 + 4000, kT0 + 4500}), times);
    EXPECT_EQ(-1, SDCardReadData(nullptr, nullptr, &f));
    EXPECT_EQ(0, SDCardStopRead(r));
    EXPECT_EQ(0, SDCardStopRead(nullptr));
    EXPECT_EQ(nullptr, SDCardStartRead(kT0 - 600000, 0));  // nothing recorded then
    EXPECT_EQ(nullptr, SDCardStartRead(kT0, 1));  // no offline gaps without a tag manager
    SDCardStop();
    EXPECT_EQ(nullptr, SDCardStartRead(kT0, 0));
}

TEST_F(SDCardRecorderTest, ParametersAndModes) {
    EXPECT_EQ(0, SDCardSetRecordParams(0, 0, 0, 0));
    SDCardRecordParams p = SDCardManager::GetRecordParams();
    EXPECT_EQ(60, p.mp4Dur);
    EXPECT_EQ(60, p.rawDur);
    EXPECT_EQ(50, p.leftSizeToDelete);
    EXPECT_EQ(10, p.deleteCount);
    SDCardSetRecordParams(10, 30, 0, 0);
    p = SDCardManager::GetRecordParams();
    EXPECT_EQ(10, p.mp4Dur);
    EXPECT_EQ(30, p.rawDur);
    EXPECT_EQ(50, p.leftSizeToDelete);

    // A raw duration of 30 s is raised to 60 s by the writer.
    SDCardStart(0, 2);
    SDCardWriterHandle* w = SDCardStartWriteData();
    ASSERT_NE(nullptr, w);
    for (int64_t t : {kT0, kT0 + 31000, kT0 + 60000, kT0 + 61000}) EXPECT_EQ(0, Write(w, true, t));
    SDCardStopWriteData(w, 0);
    SDCardStop();
    EXPECT_EQ(4u, Files(kT0).size());  // two recordings: kT0 and kT0 + 61 s

    EXPECT_EQ(0, SDCardSetRecordMode(2));
    EXPECT_EQ(2, SDCardGetRecordMode());
    SDCardSetRecordMode(3);
}

}  // namespace

// The stream data buffer fed with real encoded streams (the media
// fixtures, frame by frame from their access-unit indexes, looped): it
// always starts at a key frame, keeps at most its duration and a group of
// pictures, hands back a stream ffprobe decodes, and its pool stops growing.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/sdcard/StreamDataBuffer.h"
#include "tests/support/core_log_scope.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/peer_command.h"
#include "tests/support/test_board.h"

namespace {

constexpr uint64_t kStreamsBaseMs = 1700000000000ULL;
constexpr uint32_t kStreamsFrameMs = 40;  // 25 fps
constexpr uint32_t kStreamsGopMs = 1000;
constexpr int kStreamsDurationMs = 15000;

const char* const kStreamsClips[] = {"h264_320x240.h264", "h264_640x360.h264", "h265_320x240.h265",
                                     "h265_640x360.h265"};

class StreamDataBufferStreams : public ::testing::Test {
protected:
    // The device record the module reads (dropped after everything else).
    CDeviceInfo m_info;
    TestSupport::CCoreLogScope m_logScope;

    void SetUp() override {
        sdk_log_set_level(7);  // drop lines at every group would flood the test log
    }

    // Loads a clip and its index; the n-th frame written is the clip's
    // (n mod units)-th, its time n frame periods on.
    bool Load(const std::string& clip) {
        data = TestSupport::MediaFixtureData(clip);
        units = TestSupport::MediaIndex(clip + ".index");
        return !data.empty() && !units.empty();
    }

    int WriteFrame(StreamDataBuffer& buffer, size_t n) {
        const TestSupport::MediaUnit& unit = units[n % units.size()];
        MediaFrameHeader frame{};
        frame.mediaType = kMediaFrameVideo;
        frame.frameType = unit.key ? 'I' : 'P';
        frame.timeMs = kStreamsBaseMs + n * kStreamsFrameMs;
        frame.timeStamp = static_cast<uint32_t>(n * kStreamsFrameMs);
        frame.data = reinterpret_cast<uint8_t*>(&data[unit.offset]);
        frame.length = unit.size;
        return buffer.WriteStreamBuffer(&frame);
    }

    // Writes frames [from, to); after each the buffer starts at a key frame
    // and spans at most its duration and one group.
    void Feed(StreamDataBuffer& buffer, size_t from, size_t to) {
        if (from == 0) {
            buffer.Init();
            buffer.SetBufDur(kStreamsDurationMs);
        }
        for (size_t n = from; n < to; ++n) {
            ASSERT_EQ(1, WriteFrame(buffer, n)) << "frame " << n;
            ASSERT_TRUE(buffer.IsKeyFrame(0)) << "frame " << n;
            ASSERT_LE(buffer.GetTimeSpan(), static_cast<uint32_t>(kStreamsDurationMs) + kStreamsGopMs)
                << "frame " << n;
        }
    }

    std::string data;
    std::vector<TestSupport::MediaUnit> units;
};

TEST_F(StreamDataBufferStreams, FortySecondsReadBackAsAStreamFfprobeDecodes) {
    for (const char* clip : kStreamsClips) {
        SCOPED_TRACE(clip);
        ASSERT_TRUE(Load(clip));
        StreamDataBuffer buffer;
        const size_t frames = 40000 / kStreamsFrameMs;
        Feed(buffer, 0, frames);
        ASSERT_FALSE(HasFatalFailure());
        // The buffer starts at the first key frame less than the duration
        // before the last frame.
        const uint64_t last = (frames - 1) * kStreamsFrameMs;
        size_t first = 0;
        while (!(units[first % units.size()].key && first * kStreamsFrameMs + kStreamsDurationMs > last))
            ++first;
        const size_t expected = frames - first;
        ASSERT_EQ(expected, buffer.FrameCount());

        const std::string out = TestSupport::BoardFile(std::string("/tmp/readback_") + clip);
        std::ofstream file(out, std::ios::binary);
        std::vector<uint8_t> payload(static_cast<size_t>(info_get_max_frame_len()));
        size_t read = 0;
        for (;;) {
            MediaFrameHeader record{};
            record.data = payload.data();
            record.length = static_cast<uint32_t>(payload.size());
            int length = buffer.ReadStreamBuffer(&record);
            if (length == 0) break;
            ASSERT_GT(length, 0);
            const TestSupport::MediaUnit& unit = units[(first + read) % units.size()];
            ASSERT_EQ(unit.size, static_cast<uint32_t>(length)) << "frame " << read;
            ASSERT_EQ(kStreamsBaseMs + (first + read) * kStreamsFrameMs, record.timeMs);
            file.write(reinterpret_cast<const char*>(payload.data()), length);
            ++read;
        }
        file.close();
        EXPECT_EQ(expected, read);
        TestSupport::PeerResult probe = TestSupport::RunPeer(
            {"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
             "stream=nb_read_frames", "-of", "csv=p=0", out});
        EXPECT_EQ(0, probe.status);
        EXPECT_EQ(std::to_string(expected) + "\n", probe.output);  // no error lines either
    }
}

TEST_F(StreamDataBufferStreams, OverTenMinutesThePoolStopsGrowingAfterTheFirstTwo) {
    for (const char* clip : kStreamsClips) {
        SCOPED_TRACE(clip);
        ASSERT_TRUE(Load(clip));
        StreamDataBuffer buffer;
        const size_t twoMinutes = 120000 / kStreamsFrameMs;
        Feed(buffer, 0, twoMinutes);
        const uint32_t blocksAtTwo = buffer.PoolBlockCount();
        Feed(buffer, twoMinutes, 600000 / kStreamsFrameMs);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(blocksAtTwo, buffer.PoolBlockCount());
        buffer.Uninit();  // ASan's leak check at exit covers what Uninit frees
    }
}

}  // namespace

// Frames from the producers' records to the core's frame records: channel
// mapping, time stamping, codec descriptions, pictures as thumbnails and the
// piece form, over a recording core.
#include "src/adaptor/FrameHandoff.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/base/src/Log.h"
#include "src/cg/board/clock.h"
#include "src/stream/MediaPacket.h"
#include "tests/support/recording_core/recording_core.h"

namespace {

using Adaptor::CFrameHandoff;

// Encoder channel n is 1000 + n wide and 500 + n high; audio stream n has
// n + 1 channels at 8000 Hz, 16 bits. Other ids are not served.
bool HandoffVideo(int id, Device::VideoInfo& info) {
    if (id < 0 || id > 3) return false;
    info = Device::VideoInfo{1, 1, 1000 + id, 500 + id};
    return true;
}
bool HandoffAudio(int id, Device::AudioFormat& format) {
    if (id != 0 && id != 2 && id != 3) return false;
    format = Device::AudioFormat{1, Stream::kCodecG711A, id + 1, 8000, 16};
    return true;
}

Stream::StreamInfo Header(int id, uint8_t format, uint8_t type, uint64_t utc, uint32_t length) {
    Stream::StreamInfo header{};
    header.streamId = static_cast<int16_t>(id);
    header.streamNumber = 9;
    header.length = length;
    header.utcTime = utc;
    header.pts = 0x1'0000'0042ULL;
    header.seq = 77;
    header.format = format;
    header.flags = 0xFF;
    header.marker = 0xFF;
    header.codec = Stream::kCodecH265;
    header.type = type;
    return header;
}

class FrameHandoffTest : public ::testing::Test {
protected:
    Board::Clock::ManualScope clock;
    TestSupport::CRecordingCore core;
    CFrameHandoff handoff{HandoffVideo, HandoffAudio, core.Face()};
};

TEST_F(FrameHandoffTest, RecordsFromHeaders) {
    const std::string payload(64, 'v');
    const uint64_t now = static_cast<uint64_t>(Board::Clock::WallMs());
    struct Row {
        const char* name;
        Stream::StreamInfo header;
        uint16_t channel;
        uint64_t time;
        uint8_t frameType;
        uint32_t param1, param2;
    };
    const Row rows[] = {
        {"main video, time stamped", Header(0, Stream::kMediaVideo, 'I', 0, 64), 0, now, 'I', 1000, 500},
        {"second stream to channel 1", Header(2, Stream::kMediaVideo, 'P', 1234, 64), 1, 1234, 'P', 1002, 502},
        {"stream 1 to channel 2", Header(1, Stream::kMediaVideo, 'P', 5, 64), 2, 5, 'P', 1001, 501},
        {"stream 3 to channel 2", Header(3, Stream::kMediaVideo, 'R', 5, 64), 2, 5, 'R', 1003, 503},
        {"audio, old time kept", Header(2, Stream::kMediaAudio, 0, 1, 64), 1, 1, 3, 8000, 16},
        {"audio of an unserved id", Header(1, Stream::kMediaAudio, 0, 1, 64), 2, 1, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        core.Reset();
        EXPECT_EQ(0, handoff.OnFrame(&row.header, payload.data()));
        auto frames = core.Frames();
        ASSERT_EQ(1u, frames.size());
        const cc_media_frame& f = frames[0].frame;
        EXPECT_EQ(0, frames[0].mode);
        EXPECT_EQ(row.channel, f.channel);
        EXPECT_EQ(9, f.stream);
        EXPECT_EQ(row.time, f.time);
        EXPECT_EQ(0x42u, f.time_stamp);
        EXPECT_EQ(77u, f.packet_value);
        EXPECT_EQ(row.header.format, f.media_type);
        EXPECT_EQ(0x07, f.flags);
        EXPECT_EQ(0x01, f.marker);
        EXPECT_EQ(64u, f.length);
        EXPECT_EQ(0u, f.extra);
        EXPECT_EQ(Stream::kCodecH265, f.codec);
        EXPECT_EQ(row.frameType, f.frame_type);
        EXPECT_EQ(row.param1, f.codec_param1);
        EXPECT_EQ(row.param2, f.codec_param2);
        EXPECT_EQ(payload, frames[0].payload);
    }
}

TEST_F(FrameHandoffTest, PicturesAndRefusals) {
    const std::string jpeg = "\xff\xd8jpeg";
    Stream::StreamInfo picture = Header(0, Stream::kMediaPicture, 0, 0, static_cast<uint32_t>(jpeg.size()));
    EXPECT_EQ(0, handoff.OnFrame(&picture, jpeg.data()));
    EXPECT_TRUE(core.Frames().empty());
    auto thumbs = core.Thumbnails();
    ASSERT_EQ(1u, thumbs.size());
    EXPECT_EQ(0, thumbs[0].channel);
    EXPECT_EQ(jpeg, thumbs[0].jpeg);

    Stream::StreamInfo other = Header(0, 3, 'I', 1, 10);
    EXPECT_EQ(-1, handoff.OnFrame(&other, jpeg.data()));
    EXPECT_EQ(-1, handoff.OnFrame(nullptr, jpeg.data()));
    EXPECT_TRUE(core.Frames().empty());

    // The picture stream's packets, an empty one included.
    core.Reset();
    EXPECT_EQ(0, handoff.OnPicture(jpeg.data(), static_cast<int>(jpeg.size())));
    EXPECT_EQ(0, handoff.OnPicture(nullptr, 0));
    thumbs = core.Thumbnails();
    ASSERT_EQ(2u, thumbs.size());
    EXPECT_EQ(jpeg, thumbs[0].jpeg);
    EXPECT_TRUE(thumbs[1].null);

    // The core's refusal comes back.
    core.ScriptResults("cc_api_send_frame", {-1});
    Stream::StreamInfo video = Header(0, Stream::kMediaVideo, 'P', 1, 10);
    EXPECT_EQ(-1, handoff.OnFrame(&video, jpeg.data()));
}

TEST_F(FrameHandoffTest, PiecesGoAsAList) {
    const std::vector<uint8_t> a(100, 1), b(200, 2), c(50, 3);
    const uint8_t* const pieces[] = {a.data(), b.data(), c.data()};
    const uint32_t lengths[] = {100, 200, 50};
    Stream::StreamInfo video = Header(0, Stream::kMediaVideo, 'I', 1, 350);
    EXPECT_EQ(0, handoff.OnPieces(&video, pieces, lengths, 3));
    auto frames = core.Frames();
    ASSERT_EQ(1u, frames.size());
    EXPECT_EQ(1, frames[0].mode);
    EXPECT_EQ((std::vector<uint32_t>{100, 200, 50}), frames[0].pieceLengths);
    EXPECT_EQ(350u, frames[0].frame.length);
}

}  // namespace

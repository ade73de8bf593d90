// Two packers on two threads, each with a multi-slice stream and its own
// analyser: nothing is shared between them (the writer keeps no
// process-wide buffers).
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/mp4/mp4_feed.h"
#include "tests/mp4/mp4_test_util.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/test_board.h"

namespace {

TEST(Mp4Threads, TwoPackersWriteAtOnce) {
    Mp4Feed::Options o;
    o.video = TestSupport::MediaFixture("h264_slices.h264");
    o.audio = TestSupport::MediaFixture("audio_44k_stereo.aac");
    o.rate = 44100;
    o.channels = 2;
    ASSERT_FALSE(o.video.empty());
    ASSERT_FALSE(o.audio.empty());
    TestSupport::WriteBoardFile("/mnt/sd/mp4/.keep", "");
    Mp4Feed::Result results[2];
    std::thread writers[2];
    for (int i = 0; i < 2; ++i) {
        writers[i] = std::thread([&o, &results, i] {
            results[i] = Mp4Feed::Write(o, "/mnt/sd/mp4/thread" + std::to_string(i) + ".mp4");
        });
    }
    for (auto& t : writers) t.join();
    std::string first;
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i].code, 0) << results[i].step;
        EXPECT_EQ(results[i].videoSamples, 75);
        EXPECT_EQ(results[i].skipped, 0);
        std::string data =
            TestSupport::ReadBoardFile("/mnt/sd/mp4/thread" + std::to_string(i) + ".mp4");
        bool clean = false;
        auto boxes = Mp4Test::WalkFile(data, &clean);
        EXPECT_TRUE(clean);
        EXPECT_NE(Mp4Test::Find(boxes, "moov/trak/mdia/minf/stbl/stss"), nullptr);
        // The same input gives the same media data.
        const Mp4Test::Box* mdat = Mp4Test::Find(boxes, "mdat");
        ASSERT_NE(mdat, nullptr);
        std::string media = data.substr(mdat->offset, mdat->size);
        if (i == 0) first = media;
        else EXPECT_EQ(media, first);
    }
}

}  // namespace

// One thread writes a fixed number of frames unpaced while another drains
// the buffer, as the SD-card recorder does: the reader sees whole frames in
// order, every group from its key frame on, and nothing leaks after Uninit.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/sdcard/StreamDataBuffer.h"
#include "tests/support/core_log_scope.h"

namespace {

constexpr uint64_t kThreadBaseMs = 1700000000000ULL;
constexpr int kThreadFrames = 6000;
constexpr int kThreadGop = 25;

// Frame n: a length and a fill byte the reader can check.
uint32_t ThreadFrameLength(int n) { return 200 + static_cast<uint32_t>(n % 7) * 613 + (n % kThreadGop == 0 ? 9000 : 0); }
uint8_t ThreadFrameFill(int n) { return static_cast<uint8_t>(n * 31 + 7); }

TEST(StreamDataBufferThreads, AWriterAndADrainingReaderShareTheBuffer) {
    TestSupport::CCoreLogScope logScope;
    sdk_log_set_level(7);
    StreamDataBuffer buffer;
    buffer.Init();
    buffer.SetBufDur(2000);
    std::atomic<bool> writing{true};
    int stored = 0;

    std::thread writer([&] {
        std::vector<uint8_t> payload;
        for (int n = 0; n < kThreadFrames; ++n) {
            payload.assign(ThreadFrameLength(n), ThreadFrameFill(n));
            MediaFrameHeader frame{};
            frame.mediaType = kMediaFrameVideo;
            frame.frameType = n % kThreadGop == 0 ? 'I' : 'P';
            frame.timeMs = kThreadBaseMs + static_cast<uint64_t>(n) * 40;
            frame.timeStamp = static_cast<uint32_t>(n);
            frame.data = payload.data();
            frame.length = static_cast<uint32_t>(payload.size());
            stored += buffer.WriteStreamBuffer(&frame);
        }
        writing = false;
    });

    std::vector<uint8_t> out(20000);
    int read = 0;
    int previous = -1;
    bool orderKept = true, bytesKept = true, groupsWhole = true;
    for (;;) {
        const bool more = writing;  // read before the last drain
        MediaFrameHeader record{};
        record.data = out.data();
        record.length = static_cast<uint32_t>(out.size());
        int length = buffer.ReadStreamBuffer(&record);
        if (length == 0) {
            if (!more) break;
            std::this_thread::yield();
            continue;
        }
        int n = static_cast<int>(record.timeStamp);
        orderKept = orderKept && n > previous;
        // A frame after a gap starts a group: drops take whole groups.
        groupsWhole = groupsWhole && (n == previous + 1 || n % kThreadGop == 0);
        bytesKept = bytesKept && length == static_cast<int>(ThreadFrameLength(n)) &&
                    out[0] == ThreadFrameFill(n) && out[length - 1] == ThreadFrameFill(n);
        previous = n;
        ++read;
    }
    writer.join();
    EXPECT_TRUE(orderKept);
    EXPECT_TRUE(bytesKept);
    EXPECT_TRUE(groupsWhole);
    EXPECT_GT(read, 0);
    EXPECT_LE(read, stored);
    EXPECT_EQ(0u, buffer.FrameCount());
    buffer.Uninit();
}

}  // namespace

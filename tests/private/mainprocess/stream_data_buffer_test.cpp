// The stream data buffer with hand-made frames: key-frame gating, padding,
// the drop check and whole-GOP drops, refusals and reads that do not fit.
#include "private/mainprocess/sdcard/StreamDataBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/device/DeviceInfo.h"
#include "tests/support/core_log_scope.h"

namespace {

constexpr uint64_t kBaseMs = 1700000000000ULL;

class StreamDataBufferTest : public ::testing::Test {
protected:
    // The device record the module reads (dropped after everything else).
    CDeviceInfo m_info;

    // Runs a call of the buffer, keeping the lines it logs (standard output
    // is captured only around the call, so test failures still show).
    template <class Fn>
    auto Logged(Fn fn) {
        ::testing::internal::CaptureStdout();
        if constexpr (std::is_void_v<decltype(fn())>) {
            fn();
            m_pending += ::testing::internal::GetCapturedStdout();
        } else {
            auto result = fn();
            m_pending += ::testing::internal::GetCapturedStdout();
            return result;
        }
    }
    void SetUp() override {
        sdk_log_set_file_output(false);  // log lines go to standard output
        sdk_log_set_level(0);            // at every level, whatever other suites left set
        Logged([&] { return buffer.Init(); });
    }
    void TearDown() override {
        if (info_get_max_frame_len() != 327680) info_set_max_frame_len(327680);
    }

    // Log lines written since the last call.
    std::string Log() {
        std::string out;
        out.swap(m_pending);
        return out;
    }
    static size_t Count(const std::string& text, const std::string& what) {
        size_t n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }

    int Write(char type, uint64_t timeMs, uint32_t length = 16, uint8_t fill = 0x5A,
              uint8_t mediaType = kMediaFrameVideo, uint8_t flags = 0) {
        std::vector<uint8_t> payload(length, fill);
        MediaFrameHeader frame{};
        frame.mediaType = mediaType;
        frame.frameType = static_cast<uint8_t>(type);
        frame.flags = flags;
        frame.timeMs = timeMs;
        frame.timeStamp = static_cast<uint32_t>(timeMs - kBaseMs);
        frame.data = payload.data();
        frame.length = length;
        return Logged([&] { return buffer.WriteStreamBuffer(&frame); });
    }

    // Frames in the buffer as key flags, oldest first ("IPPIP").
    std::string Types() {
        std::string types;
        for (size_t i = 0; i < buffer.FrameCount(); ++i) types += buffer.IsKeyFrame(i) ? 'I' : 'P';
        return types;
    }

    StreamDataBuffer buffer;
    std::string m_pending;
};

TEST_F(StreamDataBufferTest, NothingIsStoredUntilTheFirstVideoKeyFrame) {
    EXPECT_EQ(0, Write('P', kBaseMs));
    EXPECT_EQ(0, Write('P', kBaseMs + 40, 16, 1, kMediaFrameVideo, 0x01));  // flags bit 0 is no key
    EXPECT_EQ(0, Write('I', kBaseMs + 50, 16, 1, kMediaFrameAudio));       // an audio 'I' neither
    EXPECT_EQ(0u, buffer.FrameCount());
    EXPECT_EQ(0u, Count(Log(), "get first key frame"));
    EXPECT_EQ(1, Write('I', kBaseMs + 80));
    EXPECT_EQ(1, Write('P', kBaseMs + 120));
    EXPECT_EQ(1, Write('A', kBaseMs + 130, 16, 1, kMediaFrameAudio));
    EXPECT_EQ("IPP", Types());
    EXPECT_EQ(1u, Count(Log(), "get first key frame\n"));
}

TEST_F(StreamDataBufferTest, AFiveBytePayloadIsPaddedToEightAndReadBackAsFive) {
    ASSERT_EQ(1, Write('I', kBaseMs + 1000, 5, 0xC3));
    EXPECT_EQ(sizeof(MediaFrameHeader) + 5 + 3, buffer.GetStoredSize(0));
    EXPECT_EQ(1000u, buffer.GetTimeStamp(0));
    uint8_t out[8];
    std::fill(std::begin(out), std::end(out), 0xEE);
    MediaFrameHeader record{};
    record.data = out;
    record.length = 5;  // exactly the payload
    EXPECT_EQ(5, Logged([&] { return buffer.ReadStreamBuffer(&record); }));
    EXPECT_EQ(std::vector<uint8_t>(5, 0xC3), std::vector<uint8_t>(out, out + 5));
    EXPECT_EQ(0xEE, out[5]);  // padding stays inside the buffer
    EXPECT_EQ(out, record.data);
    EXPECT_EQ(5u, record.length);
    EXPECT_EQ(0u, record.paddingLength);
    EXPECT_EQ(kBaseMs + 1000, record.timeMs);
    EXPECT_EQ(kMediaFrameTypeKey, record.frameType);
    EXPECT_EQ(0u, buffer.FrameCount());
}

TEST_F(StreamDataBufferTest, SixteenFramesOverTheDurationDropTheOldestGroupUpToTheNextKey) {
    Logged([&] { return buffer.SetBufDur(10000); });
    // Groups of five frames 800 ms apart: the sixteenth frame is 12 s after
    // the first.
    for (int i = 0; i < 15; ++i) ASSERT_EQ(1, Write(i % 5 == 0 ? 'I' : 'P', kBaseMs + 800u * i));
    EXPECT_EQ(0u, Count(Log(), "drop"));
    EXPECT_EQ(11200u, buffer.GetTimeSpan());
    ASSERT_EQ(1, Write('I', kBaseMs + 12000));
    EXPECT_EQ("IPPPPIPPPPI", Types());
    EXPECT_EQ(4000u, buffer.GetTimeStamp(0));
    std::string log = Log();
    EXPECT_EQ(1u, Count(log, "need to drop pkt!\n"));
    EXPECT_EQ(1u, Count(log, "part pkt dropped, there 11 left!\n"));
    EXPECT_EQ(5, buffer.DroppedTotal());
}

TEST_F(StreamDataBufferTest, TheDropCheckLooksAtTheOldestTimeAndTheNewOne) {
    struct Case {
        const char* name;
        uint64_t oldest, newest;
        bool dropped;
    } cases[] = {
        {"within the duration", kBaseMs, kBaseMs + 14999, false},
        {"the duration reached", kBaseMs, kBaseMs + 15000, true},
        {"oldest without a time", 0, kBaseMs, true},
        {"new frame without a time", kBaseMs, 0, true},
        {"new frame at the oldest time", kBaseMs, kBaseMs, true},
        {"time went back", kBaseMs, kBaseMs - 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Logged([&] { return buffer.ResetBuffer(); });
        // Fifteen frames, key frames at 0 and 8, then the new one.
        for (int i = 0; i < 15; ++i)
            ASSERT_EQ(1, Write(i % 8 == 0 ? 'I' : 'P', i == 0 ? c.oldest : kBaseMs + 1));
        ASSERT_EQ(1, Write('P', c.newest));
        EXPECT_EQ(c.dropped ? 8u : 16u, buffer.FrameCount());
        EXPECT_TRUE(buffer.IsKeyFrame(0));
    }
}

TEST_F(StreamDataBufferTest, WhenEveryFrameIsDroppedTheBufferWaitsForAKeyFrameAgain) {
    ASSERT_EQ(1, Write('I', kBaseMs));
    for (int i = 1; i < 15; ++i) ASSERT_EQ(1, Write('P', kBaseMs + 40u * i));
    ASSERT_EQ(1, Write('P', kBaseMs + 20000));  // stored, then dropped with its group
    EXPECT_EQ(0u, buffer.FrameCount());
    EXPECT_EQ(1u, Count(Log(), "all pkt dropped, need key again!\n"));
    EXPECT_EQ(0, Write('P', kBaseMs + 20040));
    EXPECT_EQ(1, Write('I', kBaseMs + 20080));
    EXPECT_EQ("I", Types());
}

TEST_F(StreamDataBufferTest, RefusedWritesWaitForTheNextKeyFrame) {
    info_set_max_frame_len(100);
    std::vector<uint8_t> payload(8, 1);
    MediaFrameHeader noData{};
    noData.mediaType = kMediaFrameVideo;
    noData.frameType = 'P';
    noData.length = 8;
    MediaFrameHeader empty = noData;
    empty.data = payload.data();
    empty.length = 0;
    struct Case {
        const char* name;
        std::function<int()> write;
        const char* log;
    } cases[] = {
        {"over the maximum frame length", [&] { return Write('P', kBaseMs + 100, 101); },
         "invald frame len:101:100\n"},
        {"key frame over the maximum", [&] { return Write('I', kBaseMs + 100, 101); },
         "invald frame len:101:100\n"},
        {"no record", [&] { return Logged([&] { return buffer.WriteStreamBuffer(nullptr); }); }, ""},
        {"no data", [&] { return Logged([&] { return buffer.WriteStreamBuffer(&noData); }); }, ""},
        {"empty payload", [&] { return Logged([&] { return buffer.WriteStreamBuffer(&empty); }); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Logged([&] { return buffer.ResetBuffer(); });
        ASSERT_EQ(1, Write('I', kBaseMs, 100));  // the maximum itself is taken
        Log();
        EXPECT_EQ(0, c.write());
        if (*c.log) {
            EXPECT_EQ(1u, Count(Log(), c.log));
        }
        EXPECT_EQ(0, Write('P', kBaseMs + 200));
        EXPECT_EQ(1, Write('I', kBaseMs + 240));
        EXPECT_EQ("II", Types());
    }
}

TEST_F(StreamDataBufferTest, AReadThatDoesNotFitLosesTheFrame) {
    ASSERT_EQ(1, Write('I', kBaseMs, 10, 1));
    ASSERT_EQ(1, Write('P', kBaseMs + 40, 6, 2));
    uint8_t out[16] = {};
    MediaFrameHeader record{};
    record.data = out;
    record.length = 9;  // one byte short
    EXPECT_EQ(-1, Logged([&] { return buffer.ReadStreamBuffer(&record); }));
    EXPECT_EQ(out, record.data);  // never a pointer into the buffer
    EXPECT_EQ(1u, Count(Log(), "read pkt buffer but size is 10:9\n"));
    EXPECT_EQ(1u, buffer.FrameCount());
    record.length = 9;
    EXPECT_EQ(6, Logged([&] { return buffer.ReadStreamBuffer(&record); }));
    EXPECT_EQ(kBaseMs + 40, record.timeMs);
    EXPECT_EQ(0, Logged([&] { return buffer.ReadStreamBuffer(&record); }));  // empty
}

TEST_F(StreamDataBufferTest, ReadsWithoutABufferAndCallsBeforeInitDoNothing) {
    ASSERT_EQ(1, Write('I', kBaseMs));
    uint8_t out[32];
    MediaFrameHeader noBuffer{};
    noBuffer.length = sizeof out;
    MediaFrameHeader noCapacity{};
    noCapacity.data = out;
    EXPECT_EQ(0, Logged([&] { return buffer.ReadStreamBuffer(nullptr); }));
    EXPECT_EQ(0, Logged([&] { return buffer.ReadStreamBuffer(&noBuffer); }));
    EXPECT_EQ(0, Logged([&] { return buffer.ReadStreamBuffer(&noCapacity); }));
    EXPECT_EQ(1u, buffer.FrameCount());

    StreamDataBuffer idle;
    EXPECT_EQ(0, idle.ReadStreamBuffer(&noCapacity));
    MediaFrameHeader key{};
    key.mediaType = kMediaFrameVideo;
    key.frameType = 'I';
    key.data = out;
    key.length = sizeof out;
    EXPECT_EQ(0, idle.WriteStreamBuffer(&key));
    EXPECT_EQ(0u, idle.FrameCount());
}

TEST_F(StreamDataBufferTest, SettingsChangeOnlyOnNewValidValues) {
    EXPECT_EQ(StreamDataBuffer::kDefaultDurationMs, buffer.GetBufDur());
    Logged([&] { return buffer.SetBufDur(0); });
    Logged([&] { return buffer.SetBufDur(-5); });
    Logged([&] { return buffer.SetBufDur(15000); });  // the current value
    EXPECT_EQ(0u, Count(Log(), "stream data buffer duration"));
    Logged([&] { return buffer.SetBufDur(10000); });
    EXPECT_EQ(10000, buffer.GetBufDur());
    EXPECT_EQ(1u, Count(Log(), "stream data buffer duration is 10000\n"));

    Logged([&] { return buffer.ChangeBufferCount(0); });
    Logged([&] { return buffer.ChangeBufferCount(10); });  // 10000 / 10 = 1000, the current count
    EXPECT_EQ(0u, Count(Log(), "stream data buffer count"));
    Logged([&] { return buffer.ChangeBufferCount(40); });
    EXPECT_EQ(250, buffer.GetMaxEntries());
    EXPECT_EQ(1u, Count(Log(), "stream data buffer count is 250, 40(ms)\n"));
}

TEST_F(StreamDataBufferTest, ASecondInitKeepsTheFramesAndUninitEmptiesTheBuffer) {
    EXPECT_EQ(1u, Count(Log(), "_buf count is 1000, chunkSize is 328704\n"));
    ASSERT_EQ(1, Write('I', kBaseMs));
    EXPECT_EQ(0, Logged([&] { return buffer.Init(); }));
    EXPECT_EQ(1u, buffer.FrameCount());
    EXPECT_EQ(1u, buffer.PoolBlockCount());
    EXPECT_EQ(0u, Count(Log(), "_buf count"));

    Logged([&] { return buffer.Uninit(); });
    EXPECT_EQ(0u, buffer.FrameCount());
    EXPECT_EQ(0u, buffer.PoolBlockCount());
    EXPECT_EQ(0, Write('I', kBaseMs));
    Logged([&] { return buffer.Uninit(); });  // twice: nothing
    info_set_max_frame_len(1000);
    EXPECT_EQ(0, Logged([&] { return buffer.Init(); }));  // the pool takes the new maximum
    EXPECT_EQ(1000u + StreamDataBuffer::kBlockReserve, buffer.PoolBlockSize());
    EXPECT_EQ(0, Write('P', kBaseMs));  // waits for a key frame again
    EXPECT_EQ(1, Write('I', kBaseMs));
}

TEST_F(StreamDataBufferTest, ResetEmptiesAndWaitsForAKeyFrame) {
    ASSERT_EQ(1, Write('I', kBaseMs));
    ASSERT_EQ(1, Write('P', kBaseMs + 40));
    Logged([&] { return buffer.ResetBuffer(); });
    EXPECT_EQ(1u, Count(Log(), "stream data buffer reset\n"));
    EXPECT_EQ(0u, buffer.FrameCount());
    EXPECT_EQ(0, Write('P', kBaseMs + 80));
    EXPECT_EQ(1, Write('I', kBaseMs + 120));
}

TEST(DeviceInfoMaxFrameLen, OnlyValuesAboveZeroAreKept) {
    CDeviceInfo deviceInfo;
    EXPECT_EQ(327680, info_get_max_frame_len());
    TestSupport::CCoreLogScope logScope;
    sdk_log_set_file_output(false);
    struct Case {
        int value;
        int result;
        int kept;
    } cases[] = {
        {500, 0, 500}, {0, kInfoInvalidParam, 500}, {-1, kInfoInvalidParam, 500}, {1, 0, 1},
        {819200, 0, 819200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ::testing::internal::CaptureStdout();
        int result = info_set_max_frame_len(c.value);
        std::string log = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(c.kept, info_get_max_frame_len());
        EXPECT_NE(std::string::npos, log.find("input max frame len:" + std::to_string(c.value) + "\n"));
    }
    info_set_max_frame_len(327680);
}

}  // namespace

// The talk-back audio buffer and the record FIFO: limits from the duration,
// reads that cost a record, trimming to the low count, and reads by time.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cloudstream/buffers/TalkBuffers.h"
#include "tests/cloudstream/cloudstream_test_util.h"

namespace {

using CloudTest::CaptureLog;
using CloudTest::Has;

std::vector<uint8_t> Bytes(int n, uint8_t fill) { return std::vector<uint8_t>(static_cast<size_t>(n), fill); }

TEST(AudioBuffer, ALimitFromTheDurationDropsTheOldest) {
    AudioBufferManager audio;
    audio.Init();
    EXPECT_EQ(100, audio.Limit());
    std::string log = CaptureLog([&] { audio.ChangeBufferCount(40); });
    EXPECT_EQ(30, audio.Limit());
    EXPECT_TRUE(Has(log, "audio talk buffer count is 30, 40(ms)"));
    audio.ChangeBufferCount(0);
    audio.ChangeBufferCount(-40);
    audio.ChangeBufferCount(2000);  // below one packet: kept
    EXPECT_EQ(30, audio.Limit());

    for (int i = 0; i < 30; ++i) audio.WriteAudioBuffer(Bytes(160, static_cast<uint8_t>(i)).data(), 160, 0, 0, i);
    EXPECT_EQ(30, audio.Count());
    log = CaptureLog([&] { audio.WriteAudioBuffer(Bytes(160, 30).data(), 160, 0, 0, 30); });
    EXPECT_TRUE(Has(log, "audio talk drop 1 audio in 30:30"));
    std::vector<uint8_t> out(400);
    int value = -1;
    EXPECT_EQ(160, audio.ReadAudioBuffer(out.data(), 400, &value));
    EXPECT_EQ(1, value);  // the first packet went
    EXPECT_EQ(1, out[0]);

    audio.SetBufDur(400);
    audio.ChangeBufferCount(40);
    EXPECT_EQ(10, audio.Limit());
    log = CaptureLog([&] { audio.ResetBuffer(); });
    EXPECT_TRUE(Has(log, "audio talk buffer reset"));
    EXPECT_EQ(-1, audio.ReadAudioBuffer(out.data(), 400, &value));
}

TEST(AudioBuffer, ReadsNeedRoomBeyondTheRecord) {
    struct Row {
        int length;
        int capacity;
        int result;
    };
    const Row rows[] = {{160, 160, -1}, {160, 161, 160}, {0, 1, 0}, {0, 0, -1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.length) + " into " + std::to_string(r.capacity));
        AudioBufferManager audio;
        audio.Init();
        std::vector<uint8_t> data = Bytes(r.length, 0x5A);
        std::string log = CaptureLog([&] { audio.WriteAudioBuffer(data.data(), r.length, 1, 2, 3); });
        EXPECT_EQ(r.length < 1, Has(log, "audio size 0"));
        std::vector<uint8_t> out(static_cast<size_t>(r.capacity) + 1, 0);
        int value = 0;
        log = CaptureLog([&] { EXPECT_EQ(r.result, audio.ReadAudioBuffer(out.data(), r.capacity, &value)); });
        EXPECT_EQ(0, audio.Count());  // read or lost
        if (r.result < 0) {
            EXPECT_TRUE(Has(log, "read audio buffer but size is"));
        } else {
            EXPECT_EQ(3, value);
        }
    }
}

TEST(AudioBuffer, APacketLargerThanAPoolBlockIsDropped) {
    AudioBufferManager audio;
    audio.Init();
    std::vector<uint8_t> big = Bytes(40960, 1);
    audio.WriteAudioBuffer(big.data(), static_cast<int>(big.size()), 0, 0, 0);
    EXPECT_EQ(0, audio.Count());
    std::vector<uint8_t> fits = Bytes(40960 - 4 - static_cast<int>(kChunkHeaderSize), 2);
    audio.WriteAudioBuffer(fits.data(), static_cast<int>(fits.size()), 0, 0, 0);
    EXPECT_EQ(1, audio.Count());
}

// A FIFO record: a 64-bit time and a fill.
std::vector<uint8_t> Timed(int64_t time, int length = 16) {
    std::vector<uint8_t> r = Bytes(length, 0xEE);
    std::memcpy(r.data(), &time, sizeof time);
    return r;
}

void WriteTimed(FifoBufferManager& fifo, int64_t time, int length = 16) {
    std::vector<uint8_t> r = Timed(time, length);
    fifo.WriteBuffer(r.data(), length, 0, 0, 0);
}

TEST(FifoBuffer, BeyondTheHighCountItTrimsToTheLowCount) {
    struct Row {
        int high, low, writes, left;
    };
    const Row rows[] = {{120, 100, 120, 120}, {120, 100, 121, 100}, {120, 120, 121, 120}, {5, 8, 6, 5}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.high) + ":" + std::to_string(r.low) + " x" + std::to_string(r.writes));
        FifoBufferManager fifo;
        fifo.Init(r.high, r.low, 4096);
        for (int i = 0; i < r.writes; ++i) WriteTimed(fifo, i);
        EXPECT_EQ(r.left, fifo.Count());
        // The newest stay.
        uint8_t out[16];
        ASSERT_EQ(16, fifo.ReadBuffer(out, 64));
        int64_t first;
        std::memcpy(&first, out, sizeof first);
        EXPECT_EQ(r.writes - r.left, first);
    }
}

TEST(FifoBuffer, RangeReadsTakeTheFirstRecordInsideTheRange) {
    FifoBufferManager fifo;
    fifo.Init(120, 120, 4096);
    WriteTimed(fifo, 500);
    WriteTimed(fifo, 1500, 24);  // another size
    WriteTimed(fifo, 1600);
    WriteTimed(fifo, 5000);
    uint8_t out[24] = {};
    EXPECT_EQ(-1, fifo.ReadBufferInRange(out, 16, 1000, 999));
    EXPECT_EQ(4, fifo.Count());  // untouched
    EXPECT_EQ(-1, fifo.ReadBufferInRange(out, 4, 0, 100000));  // no room for the time
    EXPECT_EQ(4, fifo.Count());

    ASSERT_EQ(16, fifo.ReadBufferInRange(out, 16, 1000, 2000));
    int64_t time;
    std::memcpy(&time, out, sizeof time);
    EXPECT_EQ(1600, time);
    EXPECT_EQ(1, fifo.Count());  // 500 and the other size went on the way
    EXPECT_EQ(-1, fifo.ReadBufferInRange(out, 16, 1000, 2000));
    EXPECT_EQ(1, fifo.Count());  // 5000 stays for a later range
    EXPECT_TRUE(fifo.HasData());
    EXPECT_EQ(16, fifo.ReadBufferInRange(out, 16, 4000, 6000));
    EXPECT_FALSE(fifo.HasData());
    EXPECT_EQ(-1, fifo.ReadBufferInRange(out, 16, 0, 10000));
}

TEST(FifoBuffer, PlainReadsSkipWhatDoesNotFitAndHeadersStayInFront) {
    FifoBufferManager fifo;
    fifo.Init(10, 10, 4096);
    fifo.SetHeaderSize(12);
    fifo.WriteBuffer(Bytes(100, 1).data(), 100, 0, 0, 0);
    fifo.WriteBuffer(Bytes(20, 2).data(), 20, 0, 0, 0);
    fifo.WriteBuffer(Bytes(30, 3).data(), 30, 0, 0, 0);
    uint8_t out[64] = {};
    EXPECT_EQ(20, fifo.ReadBuffer(out, 64));  // the 100-byte record is dropped
    EXPECT_EQ(2, out[0]);
    EXPECT_EQ(-1, fifo.ReadBuffer(out, 30));   // needs room beyond the record
    EXPECT_EQ(-1, fifo.ReadBuffer(out, 64));
    std::string log = CaptureLog([&] {
        fifo.ChangeBufferCount(3, 2);
        fifo.ChangeBufferCount(0, 1);
    });
    EXPECT_TRUE(Has(log, "buffer count is 3:2"));
    EXPECT_FALSE(Has(log, "buffer count is 0:1"));
    for (int i = 0; i < 4; ++i) fifo.WriteBuffer(Bytes(8, 4).data(), 8, 0, 0, 0);
    EXPECT_EQ(2, fifo.Count());
    log = CaptureLog([&] { fifo.ResetBuffer(); });
    EXPECT_TRUE(Has(log, "buffer reset"));
    EXPECT_FALSE(fifo.HasData());
}

}  // namespace

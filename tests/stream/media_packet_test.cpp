// Media packets: size-class selection, the 72-byte record at its fixed
// offsets, zeroed records on recycled cells, and the frame creators.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "src/base/src/Log.h"
#include "src/stream/MediaPacket.h"

namespace {

template <class T>
T FieldAt(const Base::CPacket& p, size_t offset) {
    T v;
    std::memcpy(&v, static_cast<const uint8_t*>(p.Info()) + offset, sizeof v);
    return v;
}

// Every byte of the record outside the listed offsets is zero.
void ExpectZeroExcept(const Base::CPacket& p, std::vector<std::pair<size_t, size_t>> fields) {
    const uint8_t* info = static_cast<const uint8_t*>(p.Info());
    for (size_t i = 0; i < 72; ++i) {
        bool inField = false;
        for (auto& f : fields) inField |= (i >= f.first && i < f.first + f.second);
        if (!inField) {
            EXPECT_EQ(info[i], 0) << "record byte " << i;
        }
    }
}

TEST(MediaPool, SizeClassSelection) {
    struct Case {
        int request, allocated;
    } cases[] = {
        {1, 512},         {512, 512},       {513, 4096},       {4096, 4096},    {4097, 8192},
        {16384, 16384},   {16385, 32768},   {32769, 81920},    {81921, 122880}, {122881, 245760},
        {245760, 245760}, {245761, 524288}, {524288, 524288}, {524289, 1048576},
        {1048576, 1048576},
    };
    for (const Case& c : cases) {
        int allocated = -1;
        void* mem = PoolAlloc(c.request, &allocated, 0);
        ASSERT_NE(mem, nullptr);
        EXPECT_EQ(allocated, c.allocated) << c.request;
        int kept = Stream::MediaPoolFreeCells(c.allocated);
        PoolFree(mem, allocated);
        EXPECT_EQ(Stream::MediaPoolFreeCells(c.allocated), kept + 1) << c.request;
    }
}

TEST(MediaPool, LargeFramesUseTheHeapAtExactSize) {
    Stream::MediaPoolStats before = Stream::GetMediaPoolStats();
    // Console output is unfiltered: the trace line shows whatever the level.
    Base::LogSetFileOutput(false);
    testing::internal::CaptureStdout();
    int allocated = -1;
    void* mem = PoolAlloc(1048577, &allocated, 0);
    std::fflush(stdout);
    std::string log = testing::internal::GetCapturedStdout();
    Base::LogSetFileOutput(true);
    ASSERT_NE(mem, nullptr);
    EXPECT_EQ(allocated, 1048577);
    EXPECT_NE(log.find("create large frame, bytes(1048577)"), std::string::npos) << log;
    Stream::MediaPoolStats during = Stream::GetMediaPoolStats();
    EXPECT_EQ(during.largeFrames, before.largeFrames + 1);
    EXPECT_EQ(during.largeLive, before.largeLive + 1);
    EXPECT_EQ(during.poolBytes, before.poolBytes);  // no cell pool involved
    std::memset(mem, 0, 1048577);                   // ASan: really that many bytes
    PoolFree(mem, allocated);
    EXPECT_EQ(Stream::GetMediaPoolStats().largeLive, before.largeLive);
}

TEST(MediaPacket, CreateGivesZeroedRecordOnRecycledCell) {
    // The 512 class hands back the cell it got last: dirty the record, drop
    // the packet, and the next packet of the same class reuses that cell.
    Base::CPacket first = Stream::CreateMediaPacket(100);
    ASSERT_FALSE(first.Empty());
    EXPECT_EQ(first.InfoSize(), 72);
    EXPECT_EQ(first.Capacity(), 512 - 176);
    void* cell = first.Block();
    std::memset(first.Info(), 0xEE, 72);
    first.Reset();

    Base::CPacket second;
    Base::CPacket& same = Stream::CreateMediaPacket(second, 200);
    EXPECT_EQ(&same, &second);
    ASSERT_EQ(second.Block(), cell) << "the test needs the recycled cell";
    ExpectZeroExcept(second, {});
    EXPECT_EQ(second.Size(), 0);

    EXPECT_TRUE(Stream::CreateMediaPacket(-1).Empty());
}

TEST(MediaPacket, VideoFrameRecord) {
    const std::string payload = "\x00\x00\x00\x01\x65 frame bytes";
    Base::CPacket p = Stream::CreateVideoFrame(payload.data(), static_cast<int>(payload.size()), 7,
                                               Stream::kStreamSecond, 0x1122334455667788ull, true,
                                               true, 0xA1B2C3D4u, 'I');
    ASSERT_FALSE(p.Empty());
    EXPECT_EQ(FieldAt<int16_t>(p, 0), Stream::kStreamSecond);
    EXPECT_EQ(FieldAt<int16_t>(p, 2), 7);
    EXPECT_EQ(FieldAt<uint32_t>(p, 4), payload.size());
    EXPECT_EQ(FieldAt<uint64_t>(p, 8), 0u);  // not stamped yet
    EXPECT_EQ(FieldAt<uint64_t>(p, 16), 0x1122334455667788ull);
    EXPECT_EQ(FieldAt<uint32_t>(p, 24), 0xA1B2C3D4u);
    EXPECT_EQ(FieldAt<uint8_t>(p, 28), 2);     // video
    EXPECT_EQ(FieldAt<uint8_t>(p, 29), 7);     // key frame + 6
    EXPECT_EQ(FieldAt<uint8_t>(p, 31), 1);     // marker
    EXPECT_EQ(FieldAt<uint8_t>(p, 36), 1);     // H.264
    EXPECT_EQ(FieldAt<uint8_t>(p, 37), 'I');
    ExpectZeroExcept(p, {{0, 8}, {16, 14}, {31, 1}, {36, 2}});
    EXPECT_EQ(p.Size(), static_cast<int>(payload.size()));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(p.Data()), payload.size()), payload);

    Stream::StreamInfo* info = Stream::GetStreamInfo(p);
    EXPECT_EQ(info->seq, 0xA1B2C3D4u);
    EXPECT_EQ(info->format, Stream::kMediaVideo);

    // Without marker, and without a source.
    Base::CPacket q = Stream::CreateVideoFrame(payload.data(), 5, 1, Stream::kStreamMain, 9, false,
                                               3u, 'P');
    EXPECT_EQ(FieldAt<uint8_t>(q, 29), 6);
    EXPECT_EQ(FieldAt<uint8_t>(q, 31), 0);
    EXPECT_EQ(FieldAt<uint8_t>(q, 37), 'P');
    Base::CPacket r = Stream::CreateVideoFrame(5000, 0, Stream::kStreamThird, 1, false, true, 2u, 'B');
    ASSERT_FALSE(r.Empty());
    EXPECT_EQ(r.Size(), 5000);
    EXPECT_EQ(r.Capacity(), 8192 - 176);
    EXPECT_EQ(FieldAt<uint8_t>(r, 31), 1);
    EXPECT_EQ(FieldAt<uint8_t>(r, 37), 'B');

    EXPECT_TRUE(Stream::CreateVideoFrame(-4, 0, Stream::kStreamMain, 0, false, false, 0u, 'P').Empty());
    EXPECT_TRUE(Stream::CreateVideoFrame(nullptr, 10, 0, Stream::kStreamMain, 0, false, 0u, 'P').Empty());
}

TEST(MediaPacket, AudioAndJpegRecords) {
    uint8_t pcm[320];
    for (int i = 0; i < 320; ++i) pcm[i] = static_cast<uint8_t>(i);
    Base::CPacket a = Stream::CreateAudioFrame(pcm, 320, 4, Stream::kStreamThird, Stream::kCodecG711A,
                                               123456, 42);
    ASSERT_FALSE(a.Empty());
    EXPECT_EQ(FieldAt<int16_t>(a, 0), 3);
    EXPECT_EQ(FieldAt<int16_t>(a, 2), 4);
    EXPECT_EQ(FieldAt<uint32_t>(a, 4), 320u);
    EXPECT_EQ(FieldAt<uint64_t>(a, 16), 123456u);
    EXPECT_EQ(FieldAt<uint32_t>(a, 24), 42u);
    EXPECT_EQ(FieldAt<uint8_t>(a, 28), 1);
    EXPECT_EQ(FieldAt<uint8_t>(a, 29), 6);
    EXPECT_EQ(FieldAt<uint8_t>(a, 36), 6);
    ExpectZeroExcept(a, {{0, 8}, {16, 14}, {36, 1}});
    EXPECT_EQ(a.Size(), 320);
    EXPECT_EQ(std::memcmp(a.Data(), pcm, 320), 0);

    Base::CPacket j = Stream::CreateJpegFrame(pcm, 100, 2, Stream::kStreamPicture);
    ASSERT_FALSE(j.Empty());
    EXPECT_EQ(FieldAt<int16_t>(j, 0), 1);
    EXPECT_EQ(FieldAt<int16_t>(j, 2), 2);
    EXPECT_EQ(FieldAt<uint32_t>(j, 4), 100u);
    EXPECT_EQ(FieldAt<uint8_t>(j, 28), 2);
    EXPECT_EQ(FieldAt<uint8_t>(j, 29), 6);
    EXPECT_EQ(FieldAt<uint8_t>(j, 36), 2);
    EXPECT_EQ(FieldAt<uint8_t>(j, 37), 'I');
    ExpectZeroExcept(j, {{0, 8}, {28, 2}, {36, 2}});
    EXPECT_EQ(j.Size(), 100);

    // Filling an existing packet wipes what was there.
    std::memset(j.Info(), 0x5A, 72);
    EXPECT_TRUE(Stream::FillJpegFrameInfo(j, 99, 0, Stream::kStreamMain));
    EXPECT_EQ(FieldAt<uint32_t>(j, 4), 99u);
    ExpectZeroExcept(j, {{4, 4}, {28, 2}, {36, 2}});

    Base::CPacket empty;
    EXPECT_FALSE(Stream::FillJpegFrameInfo(empty, 1, 0, Stream::kStreamMain));
}

}  // namespace

// The A-law codec object: packet, byte-array and buffer forms, and the
// counts it refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "src/common/src/g711.h"
#include "src/stream/G711aCodec.h"
#include "src/stream/MediaPacket.h"

namespace {

std::vector<int16_t> Ramp(int n) {
    std::vector<int16_t> pcm(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) pcm[static_cast<size_t>(i)] = static_cast<int16_t>(i * 397 - 32000);
    return pcm;
}

std::vector<uint8_t> Reference(const std::vector<int16_t>& pcm) {
    std::vector<int16_t> codes(pcm.size());
    g711_alaw_encode(static_cast<int>(pcm.size()), pcm.data(), codes.data());
    return std::vector<uint8_t>(codes.begin(), codes.end());
}

TEST(G711aCodec, EncodeForms) {
    Stream::CG711aCodec codec;
    EXPECT_TRUE(codec.Open());
    std::vector<int16_t> pcm = Ramp(160);
    std::vector<uint8_t> want = Reference(pcm);

    Base::CPacket p = Stream::CreateMediaPacket(160);
    ASSERT_EQ(codec.Encode(pcm.data(), 320, p), 160);
    EXPECT_EQ(p.Size(), 160);
    EXPECT_EQ(std::vector<uint8_t>(p.Data(), p.Data() + 160), want);

    uint8_t bytes[161];
    bytes[160] = 0x77;
    EXPECT_EQ(codec.Encode(pcm.data(), 321, bytes), 160);  // odd last byte ignored
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 160), want);
    EXPECT_EQ(bytes[160], 0x77);

    Base::CBuffer buf;
    EXPECT_EQ(codec.Encode(pcm.data(), 320, buf), 160);
    EXPECT_EQ(std::vector<uint8_t>(buf.Data(), buf.Data() + buf.Size()), want);

    // PCM at an odd address is read correctly.
    std::vector<uint8_t> shifted(321);
    std::memcpy(shifted.data() + 1, pcm.data(), 320);
    EXPECT_EQ(codec.Encode(shifted.data() + 1, 320, bytes), 160);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 160), want);
    EXPECT_TRUE(codec.Close());
}

// Every 16-bit sample, in both byte orders of the machine's memory the
// codec reads: the codes of the reference routine.
TEST(G711aCodec, EncodeEqualsTheReferenceForEverySample) {
    Stream::CG711aCodec codec;
    std::vector<int16_t> all(65536);
    for (int i = 0; i < 65536; ++i) all[static_cast<size_t>(i)] = static_cast<int16_t>(static_cast<uint16_t>(i));
    std::vector<uint8_t> le(2 * all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        le[2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(all[i]) & 0xff);
        le[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(all[i]) >> 8);
    }
    std::vector<uint8_t> got(all.size());
    ASSERT_EQ(codec.Encode(le.data(), static_cast<int>(le.size()), got.data()), 65536);
    EXPECT_EQ(got, Reference(all));
}

TEST(G711aCodec, RefusedEncodes) {
    Stream::CG711aCodec codec;
    std::vector<int16_t> pcm = Ramp(160);

    // A packet whose capacity is below half the byte count.
    Base::CPacket small = Stream::CreateMediaPacket(16);
    ASSERT_LT(small.Capacity(), 1000);
    std::vector<int16_t> big = Ramp(1000);
    EXPECT_EQ(codec.Encode(big.data(), 2000, small), 0);
    EXPECT_EQ(small.Size(), 0);
    Base::CPacket empty;
    EXPECT_EQ(codec.Encode(pcm.data(), 320, empty), 0);

    // Fewer than two bytes, and negative counts, write nothing.
    uint8_t bytes[4] = {1, 2, 3, 4};
    Base::CBuffer buf;
    buf.Append("abc", 3);
    for (int count : {1, 0, -1, -2, -100000}) {
        EXPECT_EQ(codec.Encode(pcm.data(), count, bytes), 0) << count;
        EXPECT_EQ(codec.Encode(pcm.data(), count, buf), 0) << count;
        EXPECT_EQ(codec.Encode(pcm.data(), count, small), 0) << count;
        EXPECT_EQ(codec.Decode(bytes, count < 1 ? count : 0, buf), 0) << count;
    }
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(buf.Size(), 3);
    EXPECT_EQ(codec.Encode(nullptr, 320, bytes), 0);
}

TEST(G711aCodec, DecodeForms) {
    Stream::CG711aCodec codec;
    std::vector<uint8_t> alaw(160);
    for (int i = 0; i < 160; ++i) alaw[static_cast<size_t>(i)] = static_cast<uint8_t>(i * 7 + 3);
    std::vector<int16_t> codes(alaw.begin(), alaw.end());
    std::vector<int16_t> want(160);
    g711_alaw_decode(160, codes.data(), want.data());

    Base::CBuffer buf;
    ASSERT_EQ(codec.Decode(alaw.data(), 160, buf), 320);
    ASSERT_EQ(buf.Size(), 320);
    EXPECT_EQ(std::memcmp(buf.Data(), want.data(), 320), 0);

    Base::CPacket p = Stream::CreateMediaPacket(320);
    ASSERT_EQ(codec.Decode(alaw.data(), 160, p), 320);
    EXPECT_EQ(p.Size(), 320);
    EXPECT_EQ(std::memcmp(p.Data(), want.data(), 320), 0);

    Base::CPacket small = Stream::CreateMediaPacket(16);
    std::vector<uint8_t> many(small.Capacity());
    EXPECT_EQ(codec.Decode(many.data(), static_cast<int>(many.size()), small), 0);

    // One code is a whole sample.
    EXPECT_EQ(codec.Decode(alaw.data(), 1, buf), 2);
    EXPECT_EQ(buf.Size(), 2);
}

}  // namespace

// Parameter-set extraction from Annex B streams, the NAL scanner's bounds,
// and the AAC configuration.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "src/stream/CodecSpecific.h"
#include "tests/support/exact_copy.h"

namespace {

using Bytes = std::vector<uint8_t>;
using TestSupport::OnExactCopy;

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

const Bytes kCode4 = {0, 0, 0, 1};
const Bytes kCode3 = {0, 0, 1};
const Bytes kSps = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80};
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x33};
const Bytes kSlice = {0x41, 0x9A, 0x02};

Bytes Out(const Base::CBuffer& b) { return Bytes(b.Data(), b.Data() + b.Size()); }

TEST(CodecSpecific, H264ParameterSetsWithTheirStartCodes) {
    Bytes frame = Cat({kCode4, kSps, kCode4, kPps, kCode3, kIdr});
    Base::CBuffer out;
    EXPECT_EQ(Stream::MakeVideoSpecific(frame.data(), static_cast<int>(frame.size()), out), 1);
    EXPECT_EQ(Out(out), Cat({kCode4, kSps, kCode4, kPps}));
    EXPECT_EQ(Stream::IsH264KeyFrame(frame.data(), static_cast<int>(frame.size())), 1);

    // No start code at the front: nothing.
    Bytes bare = Cat({kSps, kCode4, kPps});
    out.Append("junk", 4);
    EXPECT_EQ(Stream::MakeVideoSpecific(bare.data(), static_cast<int>(bare.size()), out), 1);
    EXPECT_TRUE(out.Empty());

    Bytes pframe = Cat({kCode4, kSlice});
    EXPECT_EQ(Stream::MakeVideoSpecific(pframe.data(), static_cast<int>(pframe.size()), out), 1);
    EXPECT_TRUE(out.Empty());
    EXPECT_EQ(Stream::IsH264KeyFrame(pframe.data(), static_cast<int>(pframe.size())), 0);
}

TEST(CodecSpecific, TrailingZerosBelongToTheNextStartCode) {
    // An SPS ending in zero bytes before the next start code: the zeros are
    // not part of the unit, and the PPS keeps its whole start code.
    Bytes frame = Cat({kCode3, kSps, {0, 0}, kCode4, kPps, {0, 0, 0}});
    const uint8_t* cursor = frame.data();
    int left = static_cast<int>(frame.size());
    const uint8_t* unit = nullptr;
    int size = 0;
    ASSERT_EQ(Stream::NextNalUnit(&cursor, &left, &unit, &size), Stream::kNalOk);
    EXPECT_EQ(Bytes(unit, unit + size), kSps);
    EXPECT_EQ(cursor, unit + size);
    ASSERT_EQ(Stream::NextNalUnit(&cursor, &left, &unit, &size), Stream::kNalOk);
    EXPECT_EQ(Bytes(unit, unit + size), kPps);  // trailing zeros at the end dropped too
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(Stream::NextNalUnit(&cursor, &left, &unit, &size), Stream::kNalNoData);

    Base::CBuffer out;
    Stream::MakeVideoSpecific(frame.data(), static_cast<int>(frame.size()), out);
    EXPECT_EQ(Out(out), Cat({kCode3, kSps, {0, 0}, kCode4, kPps}));
}

TEST(CodecSpecific, ScannerResults) {
    struct Case {
        const char* name;
        Bytes data;
        int result;
        Bytes unit;
    } cases[] = {
        {"empty", {}, Stream::kNalNoData, {}},
        {"only zeros", {0, 0, 0, 0}, Stream::kNalNoData, {}},
        {"no start code", Cat({kSps}), Stream::kNalNoStartCode, {}},
        {"one zero", {0, 1, 0x67}, Stream::kNalNoStartCode, {}},
        {"zeros then 2", {0, 0, 2, 0x67}, Stream::kNalNoStartCode, {}},
        {"start code closes the data", {0, 0, 0, 1}, Stream::kNalNoData, {}},
        {"only zeros after a start code", {0, 0, 1, 0, 0, 0}, Stream::kNalNoData, {}},
        {"back-to-back start codes", Cat({kCode3, kCode4, kPps}), Stream::kNalOk, kPps},
        {"three back-to-back", Cat({kCode4, kCode3, kCode3, kSps}), Stream::kNalOk, kSps},
        {"long zero run", Cat({{0, 0, 0, 0, 0}, kCode3, kIdr}), Stream::kNalOk, kIdr},
    };
    for (const Case& c : cases) {
        OnExactCopy(c.data, [&](const uint8_t* p, int n) {
            const uint8_t* cursor = p;
            int left = n;
            const uint8_t* unit = nullptr;
            int size = -1;
            int r = Stream::NextNalUnit(&cursor, &left, &unit, &size);
            EXPECT_EQ(r, c.result) << c.name;
            if (r == Stream::kNalOk) {
                EXPECT_EQ(Bytes(unit, unit + size), c.unit) << c.name;
            }
        });
    }
}

// The units of an Annex B stream found byte by byte: every "00 00 01"
// starts one, which ends at the next (less its trailing zero bytes); units
// of nothing but zeros are padding. Empty when the stream does not begin
// with zero bytes and a start code.
std::vector<Bytes> UnitsByteByByte(const Bytes& s) {
    const int n = static_cast<int>(s.size());
    std::vector<int> codes;
    for (int j = 0; j + 2 < n; ++j) {
        if (s[j] == 0 && s[j + 1] == 0 && s[j + 2] == 1) {
            codes.push_back(j);
            j += 2;
        }
    }
    std::vector<Bytes> units;
    if (codes.empty() || std::any_of(s.begin(), s.begin() + codes[0], [](uint8_t b) { return b != 0; })) {
        return units;
    }
    for (size_t i = 0; i < codes.size(); ++i) {
        const int start = codes[i] + 3;
        int end = i + 1 < codes.size() ? codes[i + 1] : n;
        while (end > start && s[end - 1] == 0) --end;
        if (end > start) units.emplace_back(s.begin() + start, s.begin() + end);
    }
    return units;
}

TEST(CodecSpecific, ScannerFindsEveryUnitOfLongStreams) {
    // Start codes at every offset of the scanner's blocks, in slices with
    // zero bytes now and then (single zeros, and pairs before a 3 as an
    // encoder's emulation prevention writes them) and in dense ones.
    std::mt19937 rng(11);
    for (int i = 0; i < 4000; ++i) {
        const bool dense = i % 4 == 0;
        Bytes s(kCode4);
        const int units = 1 + static_cast<int>(rng() % 4);
        for (int u = 0; u < units; ++u) {
            if (u > 0) s.insert(s.end(), {0, 0, 1});
            const int length = 1 + static_cast<int>(rng() % 120);
            for (int b = 0; b < length; ++b) {
                const unsigned r = rng() % (dense ? 6 : 40);
                if (r == 0 && !dense) {
                    s.insert(s.end(), {0, 0, 3});
                } else {
                    s.push_back(r < 2 ? 0 : r < 3 ? 1 : static_cast<uint8_t>(2 + rng() % 254));
                }
            }
            if (rng() % 3 == 0) s.push_back(0);  // a trailing zero
        }
        const std::vector<Bytes> expected = UnitsByteByByte(s);
        OnExactCopy(s, [&](const uint8_t* p, int n) {
            const uint8_t* cursor = p;
            int left = n;
            const uint8_t* unit = nullptr;
            int size = 0;
            std::vector<Bytes> found;
            while (Stream::NextNalUnit(&cursor, &left, &unit, &size) == Stream::kNalOk) {
                found.emplace_back(unit, unit + size);
                ASSERT_LE(found.size(), expected.size() + 1);
            }
            EXPECT_EQ(found, expected) << "stream " << i;
        });
    }
}

TEST(CodecSpecific, H265ParameterSetsInStreamOrder) {
    const Bytes vps = {0x40, 0x01, 0x0C, 0x01};
    const Bytes sps = {0x42, 0x01, 0x01, 0x60};
    const Bytes pps = {0x44, 0x01, 0xC1, 0x73};
    const Bytes sei = {0x4E, 0x01, 0x05};
    const Bytes idr = {0x26, 0x01, 0xAF, 0x00, 0x10};
    Bytes frame = Cat({kCode4, vps, kCode4, sps, kCode4, pps, kCode4, sei, kCode3, idr});
    Base::CBuffer out;
    EXPECT_EQ(Stream::MakeH265VideoSpecific(frame.data(), static_cast<int>(frame.size()), out), 1);
    EXPECT_EQ(Out(out), Cat({kCode4, vps, kCode4, sps, kCode4, pps}));
}

TEST(CodecSpecific, OrderedFormPutsSpsFirst) {
    const Bytes sps2 = {0x67, 0x64, 0x1F};
    Bytes frame = Cat({kCode3, kPps, kCode4, kSps, kCode4, sps2, kCode3, kIdr});
    Base::CBuffer out;
    EXPECT_EQ(Stream::MakeOrderedVideoSpecific(frame.data(), static_cast<int>(frame.size()), out), 1);
    EXPECT_EQ(Out(out), Cat({kCode4, kSps, kCode3, kPps}));
    Stream::MakeVideoSpecific(frame.data(), static_cast<int>(frame.size()), out);
    EXPECT_EQ(Out(out), Cat({kCode3, kPps, kCode4, kSps, kCode4, sps2}));
}

TEST(CodecSpecific, ScannerStaysInsideHostileData) {
    std::mt19937 rng(7);
    Bytes real = Cat({kCode4, kSps, {0}, kCode4, kPps, kCode3, kIdr, {0, 0}, kCode3, kSlice});
    std::vector<Bytes> inputs;
    // Every truncation of a real frame.
    for (size_t n = 0; n <= real.size(); ++n) inputs.emplace_back(real.begin(), real.begin() + n);
    // Random data rich in zeros and ones, so start codes show up often.
    for (int i = 0; i < 3000; ++i) {
        Bytes b(rng() % 64);
        for (auto& x : b) {
            unsigned r = rng() % 8;
            x = r < 4 ? 0 : r < 6 ? 1 : static_cast<uint8_t>(rng());
        }
        if (!b.empty() && rng() % 2) b[0] = 0;
        inputs.push_back(b);
    }
    Base::CBuffer out;
    for (const Bytes& in : inputs) {
        OnExactCopy(in, [&](const uint8_t* p, int n) {
            const uint8_t* cursor = p;
            int left = n;
            const uint8_t* unit = nullptr;
            int size = 0;
            int steps = 0;
            while (Stream::NextNalUnit(&cursor, &left, &unit, &size) == Stream::kNalOk) {
                ASSERT_GE(unit, p);
                ASSERT_GE(size, 1);
                ASSERT_LE(unit + size, p + n);
                ASSERT_LE(++steps, n) << "scanner does not advance";
            }
            Stream::MakeVideoSpecific(p, n, out);
            ASSERT_LE(out.Size(), n);
            Stream::MakeH265VideoSpecific(p, n, out);
            Stream::MakeOrderedVideoSpecific(p, n, out);
            Stream::IsH264KeyFrame(p, n);
        });
    }
    EXPECT_EQ(Stream::MakeVideoSpecific(nullptr, 10, out), 1);
    EXPECT_TRUE(out.Empty());
    EXPECT_EQ(Stream::IsH264KeyFrame(real.data(), -5), 0);
}

TEST(CodecSpecific, AudioSpecificConfigIsAacLc) {
    struct Case {
        int rate, channels;
        Bytes want;
    } cases[] = {
        {16000, 1, {0x14, 0x08}},
        {44100, 2, {0x12, 0x10}},
        {8000, 1, {0x15, 0x88}},
        {48000, 2, {0x11, 0x90}},
        {7350, 1, {0x16, 0x08}},
        // Escape: index 15, then the rate in 24 bits, then the channels.
        {50000, 1, {0x17, 0x80, 0x61, 0xA8, 0x08}},
    };
    for (const Case& c : cases) {
        Base::CBuffer out;
        EXPECT_TRUE(Stream::MakeAudioSpecific(c.rate, c.channels, out)) << c.rate;
        EXPECT_EQ(Out(out), c.want) << c.rate << "/" << c.channels;
    }
    Base::CBuffer out;
    EXPECT_FALSE(Stream::MakeAudioSpecific(0, 1, out));
    EXPECT_FALSE(Stream::MakeAudioSpecific(16000, 0, out));
    EXPECT_FALSE(Stream::MakeAudioSpecific(16000, 16, out));
    EXPECT_TRUE(out.Empty());
}

}  // namespace

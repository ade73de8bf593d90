// The card's record format: names, blocks, version detection, list records,
// time validity and payload scrambling.
#include "private/mainprocess/sdcard/sdcard_format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/sdcard/sdcard_scramble.h"
#include "src/cg/board/clock.h"

namespace {

// 2024-03-01 23:30:00 UTC.
constexpr int64_t kLateEvening = 1709335800000LL;

void UseZone(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
}

void UseProductDefines(std::vector<int> ids) {
    info_set_device_product_define(ids.data(), static_cast<int>(ids.size()));
}

TEST(SDCardNames, FoldersFollowProductDefinitionTwoAndMp4IsAlwaysLocal) {
    CDeviceInfo deviceInfo;
    UseZone("Asia/Shanghai");
    struct Row {
        std::vector<int> defines;
        const char* hour;
    } rows[] = {
        {{2}, "/r/2024-03-01/23"},
        {{5}, "/r/2024-03-02/07"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.hour);
        UseProductDefines(row.defines);
        EXPECT_EQ(row.hour, SDCardHourFolder("/r", kLateEvening));
        EXPECT_EQ(std::string(row.hour).substr(0, 13), SDCardDayFolder("/r", kLateEvening));
        EXPECT_EQ("/m/2024-03-02/07", SDCardMp4HourFolder("/m", kLateEvening));
        EXPECT_EQ("/m/2024-03-02/07/30.mp4.tmp",
                  SDCardMp4TempName(SDCardMp4HourFolder("/m", kLateEvening), kLateEvening));
    }
    EXPECT_EQ("/f/1709335800000", SDCardRawFileName("/f", kLateEvening));
    EXPECT_EQ("/f/1709335800000.tmp", SDCardRawTempName("/f", kLateEvening));
    EXPECT_EQ("/f/1709335800000.txt", SDCardIndexName("/f", kLateEvening));
    EXPECT_EQ("/f/1709335800000.jpg", SDCardThumbName("/f", kLateEvening));
    UseZone("UTC");
}

TEST(SDCardNames, DayAndHourNamesOfABrokenDownTime) {
    struct Row {
        int year, month, day, hour;
        const char* dayName;
        const char* hourName;
    } rows[] = {
        {1970, 1, 1, 0, "/1970-01-01", "/1970-01-01/00"},
        {2024, 2, 29, 23, "/2024-02-29", "/2024-02-29/23"},
        {2026, 12, 31, 9, "/2026-12-31", "/2026-12-31/09"},
        {10000, 1, 2, 3, "/10000-01-02", "/10000-01-02/03"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.hourName);
        struct tm t {};
        t.tm_year = row.year - 1900;
        t.tm_mon = row.month - 1;
        t.tm_mday = row.day;
        t.tm_hour = row.hour;
        t.tm_min = 59;
        EXPECT_EQ(row.dayName, SDCardDayName(t));
        EXPECT_EQ(row.hourName, SDCardHourName(t));
    }
    // The raw folders take a time of 0 as now.
    Board::Clock::ManualScope clock(1000000000LL, kLateEvening * 1000);
    EXPECT_EQ("/r/2024-03-01/23", SDCardHourFolderIn("/r", 0, true));
    EXPECT_EQ("/r/2024-03-01", SDCardDayFolderIn("/r", 0, true));
}

std::vector<uint8_t> KeyFrameBlock(uint32_t payload) {
    SDCardFrameHeader h{kSDCardMediaVideo, kSDCardKindKey, 1, 0, payload, 40, 7, kLateEvening};
    std::vector<uint8_t> block(kSDCardBlockPrefixSize + payload, 0x5A);
    SDCardEncodeBlockPrefix(h, block.data());
    return block;
}

TEST(SDCardBlocks, KeyFrameBlockIndexLineAndHeaderRoundTrip) {
    CDeviceInfo deviceInfo;
    const std::vector<uint8_t> block = KeyFrameBlock(100);
    EXPECT_EQ(128u, block.size());
    EXPECT_GT(SDCardReadBigEndian32(block.data()), 511u);
    EXPECT_EQ(2, SDCardDetectVersion(block.data(), block.size()));
    // Little-endian fields at fixed offsets.
    EXPECT_EQ(124, block[0]);
    EXPECT_EQ(2, block[4]);
    EXPECT_EQ(1, block[5]);
    EXPECT_EQ(100, block[8]);
    const SDCardFrameHeader back = SDCardDecodeHeader(block.data() + 4);
    EXPECT_EQ(100u, back.length);
    EXPECT_EQ(40u, back.pts);
    EXPECT_EQ(7u, back.sequence);
    EXPECT_EQ(kLateEvening, back.utcMs);
    EXPECT_TRUE(SDCardBlockConsistent(124, back));
    EXPECT_FALSE(SDCardBlockConsistent(125, back));

    EXPECT_EQ("1709335800000 0 40\n", SDCardIndexLine({kLateEvening, 0, 40}));
    SDCardIndexEntry e{};
    EXPECT_TRUE(SDCardParseIndexLine("1709335800000 0 40\n", &e));
    EXPECT_EQ(kLateEvening, e.utcMs);
    for (const char* bad : {"", "12 3", "a b c", "1 2 3 4", "1 2 x"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(SDCardParseIndexLine(bad, &e));
    }
}

TEST(SDCardBlocks, StaticTagPointsBackAtItsKeyFrame) {
    CDeviceInfo deviceInfo;
    SDCardFrameHeader key{kSDCardMediaVideo, kSDCardKindKey, 8, 1, 5000, 1000, 30, kLateEvening};
    uint8_t block[kSDCardStaticTagBlockSize];
    SDCardEncodeStaticTagBlock(key, 4, SDCardStaticTag{2, 90, 128}, block);
    EXPECT_EQ(40u, sizeof block);
    EXPECT_EQ(36, block[0]);
    const SDCardFrameHeader h = SDCardDecodeHeader(block + 4);
    EXPECT_EQ(kSDCardKindStaticTag, h.kind);
    EXPECT_EQ(0, h.scrambled);
    EXPECT_EQ(12u, h.length);
    EXPECT_EQ(4u, h.sequence);
    EXPECT_EQ(8, h.codec);
    EXPECT_TRUE(SDCardBlockConsistent(36, h));
    SDCardStaticTag tag{};
    ASSERT_TRUE(SDCardDecodeStaticTag(block + 28, 12, &tag));
    EXPECT_EQ(2u, tag.writeType);
    EXPECT_EQ(90u, tag.span);
    EXPECT_EQ(128u, tag.keyInfo);
    EXPECT_FALSE(SDCardDecodeStaticTag(block + 28, 11, &tag));
}

TEST(SDCardBlocks, VersionOneBlocksAndCodecWords) {
    CDeviceInfo deviceInfo;
    // A codec information block naming H.264 and A-law, then a video frame.
    const uint8_t info[] = {0, 0, 0, 24, 4, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0,
                            0, 0, 0, 0, 0x20, 0x34, 0x36, 0x32, 0x61, 0x31, 0x31, 0x37};
    EXPECT_EQ(1, SDCardDetectVersion(info, sizeof info));
    EXPECT_EQ(24u, SDCardReadBigEndian32(info));
    const SDCardV1Header h = SDCardDecodeV1Header(info + 4);
    EXPECT_EQ(kSDCardV1CodecInfo, h.type);
    EXPECT_EQ(8u, h.length);
    EXPECT_EQ(0u, SDCardV1TrailerSize(h.type));
    EXPECT_EQ(8u, SDCardV1TrailerSize(kSDCardV1Video));
    uint8_t video = 0, audio = 0;
    ASSERT_TRUE(SDCardDecodeV1Codecs(info + 20, 8, &video, &audio));
    EXPECT_EQ(1, video);
    EXPECT_EQ(6, audio);
    EXPECT_FALSE(SDCardDecodeV1Codecs(info + 20, 7, &video, &audio));

    struct Row {
        uint8_t id;
        const char* word;
    } rows[] = {{1, "264 "}, {4, "aac "}, {5, "726 "}, {6, "711a"}, {7, "711u"}, {8, "hevc"}, {2, nullptr}, {3, nullptr}};
    for (const Row& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.id));
        const uint32_t word = SDCardCodecTagWord(row.id);
        if (!row.word) {
            EXPECT_EQ(0u, word);
            continue;
        }
        const uint8_t spelled[4] = {static_cast<uint8_t>(row.word[0]), static_cast<uint8_t>(row.word[1]),
                                    static_cast<uint8_t>(row.word[2]), static_cast<uint8_t>(row.word[3])};
        EXPECT_EQ(SDCardReadBigEndian32(spelled), word);
        EXPECT_EQ(row.id, SDCardCodecFromTagWord(word));
    }
    EXPECT_EQ(0, SDCardCodecFromTagWord(0x41424344));
}

TEST(SDCardBlocks, DetectionTellsTheVersionFromTheFirstBlock) {
    CDeviceInfo deviceInfo;
    // 65,512 payload bytes: a length word whose big-endian reading is 0.
    const std::vector<uint8_t> big = KeyFrameBlock(65512);
    ASSERT_LT(SDCardReadBigEndian32(big.data()), 512u);
    EXPECT_EQ(2, SDCardDetectVersion(big.data(), big.size()));
    // A header that does not agree with its length word keeps the old test.
    std::vector<uint8_t> torn = big;
    torn[8] ^= 1;
    EXPECT_EQ(1, SDCardDetectVersion(torn.data(), torn.size()));
    EXPECT_EQ(0, SDCardDetectVersion(big.data(), 3));
    EXPECT_EQ(1, SDCardDetectVersion(big.data(), 4));
}

TEST(SDCardRecords, TimesSectionsAndListRecords) {
    CDeviceInfo deviceInfo;
    struct Row {
        int64_t utc;
        bool valid;
    } rows[] = {{1602402475000LL, false}, {1602402475001LL, true}, {4756002474999LL, true},
                {4756002475000LL, false}, {0, false}, {-1, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.utc);
        EXPECT_EQ(row.valid, IsValidUtcMs(row.utc));
        EXPECT_EQ(row.valid, IsValidUtcUs(row.utc * 1000));
    }
    struct Section {
        SDCardListRecord record;
        bool shown;
    } sections[] = {
        {{kLateEvening, kLateEvening + 1980000, 1, 0, kLateEvening}, true},
        {{kLateEvening, kLateEvening + 1980001, 1, 0, kLateEvening}, false},
        {{kLateEvening, kLateEvening + 1000, 0, 0, kLateEvening}, false},
        {{kLateEvening, kLateEvening, 1, 0, kLateEvening}, false},
        {{1602402475000LL, 1602402476000LL, 1, 0, 0}, false},
    };
    for (const Section& s : sections) {
        SCOPED_TRACE(s.record.end - s.record.start);
        EXPECT_EQ(s.shown, SDCardSectionShown(s.record));
        uint8_t bytes[kSDCardListRecordSize];
        SDCardEncodeListRecord(s.record, bytes);
        const SDCardListRecord back = SDCardDecodeListRecord(bytes);
        EXPECT_EQ(s.record.start, back.start);
        EXPECT_EQ(s.record.end, back.end);
        EXPECT_EQ(s.record.valid, back.valid);
        EXPECT_EQ(s.record.id, back.id);
    }
    uint8_t gap[kSDCardGapRecordSize];
    SDCardEncodeGapRecord({kLateEvening, kLateEvening + 5, kSDCardGapOffline, 0}, gap);
    EXPECT_EQ(2, gap[16]);
    EXPECT_EQ(kLateEvening + 5, SDCardDecodeGapRecord(gap).end);
    uint8_t t[kSDCardTimeFileSize];
    SDCardEncodeTime(kLateEvening, t);
    EXPECT_EQ(kLateEvening, SDCardDecodeTime(t));
    EXPECT_EQ(kLateEvening & 0xFF, t[0]);  // little-endian
    EXPECT_EQ((kLateEvening >> 56) & 0xFF, t[7]);
}

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((i * 37 + 11) % 255 + 1);  // never 0, so every XOR shows
    return v;
}

std::vector<uint8_t> ScrambledOnce(std::vector<uint8_t> v, const char* key) {
    size_t index = 0;
    SDCardScramble(v.data(), v.size(), key, &index);
    return v;
}

TEST(SDCardScrambling, BlocksPiecesAndThreads) {
    CDeviceInfo deviceInfo;
    const char* key = "aabbcc0deeff";
    struct Row {
        size_t length;
        int changed;
    } rows[] = {{0, 0}, {63, 0}, {64, 1}, {127, 1}, {128, 2}, {8192 * 3 + 100, 3 * 128 + 1}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        const std::vector<uint8_t> plain = Pattern(row.length);
        const std::vector<uint8_t> once = ScrambledOnce(plain, key);
        int changed = 0;
        for (size_t i = 0; i < plain.size(); ++i) {
            if (plain[i] == once[i]) continue;
            ++changed;
            EXPECT_NE(0u, i % 64) << i;
        }
        EXPECT_EQ(row.changed, changed);
        EXPECT_EQ(plain, ScrambledOnce(once, key));
    }
    // '0' & 0x3F is 48; 'a' & 0x3F is 33: the first block's byte 33.
    std::vector<uint8_t> one = Pattern(64);
    const std::vector<uint8_t> plain = one;
    one = ScrambledOnce(one, "a");
    EXPECT_EQ(plain[33] ^ plain[32], one[33]);
    // A key character whose low bits are 0 takes position 1.
    one = ScrambledOnce(plain, "@");
    EXPECT_EQ(plain[1] ^ plain[0], one[1]);

    // Pieces of 8,192 bytes with the index running on equal one pass.
    const std::vector<uint8_t> whole = Pattern(8192 * 2 + 640);
    std::vector<uint8_t> pieces = whole;
    size_t index = 0;
    for (size_t at = 0; at < pieces.size(); at += kSDCardScramblePiece)
        SDCardScramble(pieces.data() + at, std::min(kSDCardScramblePiece, pieces.size() - at), key, &index);
    EXPECT_EQ(ScrambledOnce(whole, key), pieces);

    // Concurrent payloads each keep their own index.
    info_set_device_id("aabbcc0deeff");
    std::vector<std::vector<uint8_t>> outs(4, whole);
    std::vector<std::thread> threads;
    for (auto& out : outs)
        threads.emplace_back([&out] {
            for (int i = 0; i < 50; ++i) SDCardScramblePayload(out.data(), out.size());
            SDCardScramblePayload(out.data(), out.size());
        });
    for (auto& t : threads) t.join();
    for (const auto& out : outs) EXPECT_EQ(ScrambledOnce(whole, info_get_device_mac()), out);
}

}  // namespace

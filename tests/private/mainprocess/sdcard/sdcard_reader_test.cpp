// Reading recordings back: which file a time finds, frames across files and
// hours with restored payloads, static tags, old files, and card contents
// that would overrun the frame buffer.
#include "private/mainprocess/sdcard/sdcard_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/sdcard/sdcard_format.h"
#include "private/mainprocess/sdcard/sdcard_manager.h"
#include "private/mainprocess/sdcard/sdcard_remove.h"
#include "private/mainprocess/sdcard/sdcard_writer.h"
#include "src/cg/board/clock.h"
#include "tests/private/mainprocess/sdcard/sdcard_test_card.h"
#include "tests/support/test_board.h"

namespace {

using TestSupport::WriteBoardFile;

constexpr int64_t kT0 = 1709337540000LL;  // 2024-03-01 23:59:00 UTC
constexpr int64_t kDay = 86400000LL;

using SDCardTest::g_staticAnswer;
using SDCardTest::g_staticResult;
using SDCardTest::Payload;
using SDCardTest::StaticCheck;

class SDCardReaderTest : public ::testing::Test {
protected:
    // The device record the module reads (dropped after everything else).
    CDeviceInfo m_info;
    // The recorder the functions work on.
    CSDCardRecorder m_recorder;

    void SetUp() override {
        SDCardTest::FreshCardInUtc();
        manager_.SetSDCardRecordPath("/mnt/sdcard/dev1");
        Defines({0});
        info_set_device_id("aabbcc0deeff");
        info_set_max_frame_len(70000);
        g_staticResult = -1;
    }
    void Defines(std::vector<int> ids) { info_set_device_product_define(ids.data(), static_cast<int>(ids.size())); }

    // Key frames every 2 s with a P and an audio frame 500 ms later.
    void Record(int64_t start, int seconds, SDCardStaticCheck check = nullptr) {
        SDCardWriter w(manager_, check);
        ASSERT_EQ(1, w.StartWrite());
        for (int64_t t = start; t < start + seconds * 1000LL; t += 2000) {
            Feed(w, 2, 1, t, 3000);
            Feed(w, 2, 0, t + 500, 400);
            Feed(w, 1, 0, t + 500, 160);
        }
        w.StopWrite();
    }
    void Feed(SDCardWriter& w, uint8_t media, uint8_t kind, int64_t t, uint32_t length) {
        SDCardFrameHeader h{media, kind, static_cast<uint8_t>(media == 2 ? 1 : 6), 0, length,
                            static_cast<uint32_t>(t % 100000000), seq_, t};
        const std::vector<uint8_t> p = Payload(length, seq_++);
        ASSERT_EQ(1, w.WriteData(h, p.data(), 0));
    }

    Board::Clock::ManualScope clock_{1000000000LL, (kT0 - 1800000) * 1000};
    SDCardManager& manager_ = m_recorder.Manager();
    uint32_t seq_ = 0;
};

TEST_F(SDCardReaderTest, TheFileCoveringATime) {
    const std::string raw = manager_.GetRawDataPath();
    const int64_t s = kT0 - 40 * 60000;  // 23:19:00
    WriteBoardFile(SDCardRawFileName(SDCardHourFolderIn(raw, s, true), s), "");
    const int64_t late = kT0 + 30000;  // 23:59:30
    WriteBoardFile(SDCardRawFileName(SDCardHourFolderIn(raw, late, true), late), "");
    struct Row {
        const char* name;
        int64_t t;
        int64_t found;  // 0: none
    } rows[] = {
        {"starts 4,999 ms later", s - 4999, s},
        {"starts 5,000 ms later", s - 5000, 0},
        {"starts 5,001 ms later", s - 5001, 0},
        {"60,000 ms after", s + 60000, s},
        {"60,001 ms after", s + 60001, 0},
        {"minute 0 takes the previous hour's last", late + 59999, late},
        {"minute 0, 60,000 ms after", late + 60000, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SDCardReader reader(manager_);
        std::string path;
        int64_t start = 0;
        EXPECT_EQ(row.found != 0, reader.GetFilePathByStarttime(row.t, &path, &start));
        if (row.found) {
            EXPECT_EQ(row.found, start);
        }
    }

    // Local folders with product definition 2 off, UTC folders with it on,
    // each found the other way too.
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
    SDCardRemoveTree(raw);
    const int64_t local = kT0 - 600000;
    WriteBoardFile(SDCardRawFileName(SDCardHourFolderIn(raw, local, false), local), "");
    const int64_t utc = kT0 - 2 * 3600000;
    WriteBoardFile(SDCardRawFileName(SDCardHourFolderIn(raw, utc, true), utc), "");
    for (int define : {0, 2}) {
        SCOPED_TRACE(define);
        Defines({define});
        SDCardReader reader(manager_);
        std::string path;
        int64_t start = 0;
        EXPECT_TRUE(reader.GetFilePathByStarttime(local + 1000, &path, &start));
        EXPECT_EQ(local, start);
        EXPECT_TRUE(reader.GetFilePathByStarttime(utc + 1000, &path, &start));
        EXPECT_EQ(utc, start);
    }
}

TEST_F(SDCardReaderTest, ReadsAcrossFilesAndHoursWithRestoredPayloads) {
    Defines({3});
    Record(kT0, 130);  // 23:59:00 to 00:01:10: three files over two days
    Board::Clock::SetWallUs((kT0 + kDay) * 1000);
    SDCardReader reader(manager_);
    ASSERT_EQ(1, reader.StartRead(kT0 + 3000));
    SDCardReadFrame f{};
    std::vector<int64_t> times;
    uint32_t seq = 3;  // the key frame at kT0 + 2000 is the fourth frame
    while (reader.ReadData(&f)) {
        SCOPED_TRACE(f.utcMs);
        EXPECT_EQ(seq, f.sequence);
        const std::vector<uint8_t> expected = Payload(f.length, seq++);
        ASSERT_EQ(0, std::memcmp(expected.data(), f.data, f.length));
        EXPECT_EQ(static_cast<uint32_t>(f.utcMs - (kT0 + 2000)), f.pts);
        EXPECT_EQ(f.frameType == 'I' ? 1u : 0u, f.keyInfo);
        times.push_back(f.utcMs);
    }
    ASSERT_FALSE(times.empty());
    EXPECT_EQ(kT0 + 2000, times.front());
    EXPECT_EQ(kT0 + 128500, times.back());
    EXPECT_EQ(3u * 64, times.size());

    // Without a set clock nothing later than a minute ago is followed.
    Board::Clock::SetWallUs((kT0 + 30000) * 1000);
    SDCardReader early(manager_);
    ASSERT_EQ(1, early.StartRead(kT0));
    size_t frames = 0;
    while (early.ReadData(&f)) ++frames;
    EXPECT_EQ(3u * 31, frames);
}

TEST_F(SDCardReaderTest, StaticTagsComeWithTheirKeyFrame) {
    Defines({6});
    {
        SDCardWriter w(manager_, StaticCheck);
        ASSERT_EQ(1, w.StartWrite());
        Feed(w, 2, 1, kT0, 3000);  // 0
        g_staticResult = 0;
        g_staticAnswer = {1, 30};
        Feed(w, 2, 1, kT0 + 2000, 3000);  // stored, a type-1 tag after it
        g_staticAnswer = {2, 30};
        Feed(w, 2, 1, kT0 + 4000, 3000);  // a type-2 tag instead
        Feed(w, 1, 0, kT0 + 4100, 160);
        Feed(w, 2, 1, kT0 + 6000, 3000);  // a type-2 tag instead
        w.StopWrite();
    }
    Board::Clock::SetWallUs((kT0 + kDay) * 1000);
    SDCardReader reader(manager_);
    ASSERT_EQ(1, reader.StartRead(kT0 + 4000));
    SDCardReadFrame f{};
    ASSERT_EQ(1, reader.ReadData(&f));
    EXPECT_EQ('S', f.frameType);
    EXPECT_EQ(12u + 3000, f.length);
    EXPECT_EQ(1u, f.keyInfo);
    uint32_t third = 0;
    std::memcpy(&third, f.data + 8, 4);
    EXPECT_EQ(3000u, third);
    const std::vector<uint8_t> key = Payload(3000, 1);  // the stored key frame at kT0 + 2000
    EXPECT_EQ(0, std::memcmp(key.data(), f.data + 12, 3000));
    ASSERT_EQ(1, reader.ReadData(&f));
    EXPECT_EQ(kSDCardMediaAudio, f.mediaType);
    ASSERT_EQ(1, reader.ReadData(&f));
    EXPECT_EQ('S', f.frameType);
    EXPECT_EQ(12u, f.length);
    std::memcpy(&third, f.data + 8, 4);
    EXPECT_EQ(0u, third);

    // A start at the key frame a type-1 tag follows gives the key frame.
    SDCardReader onTag(manager_);
    ASSERT_EQ(1, onTag.StartRead(kT0 + 2000));
    ASSERT_EQ(1, onTag.ReadData(&f));
    EXPECT_EQ('I', f.frameType);
}

// A file laid by hand in the hour folder of t, with an index of one line
// pointing at offset 0.
void LayFile(SDCardManager& manager, int64_t t, const std::string& bytes, int32_t start = 0) {
    const std::string folder = SDCardHourFolder(manager.GetRawDataPath(), t);
    WriteBoardFile(SDCardRawFileName(folder, t), bytes);
    WriteBoardFile(SDCardIndexName(folder, t), SDCardIndexLine({t, start, 0}));
}

// A type-2 tag block whose key info is `keyInfo`.
std::string TagBlock(int64_t utc, uint32_t keyInfo) {
    uint8_t b[kSDCardStaticTagBlockSize];
    SDCardEncodeStaticTagBlock(SDCardFrameHeader{2, 1, 1, 0, 0, 0, 0, utc}, 1, SDCardStaticTag{2, 30, keyInfo}, b);
    return std::string(reinterpret_cast<char*>(b), sizeof b);
}

std::string V1Block(uint8_t type, uint8_t kind, const std::string& payload, int64_t utc) {
    std::string b(4 + 16, '\0');
    const uint32_t length = 16 + static_cast<uint32_t>(payload.size());
    b[0] = static_cast<char>(length >> 24);
    b[1] = static_cast<char>(length >> 16);
    b[2] = static_cast<char>(length >> 8);
    b[3] = static_cast<char>(length);
    b[4] = static_cast<char>(type);
    b[5] = static_cast<char>(kind);
    const uint32_t plen = static_cast<uint32_t>(payload.size());
    std::memcpy(&b[8], &plen, 4);
    b += payload;
    if (type == 1 || type == 2) {
        uint8_t t[8];
        SDCardEncodeTime(utc, t);
        b.append(reinterpret_cast<char*>(t), 8);
    }
    return b;
}

std::string V2Block(uint8_t media, uint8_t kind, uint32_t length, int64_t utc, uint32_t declared = 0) {
    SDCardFrameHeader h{media, kind, 1, 0, declared ? declared : length, 0, 0, utc};
    uint8_t prefix[kSDCardBlockPrefixSize];
    SDCardEncodeBlockPrefix(h, prefix);
    return std::string(reinterpret_cast<char*>(prefix), sizeof prefix) + std::string(length, 'k');
}

TEST_F(SDCardReaderTest, OldFilesBigKeyFramesAndCardBytesThatDoNotFit) {
    Board::Clock::SetWallUs((kT0 + kDay) * 1000);
    struct Row {
        const char* name;
        std::string bytes;
        int frames;  // read before the end; -1: the first read fails
        uint8_t codec;
        int32_t start = 0;  // offset the index points at
    } rows[] = {
        {"version 1",
         V1Block(4, 0, std::string("\x20\x34\x36\x32\x61\x31\x31\x37", 8), 0) + V1Block(2, 1, "vvvv", kT0) +
             V1Block(3, 0, "s", 0) + V1Block(1, 0, "aa", kT0 + 20) + V1Block(2, 0, "p", kT0 + 40),
         3, 1},
        {"65,512-byte key frame", V2Block(2, 1, 65512, kT0) + V2Block(2, 0, 10, kT0 + 40), 2, 1},
        {"oversize block", V2Block(2, 1, 100, kT0) + V2Block(2, 0, 100, kT0 + 40, 900000), 1, 1},
        {"payload cut by the end of the file", V2Block(2, 1, 100, kT0) + V2Block(2, 0, 3000, kT0 + 40, 8000), 1, 1},
        {"short codec block", V1Block(4, 0, "264 ", 0) + V1Block(2, 1, "vvvv", kT0), -1, 0},
        {"tag pointing past the file", V2Block(2, 1, 100, kT0) + TagBlock(kT0 + 2000, 5000), -1, 0, 128},
        {"tag pointing at itself", V2Block(2, 1, 100, kT0) + TagBlock(kT0 + 2000, 128), -1, 0, 128},
        {"tag pointing at its key frame", V2Block(2, 1, 100, kT0) + TagBlock(kT0 + 2000, 0), 1, 1, 128},
    };
    int64_t t = kT0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        t += 3600000;  // each in an hour of its own
        std::string bytes = row.bytes;
        // Times relative to the hour the file lies in.
        LayFile(manager_, t, bytes, row.start);
        SDCardReader reader(manager_);
        ASSERT_EQ(1, reader.StartRead(t));
        SDCardReadFrame f{};
        int frames = 0;
        uint8_t firstCodec = 0;
        while (reader.ReadData(&f)) {
            if (frames == 0) firstCodec = f.codec;
            ++frames;
        }
        EXPECT_EQ(row.frames < 0 ? 0 : row.frames, frames);
        if (row.frames > 0) {
            EXPECT_EQ(row.codec, firstCodec);
        }
    }
}

std::string Sections(const std::vector<SDCardListRecord>& records) {
    std::string bytes;
    for (const SDCardListRecord& r : records) {
        uint8_t b[kSDCardListRecordSize];
        SDCardEncodeListRecord(r, b);
        bytes.append(reinterpret_cast<char*>(b), sizeof b);
    }
    return bytes;
}

TEST_F(SDCardReaderTest, TimelineSectionsOfARange) {
    const int64_t a = kT0, c = kT0 + 600000;
    const int64_t m = 60000;
    struct Row {
        const char* name;
        std::vector<SDCardListRecord> records;
        int page;
        std::vector<int64_t> starts;  // listed, newest first
        uint8_t hasMore;
    } rows[] = {
        {"three overlapping, page 2",
         {{a + m, a + 2 * m, 1, 0, 1}, {a + 3 * m, a + 4 * m, 1, 0, 2}, {a + 5 * m, a + 6 * m, 1, 0, 3}}, 2,
         {a + 5 * m, a + 3 * m}, 1},
        {"exactly two, page 2", {{a + m, a + 2 * m, 1, 0, 1}, {a + 3 * m, a + 4 * m, 1, 0, 2}}, 2,
         {a + 3 * m, a + m}, 1},
        {"one covering the whole range", {{a - m, c + m, 1, 0, 1}}, 0, {a - m}, 0},
        {"starting before the range", {{a - 2 * m, a + m, 1, 0, 1}}, 0, {a - 2 * m}, 0},
        {"too long, removed, ended before",
         {{a - 3 * m, a - 2 * m, 1, 0, 1}, {a + m, a + m + 1980001, 1, 0, 2}, {a + m, a + 2 * m, 0, 0, 3}}, 0, {}, 0},
        {"after the range", {{c + m, c + 2 * m, 1, 0, 1}}, 0, {}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WriteBoardFile(manager_.GetSectionListPath(), Sections(row.records));
        SDCardReader reader(manager_);
        SDCardSectionList* list = nullptr;
        ASSERT_EQ(1, reader.GetSectionList(row.page, a, c, &list));
        std::vector<int64_t> starts;
        for (uint32_t i = 0; i < list->count; ++i) starts.push_back(list->sections[i].start);
        EXPECT_EQ(row.starts, starts);
        EXPECT_EQ(row.hasMore, list->hasMore);
        SDCardFreeSectionList(&list);
        EXPECT_EQ(nullptr, list);
    }
    WriteBoardFile(manager_.GetSectionListPath(),
                   Sections({{a - 9 * m, a - 8 * m, 0, 0, 1}, {a - 7 * m, a - 6 * m, 1, 0, 2}}));
    SDCardReader reader(manager_);
    EXPECT_EQ(a - 7 * m, reader.GetEarliestRawfileTime());
    // Through the interface only while recording runs.
    SDCardSectionList* list = nullptr;
    EXPECT_EQ(-1, SDCardGetSectionList(&m_recorder, a, c, 0, &list));
    SDCardStart(&m_recorder, 0, 2);
    EXPECT_EQ(0, SDCardGetSectionList(&m_recorder, a - 10 * m, c, 0, &list));
    ASSERT_NE(nullptr, list);
    EXPECT_EQ(1u, list->count);
    SDCardFreeSectionList(&list);
    SDCardFreeSectionList(nullptr);
    SDCardStop(&m_recorder);
}

TEST_F(SDCardReaderTest, GopListsOfARange) {
    // One file of 40 key frames 2 s apart, in one hour.
    const int64_t t1 = kT0 + 120000;
    {
        SDCardWriter w(manager_);
        ASSERT_EQ(1, w.StartWrite());
        w.SetDuration(300);
        for (int64_t t = t1; t < t1 + 80000; t += 2000) {
            Feed(w, 2, 1, t, 3000);
            Feed(w, 2, 0, t + 500, 400);
        }
        w.StopWrite();
    }
    Board::Clock::SetWallUs((kT0 + kDay) * 1000);
    const std::string raw = SDCardRawFileName(SDCardHourFolder(manager_.GetRawDataPath(), t1), t1);
    struct stat st {};
    ASSERT_EQ(0, ::stat(TestSupport::BoardFile(raw).c_str(), &st));
    struct Row {
        const char* name;
        int64_t a, c;
        int gops;
        int64_t start, end;
    } rows[] = {
        {"31 key frames in range: 30 GOPs ending at the 31st", t1 + 1000, t1 + 100000, 30, t1 + 2000, t1 + 62000},
        {"the file's end: the range end, the last GOP to the file's end", t1 + 70000, t1 + 100000, 5, t1 + 70000,
         t1 + 100000},
        {"a key frame after the range ends it", t1 + 10000, t1 + 15000, 3, t1 + 10000, t1 + 16000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SDCardReader reader(manager_);
        SDCardGopList list{};
        ASSERT_EQ(1, reader.GetGopMateList(0, row.a, row.c, &list));
        ASSERT_EQ(1, list.fileCount);
        const SDCardGopFile& file = list.files[0];
        EXPECT_EQ(raw, file.path);
        EXPECT_EQ(row.gops, file.gopCount);
        EXPECT_EQ(row.start, file.start);
        EXPECT_EQ(row.end, file.end);
        for (int i = 0; i < file.gopCount; ++i) {
            const int64_t next = i + 1 < file.gopCount ? file.gops[i + 1].offset : -1;
            if (next >= 0) { EXPECT_EQ(next, file.gops[i].offset + file.gops[i].size) << i; }
            EXPECT_EQ(row.start + 2000 * i, file.gops[i].utcMs);
        }
        if (row.end == row.c) {
            const SDCardGopInfo& last = file.gops[file.gopCount - 1];
            EXPECT_EQ(static_cast<int64_t>(st.st_size), last.offset + last.size);
        }
        SDCardFreeGopList(&list);
    }
    SDCardReader reader(manager_);
    SDCardGopList list{};
    EXPECT_EQ(0, reader.GetGopMateList(0, 1614165209190LL, t1 + 1000, &list));
    EXPECT_EQ(0, reader.GetGopMateList(0, t1 + 5000, t1 + 1000, &list));
    EXPECT_EQ(0, reader.GetGopMateList(0, t1 - 3 * kDay, t1 - 3 * kDay + 1000, &list));  // no folder
    EXPECT_EQ(nullptr, list.files);
    EXPECT_EQ(-1, SDCardQueryGopList(&m_recorder, t1, t1 + 1000, 0, &list));  // not recording
    SDCardStart(&m_recorder, 0, 2);
    EXPECT_EQ(0, SDCardQueryGopList(&m_recorder, t1, t1 + 1000, 0, &list));
    EXPECT_EQ(1, list.fileCount);
    SDCardFreeGopList(&list);
    SDCardStop(&m_recorder);
}

TEST_F(SDCardReaderTest, ALongRootWorks) {
    // Past 300 characters, in folders of a length the file system takes.
    const std::string part(100, 'r');
    const std::string home = "/mnt/sdcard/" + part + "/" + part + "/" + part;
    ::mkdir(TestSupport::BoardFile("/mnt/sdcard/" + part).c_str(), 0775);
    ::mkdir(TestSupport::BoardFile("/mnt/sdcard/" + part + "/" + part).c_str(), 0775);
    manager_.SetSDCardRecordPath(home.c_str());
    Record(kT0, 10);
    Board::Clock::SetWallUs((kT0 + kDay) * 1000);
    SDCardReader reader(manager_);
    ASSERT_EQ(1, reader.StartRead(kT0));
    SDCardReadFrame f{};
    int frames = 0;
    while (reader.ReadData(&f)) ++frames;
    EXPECT_EQ(15, frames);
}

}  // namespace

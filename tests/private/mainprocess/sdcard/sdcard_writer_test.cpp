// The raw writer on a simulated card: file rotation, sections, index lines,
// scrambling, static tags and list compaction, read back from the card's
// bytes.
#include "private/mainprocess/sdcard/sdcard_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "private/mainprocess/device/DeviceInfo.h"
#include "private/mainprocess/sdcard/sdcard_format.h"
#include "private/mainprocess/sdcard/sdcard_manager.h"
#include "private/mainprocess/sdcard/sdcard_remove.h"
#include "private/mainprocess/sdcard/sdcard_scramble.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/file_write.h"
#include "tests/private/mainprocess/sdcard/sdcard_test_card.h"
#include "src/cg/board/clock.h"
#include "tests/support/test_board.h"

namespace {

using TestSupport::ReadBoardFile;
using TestSupport::WriteBoardFile;

constexpr int64_t kT0 = 1709335800000LL;  // 2024-03-01 23:30:00 UTC
const char kHome[] = "/mnt/sdcard/dev1";

using SDCardTest::ReadBlock;
using SDCardTest::ReadBlocks;

std::vector<std::string> Lines(const std::string& devicePath) {
    std::vector<std::string> lines;
    std::string text = ReadBoardFile(devicePath), line;
    for (char c : text) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    return lines;
}

std::vector<SDCardListRecord> Sections(const std::string& devicePath) {
    const std::string bytes = ReadBoardFile(devicePath);
    std::vector<SDCardListRecord> out;
    for (size_t at = 0; at + 32 <= bytes.size(); at += 32)
        out.push_back(SDCardDecodeListRecord(reinterpret_cast<const uint8_t*>(bytes.data() + at)));
    return out;
}

using SDCardTest::g_staticAnswer;
using SDCardTest::g_staticResult;
using SDCardTest::Payload;
using SDCardTest::StaticCheck;

class SDCardWriterTest : public ::testing::Test {
protected:
    // The device record the module reads (dropped after everything else).
    CDeviceInfo m_info;

    void SetUp() override {
        SDCardTest::FreshCardInUtc();
        manager_.SetSDCardRecordPath(kHome);
        manager_.SetRecordParams(60, 60, 50, 10);
        std::vector<int> none{0};
        info_set_device_product_define(none.data(), 1);
        info_set_device_id("aabbcc0deeff");
        g_staticResult = -1;
        g_staticAnswer = {};
        raw_ = manager_.GetRawDataPath();
    }

    // One frame at t: video (key or not) or audio, of the given length.
    int Feed(SDCardWriter& w, uint8_t media, bool key, int64_t t, uint32_t length = 100) {
        SDCardFrameHeader h{media, static_cast<uint8_t>(key ? 1 : 0), static_cast<uint8_t>(media == 2 ? 1 : 6), 0,
                            length, static_cast<uint32_t>(t - kT0), seq_++, t};
        const std::vector<uint8_t> p = Payload(length, h.sequence);
        return w.WriteData(h, p.data(), 0);
    }
    // Key frames every gop ms from start to end (exclusive), a P frame and an
    // audio frame 500 ms after each.
    void FeedRange(SDCardWriter& w, int64_t start, int64_t end, int64_t gop = 2000) {
        for (int64_t t = start; t < end; t += gop) {
            ASSERT_EQ(1, Feed(w, 2, true, t));
            ASSERT_EQ(1, Feed(w, 2, false, t + 500, 60));
            ASSERT_EQ(1, Feed(w, 1, false, t + 500, 80));
        }
    }
    // As FeedRange, but a frame the writer refuses only ends its group.
    void FeedRangeUntilFailure(SDCardWriter& w, int64_t start, int64_t end) {
        for (int64_t t = start; t < end; t += 2000) {
            if (!Feed(w, 2, true, t)) continue;
            if (Feed(w, 2, false, t + 500, 60)) Feed(w, 1, false, t + 500, 80);
        }
    }
    std::string Folder(int64_t t) { return SDCardHourFolder(raw_, t); }
    std::vector<int64_t> Files() {
        std::vector<int64_t> starts;
        std::vector<std::string> days, hours, names;
        SDCardListFolder(raw_, &days);
        for (const std::string& d : days) {
            hours.clear();
            SDCardListFolder(raw_ + "/" + d, &hours);
            for (const std::string& h : hours) {
                names.clear();
                SDCardListFolder(raw_ + "/" + d + "/" + h, &names);
                for (const std::string& n : names)
                    if (n.find('.') == std::string::npos) starts.push_back(std::stoll(n));
            }
        }
        std::sort(starts.begin(), starts.end());
        return starts;
    }

    Board::Clock::ManualScope clock_{1000000000LL, kT0 * 1000};
    SDCardManager manager_;
    std::string raw_;
    uint32_t seq_ = 0;
};

TEST_F(SDCardWriterTest, FilesRotateOnTheFirstKeyFrameAfterTheDuration) {
    SDCardWriter w(manager_);
    ASSERT_EQ(1, w.StartWrite());
    w.SetDuration(30);  // raised to 60
    // Frames before the first key frame are dropped, and pass.
    EXPECT_EQ(1, Feed(w, 1, false, kT0 - 300));
    EXPECT_EQ(1, Feed(w, 2, false, kT0 - 200));
    FeedRange(w, kT0, kT0 + 150000);
    EXPECT_EQ(1, w.StopWrite());

    EXPECT_EQ((std::vector<int64_t>{kT0, kT0 + 62000, kT0 + 124000}), Files());
    const std::string first = SDCardRawFileName(Folder(kT0), kT0);
    const std::vector<ReadBlock> blocks = ReadBlocks(first);
    ASSERT_EQ(31u * 3, blocks.size());
    EXPECT_EQ(1, blocks[0].header.kind);
    EXPECT_EQ(kT0, blocks[0].header.utcMs);
    EXPECT_EQ(kT0 + 60500, blocks.back().header.utcMs);
    // One index line per key frame, pointing at its block.
    const std::vector<std::string> lines = Lines(SDCardIndexName(Folder(kT0), kT0));
    ASSERT_EQ(31u, lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        SDCardIndexEntry e{};
        ASSERT_TRUE(SDCardParseIndexLine(lines[i].c_str(), &e));
        EXPECT_EQ(blocks[3 * i].offset, static_cast<uint32_t>(e.offset));
        EXPECT_EQ(blocks[3 * i].header.utcMs, e.utcMs);
        EXPECT_EQ(static_cast<int32_t>(blocks[3 * i].header.pts), e.pts);
    }
    EXPECT_EQ(Payload(100, blocks[0].header.sequence), blocks[0].payload);
    // One continuous section ending at the last frame.
    const std::vector<SDCardListRecord> sections = Sections(manager_.GetSectionListPath());
    ASSERT_EQ(1u, sections.size());
    EXPECT_EQ(kT0, sections[0].start);
    EXPECT_EQ(kT0 + 148500, sections[0].end);
    EXPECT_TRUE(manager_.GetWritingFolder() == Folder(kT0 + 124000));
}

TEST_F(SDCardWriterTest, PausesStartSectionsAndLongSectionsAreContinued) {
    struct Row {
        const char* name;
        int64_t pause;  // from the last frame to the next key frame
        size_t sections;
    } rows[] = {{"10,000 ms", 10000, 1}, {"10,001 ms", 10001, 2}, {"15 s", 15000, 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        SDCardWriter w(manager_);
        ASSERT_EQ(1, w.StartWrite());
        ASSERT_EQ(1, Feed(w, 2, true, kT0));
        ASSERT_EQ(1, Feed(w, 2, false, kT0 + 1000));
        ASSERT_EQ(1, Feed(w, 2, true, kT0 + 1000 + row.pause));
        w.StopWrite();
        EXPECT_EQ(row.sections, Sections(manager_.GetSectionListPath()).size());
        EXPECT_EQ(1u, Files().size());  // the file goes on
    }

    // 31 minutes of continuous frames: a new section at the rotation after 30.
    SetUp();
    SDCardWriter w(manager_);
    ASSERT_EQ(1, w.StartWrite());
    for (int64_t t = kT0; t < kT0 + 31 * 60000; t += 5000) ASSERT_EQ(1, Feed(w, 2, true, t, 10));
    w.StopWrite();
    const std::vector<SDCardListRecord> sections = Sections(manager_.GetSectionListPath());
    ASSERT_EQ(2u, sections.size());
    EXPECT_GT(sections[0].end - sections[0].start, kSDCardSectionMaxMs);
    EXPECT_EQ(sections[0].end + 5000, sections[1].start);
}

// A pause (or the clock stepped forward) first seen on a sound frame or a
// picture inside a group: the section ends at its last frame before the
// pause, and the next key frame starts a new one. The frames between stay
// in the file, on no section.
TEST_F(SDCardWriterTest, APauseSeenInsideAGroupEndsTheSectionBeforeIt) {
    struct Row {
        const char* name;
        uint8_t media;  // of the first frame after the pause
    } rows[] = {{"sound", 1}, {"picture", 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        SDCardWriter w(manager_);
        ASSERT_EQ(1, w.StartWrite());
        ASSERT_EQ(1, Feed(w, 2, true, kT0));
        ASSERT_EQ(1, Feed(w, 2, false, kT0 + 40));
        ASSERT_EQ(1, Feed(w, 1, false, kT0 + 50));
        const int64_t after = kT0 + 50 + 11000;
        ASSERT_EQ(1, Feed(w, row.media, false, after));
        ASSERT_EQ(1, Feed(w, 2, false, after + 40));
        ASSERT_EQ(1, Feed(w, 2, true, after + 1000));
        ASSERT_EQ(1, Feed(w, 1, false, after + 1010));
        w.StopWrite();

        EXPECT_EQ(std::vector<int64_t>{kT0}, Files());
        EXPECT_EQ(7u, ReadBlocks(SDCardRawFileName(Folder(kT0), kT0)).size());
        const std::vector<SDCardListRecord> sections = Sections(manager_.GetSectionListPath());
        ASSERT_EQ(2u, sections.size());
        EXPECT_EQ(kT0, sections[0].start);
        EXPECT_EQ(kT0 + 50, sections[0].end);
        EXPECT_EQ(after + 1000, sections[1].start);
        EXPECT_EQ(after + 1010, sections[1].end);
    }
}

// The clock set back: the key frame after the step opens a file and a
// section of its own with its group of pictures, and the old section ends
// at its last frame before the step.
TEST_F(SDCardWriterTest, AClockSetBackStartsANewFileAndSectionWithItsKeyFrame) {
    SDCardWriter w(manager_);
    ASSERT_EQ(1, w.StartWrite());
    ASSERT_EQ(1, Feed(w, 2, true, kT0));
    ASSERT_EQ(1, Feed(w, 2, false, kT0 + 40));
    ASSERT_EQ(1, Feed(w, 2, true, kT0 + 2000));
    ASSERT_EQ(1, Feed(w, 2, false, kT0 + 2040));
    ASSERT_EQ(1, Feed(w, 2, true, kT0 - 5000));
    ASSERT_EQ(1, Feed(w, 2, false, kT0 - 4960));
    ASSERT_EQ(1, Feed(w, 1, false, kT0 - 4950));
    ASSERT_EQ(1, Feed(w, 2, true, kT0 - 3000));
    w.StopWrite();
    EXPECT_EQ((std::vector<int64_t>{kT0 - 5000, kT0}), Files());
    const std::vector<ReadBlock> old = ReadBlocks(SDCardRawFileName(Folder(kT0), kT0));
    ASSERT_EQ(4u, old.size());
    EXPECT_EQ(kT0 + 2040, old.back().header.utcMs);
    const std::vector<ReadBlock> after = ReadBlocks(SDCardRawFileName(Folder(kT0 - 5000), kT0 - 5000));
    ASSERT_EQ(4u, after.size());
    EXPECT_EQ(1, after[0].header.kind);
    const std::vector<SDCardListRecord> sections = Sections(manager_.GetSectionListPath());
    ASSERT_EQ(2u, sections.size());
    EXPECT_EQ(kT0, sections[0].start);
    EXPECT_EQ(kT0 + 2040, sections[0].end);
    EXPECT_EQ(kT0 - 5000, sections[1].start);
    EXPECT_EQ(kT0 - 3000, sections[1].end);
}

// No file can be made at a rotation: the frames until the next file are
// lost, and the timeline says so. The old section ends at its last frame on
// the card, and the next file starts a section of its own.
TEST_F(SDCardWriterTest, AFailedRotationEndsTheSectionAtTheLastFrameOnTheCard) {
    SDCardWriter w(manager_);
    ASSERT_EQ(1, w.StartWrite());
    FeedRange(w, kT0, kT0 + 62000);
    // The next file's name is taken by a folder: it cannot be made.
    const int64_t blocked = kT0 + 62000;
    ASSERT_EQ(0, ::mkdir(TestSupport::BoardFile(SDCardRawTempName(Folder(blocked), blocked)).c_str(), 0775));
    EXPECT_EQ(0, Feed(w, 2, true, blocked));
    EXPECT_EQ(0, Feed(w, 2, false, blocked + 500, 60));
    ::rmdir(TestSupport::BoardFile(SDCardRawTempName(Folder(blocked), blocked)).c_str());
    ASSERT_EQ(0, ::mkdir(TestSupport::BoardFile(SDCardRawTempName(Folder(blocked + 2000), blocked + 2000)).c_str(), 0775));
    EXPECT_EQ(0, Feed(w, 2, true, blocked + 2000));
    ::rmdir(TestSupport::BoardFile(SDCardRawTempName(Folder(blocked + 2000), blocked + 2000)).c_str());
    FeedRange(w, blocked + 4000, blocked + 10000);
    w.StopWrite();

    EXPECT_EQ((std::vector<int64_t>{kT0, blocked + 4000}), Files());
    const std::vector<SDCardListRecord> sections = Sections(manager_.GetSectionListPath());
    ASSERT_EQ(2u, sections.size());
    EXPECT_EQ(kT0, sections[0].start);
    EXPECT_EQ(kT0 + 60500, sections[0].end);
    EXPECT_EQ(blocked + 4000, sections[1].start);
    EXPECT_EQ(blocked + 8500, sections[1].end);
}

// Writes past a size the card cannot take fail at a key frame's flush: each
// file is cut back to the groups of pictures that reached the card, named
// finished, and its section ends at its last frame.
TEST_F(SDCardWriterTest, FilesCutByFailedWritesMatchTheirSections) {
    SDCardWriter w(manager_);
    ASSERT_EQ(1, w.StartWrite());
    {
        SDCardTest::FileSizeLimit limit(3000);
        FeedRangeUntilFailure(w, kT0, kT0 + 70000);
    }
    ASSERT_EQ(1, Feed(w, 2, true, kT0 + 70000));
    w.StopWrite();
    const std::vector<int64_t> files = Files();
    ASSERT_GE(files.size(), 3u);
    const std::vector<SDCardListRecord> sections = Sections(manager_.GetSectionListPath());
    ASSERT_EQ(files.size(), sections.size());
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        const std::vector<ReadBlock> blocks = ReadBlocks(SDCardRawFileName(Folder(files[i]), files[i]));
        ASSERT_FALSE(blocks.empty());
        EXPECT_EQ(1, blocks[0].header.kind);
        EXPECT_EQ(files[i], sections[i].start);
        int64_t last = 0;
        for (const ReadBlock& b : blocks) last = std::max(last, b.header.utcMs);
        EXPECT_EQ(last, sections[i].end);
        // Every index line points at a key frame block of the file.
        for (const std::string& line : Lines(SDCardIndexName(Folder(files[i]), files[i]))) {
            SDCardIndexEntry e{};
            ASSERT_TRUE(SDCardParseIndexLine(line.c_str(), &e));
            const bool found = std::any_of(blocks.begin(), blocks.end(), [&](const ReadBlock& b) {
                return b.offset == static_cast<uint32_t>(e.offset) && b.header.kind == 1;
            });
            EXPECT_TRUE(found) << line;
        }
    }
}

TEST_F(SDCardWriterTest, KeyFramesAndAudioAreScrambledWithProductDefinitionThree) {
    std::vector<int> defines{3};
    info_set_device_product_define(defines.data(), 1);
    SDCardWriter w(manager_);
    ASSERT_EQ(1, w.StartWrite());
    ASSERT_EQ(1, Feed(w, 2, true, kT0, 20000));  // several 8,192-byte pieces
    ASSERT_EQ(1, Feed(w, 1, false, kT0 + 20, 300));
    ASSERT_EQ(1, Feed(w, 2, false, kT0 + 40, 300));
    w.StopWrite();
    const std::vector<ReadBlock> blocks = ReadBlocks(SDCardRawFileName(Folder(kT0), kT0));
    ASSERT_EQ(3u, blocks.size());
    const uint8_t expected[] = {1, 1, 0};
    for (size_t i = 0; i < blocks.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i], blocks[i].header.scrambled);
        std::vector<uint8_t> restored = blocks[i].payload;
        const std::vector<uint8_t> source = Payload(blocks[i].header.length, blocks[i].header.sequence);
        if (blocks[i].header.scrambled) {
            EXPECT_NE(source, restored);
            SDCardScramblePayload(restored.data(), restored.size());
        }
        EXPECT_EQ(source, restored);
    }
}

TEST_F(SDCardWriterTest, StaticScenesStoreTagsInPlaceOfOrAfterKeyFrames) {
    std::vector<int> defines{6};
    info_set_device_product_define(defines.data(), 1);
    SDCardWriter w(manager_, StaticCheck);
    ASSERT_EQ(1, w.StartWrite());
    ASSERT_EQ(1, Feed(w, 2, true, kT0));  // not static: stored
    g_staticResult = 0;
    g_staticAnswer = {1, 30};
    ASSERT_EQ(1, Feed(w, 2, true, kT0 + 2000));  // stored, then a tag
    EXPECT_EQ(1, Feed(w, 2, false, kT0 + 2040));  // dropped
    g_staticAnswer = {2, 30};
    ASSERT_EQ(1, Feed(w, 2, true, kT0 + 4000));  // a tag instead
    EXPECT_EQ(1, Feed(w, 2, false, kT0 + 4040));  // dropped
    EXPECT_EQ(1, Feed(w, 1, false, kT0 + 4050));  // audio is kept
    g_staticResult = -1;
    ASSERT_EQ(1, Feed(w, 2, true, kT0 + 6000));
    ASSERT_EQ(1, Feed(w, 2, false, kT0 + 6040));
    w.StopWrite();

    const std::vector<ReadBlock> blocks = ReadBlocks(SDCardRawFileName(Folder(kT0), kT0));
    ASSERT_EQ(7u, blocks.size());
    const uint8_t kinds[] = {1, 1, 3, 3, 0, 1, 0};
    for (size_t i = 0; i < blocks.size(); ++i) EXPECT_EQ(kinds[i], blocks[i].header.kind) << i;
    SDCardStaticTag tag{};
    ASSERT_TRUE(SDCardDecodeStaticTag(blocks[2].payload.data(), blocks[2].payload.size(), &tag));
    EXPECT_EQ(1u, tag.writeType);
    EXPECT_EQ(blocks[1].offset, tag.keyInfo);
    EXPECT_EQ(40u, blocks[3].offset - blocks[2].offset);
    ASSERT_TRUE(SDCardDecodeStaticTag(blocks[3].payload.data(), blocks[3].payload.size(), &tag));
    EXPECT_EQ(2u, tag.writeType);
    EXPECT_EQ(30u, tag.span);
    EXPECT_EQ(blocks[1].offset, tag.keyInfo);
    EXPECT_EQ(blocks[1].header.sequence + 1, blocks[3].header.sequence);
    // Every key frame has its line; the replaced one points at its tag.
    const std::vector<std::string> lines = Lines(SDCardIndexName(Folder(kT0), kT0));
    ASSERT_EQ(4u, lines.size());
    SDCardIndexEntry e{};
    ASSERT_TRUE(SDCardParseIndexLine(lines[2].c_str(), &e));
    EXPECT_EQ(blocks[3].offset, static_cast<uint32_t>(e.offset));
}

TEST_F(SDCardWriterTest, ListsWithManyRemovedHeadRecordsAreCompacted) {
    ASSERT_EQ(1, manager_.CreateRawFolder());
    std::string head;
    for (int i = 0; i < 12; ++i) {
        uint8_t r[32];
        SDCardEncodeListRecord({kT0 - 100000 + i, kT0 - 90000 + i, 0, 0, kT0 - 100000 + i}, r);
        head.append(reinterpret_cast<const char*>(r), 32);
    }
    uint8_t live[32];
    SDCardEncodeListRecord({kT0 - 50000, kT0 - 40000, 1, 0, kT0 - 50000}, live);
    WriteBoardFile(manager_.GetSectionListPath(), head + std::string(reinterpret_cast<char*>(live), 32));
    WriteBoardFile(manager_.GetSyncListPath(), head.substr(0, 32 * 10) + std::string(reinterpret_cast<char*>(live), 32) + "xyz");

    SDCardWriter w(manager_);
    ASSERT_EQ(1, w.StartWrite());
    ASSERT_EQ(1, Feed(w, 2, true, kT0));
    std::vector<SDCardListRecord> sections = Sections(manager_.GetSectionListPath());
    ASSERT_EQ(2u, sections.size());
    EXPECT_EQ(kT0 - 50000, sections[0].start);
    EXPECT_EQ(kT0, sections[1].start);
    // Ten invalid records are not enough to compact the sync list.
    EXPECT_EQ(32u * 11 + 3, ReadBoardFile(manager_.GetSyncListPath()).size());
    EXPECT_FALSE(TestSupport::ReadBoardFile(Board::ReplaceTempPath(manager_.GetSectionListPath())).size());

    // The next look comes 5 h (of the seam clock) later.
    WriteBoardFile(manager_.GetSectionListPath(), head + ReadBoardFile(manager_.GetSectionListPath()));
    ASSERT_EQ(1, Feed(w, 2, true, kT0 + 20000));  // a new section, too early to compact
    EXPECT_EQ(15u, Sections(manager_.GetSectionListPath()).size());
    Board::Clock::Advance(kSDCardCompactEveryMs * 1000);
    ASSERT_EQ(1, Feed(w, 2, true, kT0 + 40000));
    EXPECT_EQ(4u, Sections(manager_.GetSectionListPath()).size());
    w.StopWrite();
}

TEST_F(SDCardWriterTest, RecoveryMakesAnInterruptedRecordingWhole) {
    const int64_t other = kT0 + 3600000;  // a second hour: a file with no whole key frame
    {
        SDCardWriter w(manager_);
        ASSERT_EQ(1, w.StartWrite());
        FeedRange(w, kT0, kT0 + 10000);
        // The process dies here: no StopWrite, the file keeps its ".tmp" name.
    }
    const std::string folder = Folder(kT0);
    const std::string tmp = SDCardRawTempName(folder, kT0);
    const std::string whole = ReadBoardFile(tmp);
    ASSERT_EQ(5u * (28 + 100) + 5u * (28 + 60) + 5u * (28 + 80), whole.size());
    // A torn block behind the whole ones, an index line for a key frame that
    // never made it, torn list records and a compaction's leftover.
    SDCardFrameHeader torn{2, 1, 1, 0, 500, 0, 99, kT0 + 10000};
    uint8_t prefix[kSDCardBlockPrefixSize];
    SDCardEncodeBlockPrefix(torn, prefix);
    WriteBoardFile(tmp, whole + std::string(reinterpret_cast<char*>(prefix), 28) + std::string(100, 'x'));
    WriteBoardFile(SDCardIndexName(folder, kT0),
                   ReadBoardFile(SDCardIndexName(folder, kT0)) + SDCardIndexLine({kT0 + 10000, 3000, 10000}));
    WriteBoardFile(manager_.GetSectionListPath(), ReadBoardFile(manager_.GetSectionListPath()) + "abc");
    WriteBoardFile(manager_.GetSyncListPath(), std::string(40, '\0'));
    WriteBoardFile(manager_.GetGapListPath(), std::string(30, '\0'));
    WriteBoardFile(manager_.GetSectionListPath() + "_new", "old");
    WriteBoardFile(Board::ReplaceTempPath(manager_.GetSyncListPath()), "old");
    WriteBoardFile(SDCardRawTempName(Folder(other), other), std::string(reinterpret_cast<char*>(prefix), 28));
    WriteBoardFile(SDCardIndexName(Folder(other), other), "");

    EXPECT_EQ(1, manager_.RecoverInterruptedRecords());
    EXPECT_EQ(whole, ReadBoardFile(SDCardRawFileName(folder, kT0)));
    EXPECT_FALSE(TestSupport::ReadBoardFile(tmp).size());
    const std::vector<ReadBlock> blocks = ReadBlocks(SDCardRawFileName(folder, kT0));
    const std::vector<std::string> lines = Lines(SDCardIndexName(folder, kT0));
    ASSERT_EQ(5u, lines.size());
    SDCardIndexEntry e{};
    ASSERT_TRUE(SDCardParseIndexLine(lines[4].c_str(), &e));
    EXPECT_EQ(blocks[12].offset, static_cast<uint32_t>(e.offset));
    EXPECT_EQ(32u, ReadBoardFile(manager_.GetSectionListPath()).size());
    EXPECT_EQ(32u, ReadBoardFile(manager_.GetSyncListPath()).size());
    EXPECT_EQ(24u, ReadBoardFile(manager_.GetGapListPath()).size());
    EXPECT_EQ(std::string(), ReadBoardFile(manager_.GetSectionListPath() + "_new"));
    EXPECT_EQ(std::string(), ReadBoardFile(Board::ReplaceTempPath(manager_.GetSyncListPath())));
    EXPECT_TRUE(Files() == std::vector<int64_t>{kT0});
    std::vector<std::string> left;
    SDCardListFolder(Folder(other), &left);
    EXPECT_TRUE(left.empty());  // no key frame left: raw file and index go
    // The section now ends at the last frame recovered.
    const std::vector<SDCardListRecord> sections = Sections(manager_.GetSectionListPath());
    ASSERT_EQ(1u, sections.size());
    EXPECT_EQ(kT0 + 8500, sections[0].end);
    // Nothing left to do the second time.
    EXPECT_EQ(0, manager_.RecoverInterruptedRecords());
}

TEST_F(SDCardWriterTest, RecoveryCutsBeforeATagWithoutItsKeyFrame) {
    std::vector<int> defines{6};
    info_set_device_product_define(defines.data(), 1);
    {
        SDCardWriter w(manager_, StaticCheck);
        ASSERT_EQ(1, w.StartWrite());
        ASSERT_EQ(1, Feed(w, 2, true, kT0));
        ASSERT_EQ(1, Feed(w, 1, false, kT0 + 20));
        g_staticResult = 0;
        g_staticAnswer = {2, 30};
        ASSERT_EQ(1, Feed(w, 2, true, kT0 + 2000));
    }
    const std::string tmp = SDCardRawTempName(Folder(kT0), kT0);
    std::string bytes = ReadBoardFile(tmp);
    ASSERT_EQ(2u * 28 + 100 + 100 + 40, bytes.size());
    // Spoil the tag's key info: it points at the audio block now.
    bytes[bytes.size() - 4] = static_cast<char>(128);
    WriteBoardFile(tmp, bytes);
    EXPECT_EQ(1, manager_.RecoverInterruptedRecords());
    EXPECT_EQ(2u, ReadBlocks(SDCardRawFileName(Folder(kT0), kT0)).size());
    EXPECT_EQ(1u, Lines(SDCardIndexName(Folder(kT0), kT0)).size());
}

TEST_F(SDCardWriterTest, NoWritingWithoutASetClockOrACard) {
    Board::Clock::SetWallUs(1602402475000LL * 1000);
    SDCardWriter early(manager_);
    EXPECT_EQ(0, early.StartWrite());
    Board::Clock::SetWallUs(kT0 * 1000);
    manager_.SetSDCardRecordPath("");
    TestSupport::WriteBoardFile("/proc/mounts", "");
    SDCardWriter cardless(manager_);
    EXPECT_EQ(0, cardless.StartWrite());
}

}  // namespace

// Characters of the name labels: UTF-8 decoding, the code-point-to-GBK
// table with its direct ranges and searches, and the 4-fold glyph.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "device/video/NameGlyphs.h"
#include "tests/support/peer_command.h"
#include "tests/support/test_board.h"

namespace {

TEST(NameGlyphs, Utf8Characters) {
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        int used;
        uint16_t point;  // when used
    };
    const Row rows[] = {
        {"ASCII", {'A', 'B'}, 1, 0x41},
        {"two bytes", {0xC3, 0xA9}, 2, 0xE9},
        {"highest two-byte", {0xDF, 0xBF}, 2, 0x7FF},
        {"three bytes", {0xE4, 0xB8, 0xAD}, 3, 0x4E2D},
        {"fullwidth", {0xEF, 0xBC, 0x81}, 3, 0xFF01},
        {"cut three-byte", {0xE4, 0xB8}, 0, 0},
        {"bad continuation", {0xC3, 0x41}, 0, 0},
        {"four-byte lead", {0xF0, 0x9F, 0x98, 0x80}, 0, 0},
        {"stray continuation", {0x80}, 0, 0},
        {"empty", {}, 0, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        uint8_t out[2] = {0, 0};
        EXPECT_EQ(r.used, Device::utf82unicode(r.bytes.data(), r.bytes.size(), out));
        EXPECT_EQ(r.point, static_cast<uint16_t>(out[0] | out[1] << 8));
    }
}

// A table whose entry i carries the GBK code i (so a lookup names the entry
// it read) and code point 0, with a few code points placed for searches.
std::string Table(const std::vector<std::pair<size_t, uint16_t>>& points) {
    std::string t(21792 * 4, '\0');
    for (size_t i = 0; i < 21792; ++i) {
        t[4 * i + 2] = static_cast<char>(i & 0xFF);
        t[4 * i + 3] = static_cast<char>(i >> 8);
    }
    for (const auto& p : points) {
        t[4 * p.first] = static_cast<char>(p.second & 0xFF);
        t[4 * p.first + 1] = static_cast<char>(p.second >> 8);
    }
    return t;
}

TEST(NameGlyphs, TableRangesAndSearches) {
    TestSupport::WriteBoardFile(Device::kUnicodeGbkTable,
                                Table({{5, 0xE9}, {6, 0xE9}, {100, 0x3300}, {800, 0x3300}, {900, 0x3300}}));
    struct Row {
        const char* name;
        uint16_t point;
        uint16_t entry;
    };
    const Row rows[] = {
        {"U+4E2D direct", 0x4E2D, 762},      {"first CJK", 0x4E00, 717},     {"last CJK", 0x9FA5, 21618},
        {"kana", 0x3041, 490},               {"bopomofo end", 0x3129, 722},  {"parenthesised", 0x3220, 694},
        {"parenthesised end", 0x3229, 703},  {"fullwidth", 0xFF01, 21692},   {"fullwidth end", 0xFF5D, 21784},
        {"currency", 0xFFE5, 21791},         {"searched: last after 2816", 0x3300, 900},
        {"searched: first", 0xE9, 5},        {"absent", 0x1234, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.entry, Device::UnicodeToGBK5(r.point));
    }
    // A short table: direct entries past its end are not found.
    TestSupport::WriteBoardFile(Device::kUnicodeGbkTable, Table({}).substr(0, 4 * 700));
    EXPECT_EQ(0, Device::UnicodeToGBK5(0x4E2D));
    EXPECT_EQ(490, Device::UnicodeToGBK5(0x3041));
    ::unlink(TestSupport::BoardFile(Device::kUnicodeGbkTable).c_str());
    EXPECT_EQ(0, Device::UnicodeToGBK5(0x4E2D));
}

TEST(NameGlyphs, GlyphGrowsFourfold) {
    uint8_t glyph[32] = {};
    glyph[0] = 0x80;  // row 0: leftmost and rightmost pixels
    glyph[1] = 0x01;
    glyph[2] = 0x5A;  // row 1: 0101 1010 0000 0000
    uint8_t out[512];
    Device::ExpandGlyph4x(glyph, out);
    const std::vector<uint8_t> row0 = {0xF0, 0, 0, 0, 0, 0, 0, 0x0F};
    const std::vector<uint8_t> row1 = {0x0F, 0x0F, 0xF0, 0xF0, 0, 0, 0, 0};
    for (int r = 0; r < 64; ++r) {
        SCOPED_TRACE(r);
        std::vector<uint8_t> got(out + 8 * r, out + 8 * r + 8);
        if (r < 4) {
            EXPECT_EQ(row0, got);
        } else if (r < 8) {
            EXPECT_EQ(row1, got);
        } else {
            EXPECT_EQ(std::vector<uint8_t>(8, 0), got);
        }
    }
}

// The table the build makes from Python's gbk codec agrees with iconv on
// every kind of lookup: each direct range, both overlaps, both searches.
TEST(NameGlyphs, ProductTableAgreesWithIconv) {
    std::ifstream made(TestSupport::BuildDir() + "/bin/osd-data/opt/pelux/unicode_to_gbx_table.bin",
                       std::ios::binary);
    ASSERT_TRUE(made.good()) << "the build makes the table (target osd_data)";
    std::stringstream table;
    table << made.rdbuf();
    TestSupport::WriteBoardFile(Device::kUnicodeGbkTable, table.str());
    const uint16_t points[] = {
        0x3041, 0x30A2, 0x30F6, 0x3105,  // kana, bopomofo
        0x3220, 0x3229,                  // parenthesised numbers over bopomofo entries
        0x4E00, 0x4E05, 0x4E2D, 0x6587, 0x9FA5,  // ideographs, the first over bopomofo
        0xFF01, 0xFF21, 0xFF5D, 0xFFE0, 0xFFE1, 0xFFE5,  // full width
        0x3231, 0x33A1,                  // searched after the kana
        0x00B7, 0x2014, 0x2160, 0x2460, 0x0410,  // searched from the start
    };
    std::string utf8;
    for (uint16_t p : points) {
        if (p < 0x800) {
            utf8 += static_cast<char>(0xC0 | p >> 6);
        } else {
            utf8 += static_cast<char>(0xE0 | p >> 12);
            utf8 += static_cast<char>(0x80 | ((p >> 6) & 0x3F));
        }
        utf8 += static_cast<char>(0x80 | (p & 0x3F));
        utf8 += '\n';
    }
    const std::string input = TestSupport::BoardFile("/tmp/points.txt");
    TestSupport::WriteBoardFile("/tmp/points.txt", utf8);
    TestSupport::PeerResult gbk = TestSupport::RunPeer({"iconv", "-f", "UTF-8", "-t", "GBK", input});
    ASSERT_EQ(0, gbk.status) << gbk.output;
    ASSERT_EQ(3 * (sizeof points / sizeof points[0]), gbk.output.size());
    for (size_t i = 0; i < sizeof points / sizeof points[0]; ++i) {
        SCOPED_TRACE(points[i]);
        const uint16_t want = static_cast<uint16_t>(static_cast<uint8_t>(gbk.output[3 * i]) << 8 |
                                                    static_cast<uint8_t>(gbk.output[3 * i + 1]));
        EXPECT_EQ(want, Device::UnicodeToGBK5(points[i]));
    }
    EXPECT_EQ(0, Device::UnicodeToGBK5(0x0E01)) << "Thai has no GBK code";
    ::unlink(TestSupport::BoardFile(Device::kUnicodeGbkTable).c_str());
}

}  // namespace

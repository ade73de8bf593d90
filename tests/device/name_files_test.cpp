// Name-label bitmap files: glyphs from a GBK 16 x 16 font laid in the
// board, names in GBK and UTF-8, widths of wide and ASCII characters, the
// 64-pixel file as the 16-pixel picture grown fourfold, skipped entries,
// hostile names, and the camera-name files that must survive a new list.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "device/conf/DeviceConfig.h"
#include "device/video/NameGlyphs.h"
#include "device/video/VideoEncoder.h"
#include "plt/psdk_config.h"
#include "tests/device/device_services.h"
#include "tests/support/test_board.h"

namespace {

using Device::CVideoEncoder;
using Device::OsdNameEntry;
using Device::OsdNameList;
using TestSupport::BoardFile;
using TestSupport::ReadBoardFile;
using TestSupport::WriteBoardFile;

constexpr uint32_t kZhong = (0xD6 - 0x81) * 191 + (0xD0 - 0x40);  // GBK D6D0
constexpr uint32_t kWen = (0xCE - 0x81) * 191 + (0xC4 - 0x40);    // GBK CEC4
constexpr uint32_t kAsciiA = 24034 + 'A';

// Glyph row r (2 bytes) of the three glyphs the font holds.
uint16_t GlyphRow(uint32_t glyph, int r) {
    if (glyph == kZhong) return static_cast<uint16_t>(0x8001 | r << 8);
    if (glyph == kWen) return static_cast<uint16_t>(0x3C00 | r);
    if (glyph == kAsciiA) return static_cast<uint16_t>((0xA0 | r) << 8 | 0xFF);  // right half unused
    return 0;
}

bool Exists(const std::string& devicePath) {
    struct stat st;
    return ::stat(BoardFile(devicePath).c_str(), &st) == 0;
}

// Pixel (x, y) of a name file; width and height from its header.
struct NameBitmap {
    explicit NameBitmap(const std::string& devicePath) : bytes(ReadBoardFile(devicePath)) {
        if (bytes.size() >= 36) {
            width = static_cast<uint8_t>(bytes[32]) | static_cast<uint8_t>(bytes[33]) << 8;
            height = static_cast<uint8_t>(bytes[34]) | static_cast<uint8_t>(bytes[35]) << 8;
        }
    }
    bool Pixel(int x, int y) const {
        size_t at = 36 + static_cast<size_t>(y) * (width / 8) + x / 8;
        return (static_cast<uint8_t>(bytes[at]) >> (7 - x % 8)) & 1;
    }
    std::string bytes;
    int width = 0;
    int height = 0;
};

class NameFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(DeviceTest::StartServices());
        std::string font((24034 + 128) * 32, '\0');
        for (uint32_t g : {kZhong, kWen, kAsciiA}) {
            for (int r = 0; r < 16; ++r) {
                font[g * 32 + 2 * r] = static_cast<char>(GlyphRow(g, r) >> 8);
                font[g * 32 + 2 * r + 1] = static_cast<char>(GlyphRow(g, r) & 0xFF);
            }
        }
        WriteBoardFile("/opt/pelux/GBK16", font);
        // Only the two characters the tests use: U+4E2D and U+6587.
        std::string table(21792 * 4, '\0');
        auto put = [&](size_t entry, uint16_t gbk) {
            table[4 * entry + 2] = static_cast<char>(gbk & 0xFF);
            table[4 * entry + 3] = static_cast<char>(gbk >> 8);
        };
        put(0x4E2D - 19251, 0xD6D0);
        put(0x6587 - 19251, 0xCEC4);
        WriteBoardFile(Device::kUnicodeGbkTable, table);
    }
    void SetUp() override {
        ::unlink(BoardFile("/etc/GBK16").c_str());  // the test font below wins
        g_psdk_device_caps->watermark = 0x10;
        Encoding("gbk");
    }
    static void Encoding(const std::string& code) {
        WriteBoardFile("/etc/conf/userconfig.ini", "[USERINFO]\nTextOsdCode=" + code + "\n");
        Device::CDeviceConfig::Instance().DeviceConfGetUser();
    }
    static OsdNameEntry Entry(const std::string& name, int display = 1) {
        OsdNameEntry e{};
        std::memcpy(e.name, name.data(), std::min(name.size(), sizeof e.name));
        e.display = display;
        return e;
    }
    bool Set(const std::vector<OsdNameEntry>& entries) {
        OsdNameList list{entries.data(), static_cast<int32_t>(entries.size())};
        return encoder_.SetMulColOsdNameList(&list);
    }
    CVideoEncoder encoder_;
};

TEST_F(NameFiles, TwoWideAndOneAsciiCharacterInBothEncodings) {
    const struct {
        const char* code;
        std::string name;
    } rows[] = {{"gbk", "\xD6\xD0" "A\xCE\xC4"}, {"utf8", "\xE4\xB8\xAD" "A\xE6\x96\x87"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.code);
        Encoding(row.code);
        ASSERT_TRUE(Set({Entry(row.name)}));
        NameBitmap small("/etc/conf/ext_640_0");
        ASSERT_EQ(40, small.width);
        ASSERT_EQ(16, small.height);
        ASSERT_EQ(36u + 40 / 8 * 16, small.bytes.size());
        // Columns 0-15 the first glyph, 16-23 the left half of 'A', 24-39 the last.
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 40; ++x) {
                uint32_t g = x < 16 ? kZhong : x < 24 ? kAsciiA : kWen;
                int gx = x < 16 ? x : x < 24 ? x - 16 : x - 24;
                bool want = (GlyphRow(g, y) >> (15 - gx)) & 1;
                ASSERT_EQ(want, small.Pixel(x, y)) << x << "," << y;
            }
        }
        NameBitmap big("/etc/conf/ext_2304_0");
        ASSERT_EQ(160, big.width);
        ASSERT_EQ(64, big.height);
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 160; ++x) ASSERT_EQ(small.Pixel(x / 4, y / 4), big.Pixel(x, y)) << x << "," << y;
        }
    }
}

TEST_F(NameFiles, HiddenEntriesGetNoFilesAndLongNamesWork) {
    std::string longName(199, 'A');
    std::string unterminated(200, 'A');
    ASSERT_TRUE(Set({Entry("A", 0), Entry(longName), Entry(unterminated)}));
    EXPECT_FALSE(Exists("/etc/conf/ext_640_0"));
    EXPECT_FALSE(Exists("/etc/conf/ext_2304_0"));
    for (const char* path : {"/etc/conf/ext_640_1", "/etc/conf/ext_640_2"}) {
        SCOPED_TRACE(path);
        NameBitmap b(path);
        EXPECT_EQ(199 * 8, b.width);
        EXPECT_TRUE(b.Pixel(0, 0));
    }
    OsdNameEntry stored{};
    ASSERT_TRUE(encoder_.NameEntry(2, &stored));
    EXPECT_EQ(199u, strnlen(stored.name, sizeof stored.name));
}

TEST_F(NameFiles, BadCharactersAreBlankWideCharacters) {
    const struct {
        const char* code;
        std::string name;
        int width;
    } rows[] = {
        {"utf8", "\xFF", 16},                 // a 6-byte lead cut by the end
        {"utf8", "\xE4\xB8", 16},             // a cut 3-byte character
        {"utf8", "\xE2\x82\xAC", 16},         // a character the table lacks
        {"utf8", "\x80" "A", 24},             // a stray continuation byte
        {"gbk", "\xD6", 16},                  // half a GBK character
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Encoding(row.code);
        ASSERT_TRUE(Set({Entry(row.name)}));
        NameBitmap b("/etc/conf/ext_640_0");
        ASSERT_EQ(row.width, b.width);
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) ASSERT_FALSE(b.Pixel(x, y));
        }
    }
}

TEST_F(NameFiles, ANewListKeepsTheCameraNameFiles) {
    for (const char* f : {"/etc/conf/ext_640", "/etc/conf/ext_1280", "/etc/conf/ext_2304", "/etc/conf/ext_640_9",
                          "/etc/conf/ext_2304_9"}) {
        WriteBoardFile(f, "x");
    }
    ASSERT_TRUE(Set({Entry("A")}));
    EXPECT_TRUE(Exists("/etc/conf/ext_640"));
    EXPECT_TRUE(Exists("/etc/conf/ext_1280"));
    EXPECT_TRUE(Exists("/etc/conf/ext_2304"));
    EXPECT_FALSE(Exists("/etc/conf/ext_640_9"));
    EXPECT_FALSE(Exists("/etc/conf/ext_2304_9"));
    EXPECT_TRUE(Exists("/etc/conf/ext_640_0"));
}

TEST_F(NameFiles, RefusedListsKeepTheStoredOne) {
    ASSERT_TRUE(Set({Entry("A")}));
    EXPECT_FALSE(Set({}));
    OsdNameList none{nullptr, 3};
    EXPECT_FALSE(encoder_.SetMulColOsdNameList(&none));
    EXPECT_FALSE(encoder_.SetMulColOsdNameList(nullptr));
    g_psdk_device_caps->watermark = 0x0F;
    EXPECT_FALSE(Set({Entry("B")}));
    OsdNameEntry stored{};
    ASSERT_TRUE(encoder_.NameEntry(0, &stored));
    EXPECT_STREQ("A", stored.name);
    EXPECT_FALSE(encoder_.NameEntry(1, &stored));
    g_psdk_device_caps->watermark = 0x10;
    EXPECT_FALSE(Set({Entry("")}));  // an empty shown name has no file
}

// Rows of a Unifont glyph from its hex source: 16 rows of 2 bytes, a
// half-width glyph in the left byte.
std::vector<uint16_t> UnifontRows(uint32_t point) {
    std::ifstream hex("/usr/share/unifont/unifont.hex");
    char key[8];
    std::snprintf(key, sizeof key, "%04X:", point);
    std::string line;
    while (std::getline(hex, line)) {
        if (line.compare(0, 5, key) != 0) continue;
        const std::string bits = line.substr(5);
        const size_t perRow = bits.size() / 16;  // 2 or 4 hex digits
        std::vector<uint16_t> rows;
        for (int r = 0; r < 16; ++r) {
            auto v = static_cast<uint16_t>(std::stoul(bits.substr(r * perRow, perRow), nullptr, 16));
            rows.push_back(perRow == 2 ? static_cast<uint16_t>(v << 8) : v);
        }
        return rows;
    }
    return {};
}

// With the font the build makes from Unifont, a name's file shows Unifont's
// own glyphs: a wide character whole, an ASCII character's left half.
TEST_F(NameFiles, ProductFontDrawsUnifontGlyphs) {
    std::ifstream made(TestSupport::BuildDir() + "/bin/osd-data/opt/pelux/GBK16", std::ios::binary);
    ASSERT_TRUE(made.good()) << "the build makes the font (target osd_data)";
    std::stringstream font;
    font << made.rdbuf();
    WriteBoardFile("/etc/GBK16", font.str());
    const std::vector<uint16_t> zhong = UnifontRows(0x4E2D), a = UnifontRows('A');
    ASSERT_EQ(16u, zhong.size());
    ASSERT_EQ(16u, a.size());
    ASSERT_TRUE(Set({Entry("\xD6\xD0" "A")}));
    NameBitmap file("/etc/conf/ext_640_0");
    ASSERT_EQ(24, file.width);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 24; ++x) {
            bool want = x < 16 ? (zhong[y] >> (15 - x)) & 1 : (a[y] >> (15 - (x - 16))) & 1;
            ASSERT_EQ(want, file.Pixel(x, y)) << x << "," << y;
        }
    }
    ::unlink(BoardFile("/etc/GBK16").c_str());
}

}  // namespace

// Text from a font library: a small library of unifont glyphs (16 x 16 and
// 8 x 16) written on the board, with a locator of the test's own.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "src/base/src/Log.h"
#include "src/common/src/ext_osd_font.h"
#include "tests/support/test_board.h"

namespace {

constexpr char kLibraryPath[] = "/opt/fonts/osd.lib";

struct LibraryGlyph {
    int offset;
    int width;
    std::vector<uint8_t> bits;  // unifont rows
};

std::map<std::string, LibraryGlyph> gLibrary;
int gLocatorCalls = 0;
std::vector<int> gLocatorSizes;

int LibraryLocator(const char* character, int length, int size, int* offset, int* width) {
    ++gLocatorCalls;
    gLocatorSizes.push_back(size);
    auto it = gLibrary.find(std::string(character, length));
    if (it == gLibrary.end()) return -1;
    *offset = it->second.offset;
    *width = it->second.width;
    return 0;
}

// The unifont glyph of a code point: 16 rows of 1 or 2 bytes.
std::vector<uint8_t> Unifont(const char* code) {
    std::ifstream in("/usr/share/unifont/unifont.hex");
    std::string line;
    std::string key = std::string(code) + ":";
    while (std::getline(in, line)) {
        if (line.compare(0, key.size(), key) != 0) continue;
        std::vector<uint8_t> bytes;
        for (size_t i = key.size(); i + 1 < line.size(); i += 2) {
            bytes.push_back(static_cast<uint8_t>(std::stoi(line.substr(i, 2), nullptr, 16)));
        }
        return bytes;
    }
    return {};
}

class ExtOsdLibraryTest : public ::testing::Test {
protected:
    void SetUp() override {
        Base::LogSetFileOutput(false);
        gLibrary.clear();
        gLocatorCalls = 0;
        gLocatorSizes.clear();
        std::string file;
        struct {
            const char* utf8;
            const char* code;
        } glyphs[] = {{"A", "0041"}, {"\xE4\xB8\xAD", "4E2D"}, {"\xE6\x98\x9F", "661F"}};
        for (auto& g : glyphs) {
            LibraryGlyph glyph;
            glyph.bits = Unifont(g.code);
            ASSERT_FALSE(glyph.bits.empty()) << g.code;
            glyph.offset = static_cast<int>(file.size());
            glyph.width = static_cast<int>(glyph.bits.size()) / 16 * 8;
            file.append(glyph.bits.begin(), glyph.bits.end());
            gLibrary[g.utf8] = glyph;
        }
        // A glyph 12 pixels wide: not whole bytes.
        gLibrary["?"] = LibraryGlyph{0, 12, {}};
        TestSupport::WriteBoardFile(kLibraryPath, file);
    }

    // Draws into an 8-bit canvas (foreground 1, background 0).
    std::vector<uint8_t> Draw(const std::string& text, int size, int width, int height, int zoom,
                              int first = 0, const char* path = kLibraryPath,
                              ExtOsdGlyphLocator locator = LibraryLocator, int* result = nullptr) {
        std::vector<uint8_t> pixels(static_cast<size_t>(width) * height, 7);
        ExtOsdCanvas c;
        memset(&c, 0, sizeof c);
        c.pixels = pixels.data();
        c.width = static_cast<uint16_t>(width);
        c.height = static_cast<uint16_t>(height);
        c.format = 1;
        c.colours.c8[0] = 1;
        c.zoom = zoom;
        c.firstColumn = static_cast<uint16_t>(first);
        int r = StrOsd_Create(&c, text.data(), static_cast<int>(text.size()), size, path, locator);
        if (result != nullptr) *result = r;
        return pixels;
    }
};

bool GlyphBit(const LibraryGlyph& g, int x, int y) {
    int rowBytes = g.width / 8;
    return (g.bits[y * rowBytes + x / 8] & (0x80 >> (x % 8))) != 0;
}

TEST_F(ExtOsdLibraryTest, LibraryGlyphsAtTheirSizeAndEnlarged) {
    const std::string text = std::string("A") + "\xE4\xB8\xAD";
    for (int zoom : {1, 2, 3, 8}) {
        SCOPED_TRACE(zoom);
        const int size = 16 * zoom;
        const int width = 24 * zoom + 5;
        std::vector<uint8_t> pixels = Draw(text, size, width, size, zoom);
        const LibraryGlyph& a = gLibrary["A"];
        const LibraryGlyph& zh = gLibrary["\xE4\xB8\xAD"];
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < width; ++x) {
                int want = 0;
                if (x < 8 * zoom) want = GlyphBit(a, x / zoom, y / zoom);
                else if (x < 24 * zoom) want = GlyphBit(zh, (x - 8 * zoom) / zoom, y / zoom);
                ASSERT_EQ(want, pixels[static_cast<size_t>(y) * width + x]) << x << "," << y;
            }
        }
        EXPECT_EQ(std::vector<int>(2, 16), gLocatorSizes);
        gLocatorSizes.clear();
    }
}

TEST_F(ExtOsdLibraryTest, EnlargedRecordHoldsTheWholeGlyph) {
    FILE* file = fopen(TestSupport::BoardFile(kLibraryPath).c_str(), "rb");
    ASSERT_NE(nullptr, file);
    FontGlyphInfo info;
    memset(&info, 0, sizeof info);
    const uint8_t* glyph = nullptr;
    int index = -1, width = 0;
    ASSERT_EQ(1, GetFontLibraryAndInfo(32, "\xE4\xB8\xAD", 3, &glyph, &index, &width, file, &info,
                                       LibraryLocator, 2));
    EXPECT_EQ(32, width);
    EXPECT_EQ(128, info.bytes);
    EXPECT_EQ(0, index);
    // A second call takes the record without asking the locator.
    ASSERT_EQ(1, GetFontLibraryAndInfo(32, "\xE4\xB8\xAD", 3, &glyph, &index, &width, file, &info,
                                       LibraryLocator, 2));
    EXPECT_EQ(1, gLocatorCalls);
    free(info.data);
    fclose(file);
}

TEST_F(ExtOsdLibraryTest, ZoomsThatCannotEnlarge) {
    struct Case {
        int size, zoom;
        const char* log;
    } cases[] = {{30, 2, "15*15 can not enlarge!"}, {144, 9, "zoom = 9 error"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        testing::internal::CaptureStdout();
        std::vector<uint8_t> pixels = Draw("\xE4\xB8\xAD", c.size, 40, 4, c.zoom);
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, log.find(c.log)) << log;
        // Nothing of the glyph is drawn.
        for (uint8_t p : pixels) ASSERT_EQ(0, p);
    }
}

TEST_F(ExtOsdLibraryTest, FirstVisibleColumnShiftsTheText) {
    // Built-in digits at 16: "1234" is 40 columns wide.
    std::vector<uint8_t> whole = Draw("1234", 16, 40, 16, 0, 0, nullptr, nullptr);
    std::vector<uint8_t> window = Draw("1234", 16, 20, 16, 0, 10, nullptr, nullptr);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 20; ++x) ASSERT_EQ(whole[y * 40 + x + 10], window[y * 20 + x]) << x << "," << y;
    }
}

TEST_F(ExtOsdLibraryTest, BuiltInFontsDrawWhatTheTextDrawerDraws) {
    const std::string text = "12:30\xE6\x98\x9F";
    for (int size : {16, 32, 60, 99}) {
        SCOPED_TRACE(size);
        const int cell = ExtOsd_GetTableSize(size);
        const int width = 5 * ExtOsd_GetCharWidth(size) + cell + 3;
        std::vector<uint8_t> ours = Draw(text, size, width, cell + 2, 0, 0, nullptr, nullptr);
        std::vector<uint8_t> plain(ours.size(), 7);
        ExtOsdCanvas c;
        memset(&c, 0, sizeof c);
        c.pixels = plain.data();
        c.width = static_cast<uint16_t>(width);
        c.height = static_cast<uint16_t>(cell + 2);
        c.format = 1;
        c.colours.c8[0] = 1;
        ExtOsd_DrawText(&c, text.data(), static_cast<int>(text.size()), size, 2);
        EXPECT_EQ(plain, ours);
    }
}

TEST_F(ExtOsdLibraryTest, EachPositionLoadsItsGlyphOnce) {
    const std::string zh = "\xE4\xB8\xAD";
    Draw(zh + "A" + zh, 16, 40, 16, 1);
    EXPECT_EQ(3, gLocatorCalls);  // per byte position, first row only
}

TEST_F(ExtOsdLibraryTest, FailuresDrawNothingOfTheCharacter) {
    int result = -1;
    testing::internal::CaptureStdout();
    Draw("A", 16, 8, 16, 1, 0, "/opt/fonts/missing.lib", LibraryLocator, &result);
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(0, result);
    EXPECT_NE(std::string::npos, log.find("open fontlib[/opt/fonts/missing.lib] failed"));
    // A width of 12 is not whole bytes: the character is left out, A follows.
    std::vector<uint8_t> odd = Draw("?A", 16, 8, 16, 1);
    std::vector<uint8_t> plain = Draw("A", 16, 8, 16, 1);
    EXPECT_EQ(plain, odd);
    // A canvas taller than the glyphs reads no row past them.
    std::vector<uint8_t> tall = Draw("A", 16, 8, 40, 1);
    for (int y = 16; y < 40; ++y) {
        for (int x = 0; x < 8; ++x) ASSERT_EQ(0, tall[y * 8 + x]);
    }
    EXPECT_EQ(0, get_font_data(nullptr, nullptr, 4, 0));
}

}  // namespace

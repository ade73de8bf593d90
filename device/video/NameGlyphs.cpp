#include "device/video/NameGlyphs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"

namespace Device {
namespace {

struct GlyphTable {
    std::mutex lock;
    std::shared_ptr<const std::string> bytes;
    std::string path;  // host path the bytes came from
    off_t size = -1;
    time_t mtime = 0;
};

// The table file's bytes, read again only when the file changed.
std::shared_ptr<const std::string> GlyphTableBytes() {
    static GlyphTable table;
    std::lock_guard<std::mutex> hold(table.lock);
    const std::string path = Board::Path(kUnicodeGbkTable);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
        BASE_LOG(8, "%s open osdfile fail\n", kUnicodeGbkTable);
        return nullptr;
    }
    if (!table.bytes || table.path != path || table.size != st.st_size || table.mtime != st.st_mtime) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            BASE_LOG(8, "%s open osdfile fail\n", kUnicodeGbkTable);
            return nullptr;
        }
        table.bytes = std::make_shared<const std::string>(std::istreambuf_iterator<char>(in),
                                                          std::istreambuf_iterator<char>());
        table.path = path;
        table.size = st.st_size;
        table.mtime = st.st_mtime;
    }
    return table.bytes;
}

uint16_t GlyphEntryCode(const std::string& t, size_t index) {
    size_t at = index * 4;
    if (at + 4 > t.size()) return 0;
    return static_cast<uint16_t>(static_cast<uint8_t>(t[at + 3]) << 8 | static_cast<uint8_t>(t[at + 2]));
}

uint16_t GlyphEntryPoint(const std::string& t, size_t index) {
    size_t at = index * 4;
    return static_cast<uint16_t>(static_cast<uint8_t>(t[at]) | static_cast<uint8_t>(t[at + 1]) << 8);
}

}  // namespace

int utf82unicode(const uint8_t* bytes, size_t length, uint8_t out[2]) {
    if (!bytes || length == 0) return 0;
    auto cont = [&](size_t i) { return i < length && (bytes[i] & 0xC0) == 0x80; };
    uint8_t b0 = bytes[0];
    if (b0 < 0x80) {
        out[0] = b0;
        out[1] = 0;
        return 1;
    }
    if (b0 >= 0xC0 && b0 <= 0xDF) {
        if (!cont(1)) return 0;
        out[0] = static_cast<uint8_t>((bytes[1] & 0x3F) | (b0 << 6));
        out[1] = static_cast<uint8_t>((b0 >> 2) & 0x07);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        out[0] = static_cast<uint8_t>((bytes[2] & 0x3F) | (bytes[1] << 6));
        out[1] = static_cast<uint8_t>(((bytes[1] >> 2) & 0x0F) | (b0 << 4));
        return 3;
    }
    BASE_LOG(8, "[%s](%d) err\n", __FUNCTION__, __LINE__);
    return 0;
}

uint16_t UnicodeToGBK5(uint16_t c) {
    std::shared_ptr<const std::string> held = GlyphTableBytes();
    if (!held) return 0;
    const std::string& t = *held;
    const size_t entries = t.size() / 4;
    if (c >= 0x3041 && c <= 0x3129) return GlyphEntryCode(t, c - 11863u);
    if (c >= 0x3220 && c <= 0x3229) return GlyphEntryCode(t, c - 12138u);
    if (c >= 0x4E00 && c <= 0x9FA5) return GlyphEntryCode(t, c - 19251u);
    if (c >= 0xFF01 && c <= 0xFF5D) return GlyphEntryCode(t, c - 43589u);
    if (c >= 0xFFE0 && c <= 0xFFE5) return GlyphEntryCode(t, c - 43718u);
    if (c >= 0x3231 && c <= 0x33D5) {
        // The last match after the direct ranges counts.
        uint16_t found = 0;
        for (size_t i = 2816 / 4; i < entries; ++i) {
            if (GlyphEntryPoint(t, i) == c) found = GlyphEntryCode(t, i);
        }
        return found;
    }
    for (size_t i = 0; i < entries; ++i) {
        if (GlyphEntryPoint(t, i) == c) return GlyphEntryCode(t, i);
    }
    return 0;
}

void ExpandGlyph4x(const uint8_t glyph[32], uint8_t out[512]) {
    for (int row = 0; row < 16; ++row) {
        uint16_t bits = static_cast<uint16_t>(glyph[2 * row] << 8 | glyph[2 * row + 1]);
        uint64_t wide = 0;
        for (int b = 15; b >= 0; --b) {
            wide = (wide << 4) | ((bits >> b) & 1 ? 0xFu : 0u);
        }
        uint8_t line[8];
        for (int i = 0; i < 8; ++i) line[i] = static_cast<uint8_t>(wide >> (56 - 8 * i));
        for (int k = 0; k < 4; ++k) std::memcpy(out + (row * 4 + k) * 8, line, 8);
    }
}

namespace {

constexpr uint32_t kNameAsciiGlyphBase = 24034;
constexpr int kNameGlyphBytes = 32;

struct NameChar {
    enum Kind { kAscii, kGbk, kUtf8 } kind;
    size_t at;
    size_t length;
};

// Characters of a name: a byte below 0x80 is ASCII; a wider character
// takes 2 bytes in GBK, its lead byte's count in UTF-8, cut by the end.
std::vector<NameChar> NameChars(const char* name, size_t length, bool utf8) {
    std::vector<NameChar> out;
    const auto* b = reinterpret_cast<const uint8_t*>(name);
    for (size_t i = 0; i < length;) {
        size_t n = 1;
        NameChar::Kind kind = NameChar::kAscii;
        if (b[i] >= 0x80) {
            kind = utf8 ? NameChar::kUtf8 : NameChar::kGbk;
            if (!utf8 || b[i] < 0xE0) {
                n = 2;
            } else if (b[i] < 0xF0) {
                n = 3;
            } else if (b[i] < 0xF8) {
                n = 4;
            } else if (b[i] < 0xFC) {
                n = 5;
            } else {
                n = 6;
            }
            if (utf8 && b[i] < 0xC0) n = 1;  // a stray continuation byte
            n = std::min(n, length - i);
        }
        out.push_back(NameChar{kind, i, n});
        i += n;
    }
    return out;
}

// The 32-byte glyph of one character; all zero (blank) when it has none.
void NameGlyph(int font, const char* name, const NameChar& c, uint8_t glyph[kNameGlyphBytes]) {
    std::memset(glyph, 0, kNameGlyphBytes);
    const auto* b = reinterpret_cast<const uint8_t*>(name) + c.at;
    uint32_t index = 0;
    if (c.kind == NameChar::kAscii) {
        index = kNameAsciiGlyphBase + b[0];
    } else {
        uint8_t b1 = 0, b2 = 0;
        if (c.kind == NameChar::kGbk) {
            if (c.length < 2) return;
            b1 = b[0];
            b2 = b[1];
        } else {
            uint8_t point[2] = {0, 0};
            if (utf82unicode(b, c.length, point) < 2) return;  // invalid: drawn blank
            uint16_t code = UnicodeToGBK5(static_cast<uint16_t>(point[0] | point[1] << 8));
            if (code == 0) return;  // not in the table: blank, not a stray glyph
            b1 = static_cast<uint8_t>(code >> 8);
            b2 = static_cast<uint8_t>(code & 0xFF);
        }
        index = static_cast<uint8_t>(b1 + 127) * 191u + static_cast<uint8_t>(b2 - 64);
    }
    ssize_t got = ::pread(font, glyph, kNameGlyphBytes, static_cast<off_t>(index) * kNameGlyphBytes);
    if (got != kNameGlyphBytes) std::memset(glyph, 0, kNameGlyphBytes);
}

}  // namespace

std::string NameBitmapFileBytes(const char* name, size_t length, bool utf8, int size, int font, int* charCount,
                                int* asciiCount) {
    std::vector<NameChar> chars = NameChars(name, length, utf8);
    int ascii = 0;
    for (const NameChar& c : chars) ascii += c.kind == NameChar::kAscii;
    *charCount = static_cast<int>(chars.size());
    *asciiCount = ascii;
    if (chars.empty() || (size != 16 && size != 64)) return "";
    const int width = static_cast<int>(chars.size()) * size - ascii * size / 2;
    // Glyphs first, then rows: row r is every character's row r in turn.
    const size_t rowBytes = static_cast<size_t>(size) / 8;
    std::vector<std::vector<uint8_t>> glyphs;
    for (const NameChar& c : chars) {
        uint8_t small[kNameGlyphBytes];
        NameGlyph(font, name, c, small);
        if (size == 64) {
            std::vector<uint8_t> big(512);
            ExpandGlyph4x(small, big.data());
            glyphs.push_back(big);
        } else {
            glyphs.emplace_back(small, small + kNameGlyphBytes);
        }
    }
    std::string file(36, '\0');
    file[32] = static_cast<char>(width & 0xFF);
    file[33] = static_cast<char>((width >> 8) & 0xFF);
    file[34] = static_cast<char>(size);
    for (int r = 0; r < size; ++r) {
        for (size_t i = 0; i < chars.size(); ++i) {
            size_t take = chars[i].kind == NameChar::kAscii ? rowBytes / 2 : rowBytes;
            const uint8_t* row = glyphs[i].data() + static_cast<size_t>(r) * rowBytes;
            file.append(reinterpret_cast<const char*>(row), take);
        }
    }
    return file;
}

}  // namespace Device

#include "device/NameGlyphs.h"

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>

#include "src/base/Log.h"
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

}  // namespace Device

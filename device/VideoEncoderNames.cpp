// The extra name labels: the list the adaptor hands in, and each displayed
// name rendered once into a 16- and a 64-pixel 1-bit bitmap file with the
// GBK 16 x 16 font ("ext_640_<n>", "ext_2304_<n>": a 36-byte header with
// width and height at 32, then rows, most significant bit leftmost).
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "device/DeviceBox.h"
#include "device/NameGlyphs.h"
#include "device/VideoEncoder.h"
#include "plt/psdk_config.h"
#include "plt/psdk_context.h"
#include "plt/psdk_osd.h"
#include "src/base/Log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/file_write.h"

namespace Device {
namespace {

constexpr int kNameFirstLayer = 6;
constexpr uint32_t kNameAsciiGlyphBase = 24034;
constexpr int kNameGlyphBytes = 32;
constexpr const char* kNameFontPaths[] = {"/etc/GBK16", "/opt/pelux/GBK16"};

// Platform stream of an encoder channel: 0, 2, 1, 4; 5 (none) otherwise.
int NameStreamOf(int channel) {
    static const int kStreams[4] = {0, 2, 1, 4};
    return channel >= 0 && channel < 4 ? kStreams[channel] : 5;
}

std::string NameFile(int n, int size) {
    return std::string(IDeviceBox::Instance()->GetConfigPath()) + (size == 16 ? "/ext_640_" : "/ext_2304_") +
           std::to_string(n);
}

// Removes the name files of the previous list, in-process: the camera-name
// bitmaps ("ext_640", "ext_1280", ...) beside them stay.
void NameRemoveFiles() {
    const std::string dir = Board::Path(IDeviceBox::Instance()->GetConfigPath());
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
        const char* name = e->d_name;
        if (std::strncmp(name, "ext_640_", 8) == 0 || std::strncmp(name, "ext_2304_", 9) == 0) {
            ::unlinkat(::dirfd(d), name, 0);
        }
    }
    ::closedir(d);
}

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

bool CVideoEncoder::NameEntry(int n, OsdNameEntry* out) {
    std::lock_guard<std::mutex> lock(m_nameListLock);
    if (n < 0 || static_cast<size_t>(n) >= m_nameList.size()) return false;
    *out = m_nameList[static_cast<size_t>(n)];
    return true;
}

bool CVideoEncoder::SetMulColOsdNameList(const void* list) {
    BASE_LOG(3, "begin\n");
    if (!(g_psdk_device_caps->watermark & 0x10)) {
        BASE_LOG(8, "SetMulColOsdNameList Fail\n");
        return false;
    }
    const auto* holder = static_cast<const OsdNameList*>(list);
    if (!holder || !holder->entries || holder->count <= 0) {
        BASE_LOG(8, "m_osd_name_list is NULL or count %d\n", holder ? holder->count : 0);
        return false;
    }
    std::vector<OsdNameEntry> fresh(static_cast<size_t>(holder->count));
    for (size_t i = 0; i < fresh.size(); ++i) {
        fresh[i] = holder->entries[i];
        std::memset(fresh[i].name, 0, sizeof fresh[i].name);
        // Always terminated within the 200 bytes.
        size_t len = strnlen(holder->entries[i].name, sizeof fresh[i].name - 1);
        std::memcpy(fresh[i].name, holder->entries[i].name, len);
    }
    size_t old = 0;
    {
        std::lock_guard<std::mutex> lock(m_nameListLock);
        old = m_nameList.size();
        m_nameList.swap(fresh);
    }
    for (int channel = 0; channel < 7 && old > 0; ++channel) {
        for (size_t layer = kNameFirstLayer; layer < kNameFirstLayer + old && layer < PSDK_OSD_LAYERS; ++layer) {
            psdk_osd_destroy(NameStreamOf(channel), static_cast<int>(layer));
        }
    }
    NameRemoveFiles();
    for (int n = 0; n < holder->count; ++n) {
        if (holder->entries[n].display == 0) continue;
        if (!MakeMulColOsdFile(n, 16)) {
            BASE_LOG(8, "MakeMulColOsdFile Fontsize16 Fail\n");
            return false;
        }
        if (!MakeMulColOsdFile(n, 64)) {
            BASE_LOG(8, "MakeMulColOsdFile Fontsize56 Fail\n");
            return false;
        }
    }
    BASE_LOG(3, "end\n");
    return true;
}

bool CVideoEncoder::MakeMulColOsdFile(int n, int size) {
    if (size != 16 && size != 64) return false;
    OsdNameEntry entry{};
    if (!NameEntry(n, &entry)) return false;
    char code[16] = "";
    bool utf8 = IDeviceBox::Instance()->GetConfig("USERINFO", "TextOsdCode", code, sizeof code) &&
                std::strcmp(code, "utf8") == 0;
    const size_t length = strnlen(entry.name, sizeof entry.name);
    std::vector<NameChar> chars = NameChars(entry.name, length, utf8);
    int ascii = 0;
    for (const NameChar& c : chars) ascii += c.kind == NameChar::kAscii;
    BASE_LOG(3, "name=%s len=%d wordnum=%d asciinum=%d\n", entry.name, static_cast<int>(length),
             static_cast<int>(chars.size()), ascii);
    if (chars.empty()) return false;
    const int width = static_cast<int>(chars.size()) * size - ascii * size / 2;
    int font = -1;
    for (const char* path : kNameFontPaths) {
        font = ::open(Board::Path(path).c_str(), O_RDONLY | O_CLOEXEC);
        if (font >= 0) break;
    }
    if (font < 0) {
        BASE_LOG(8, "Can't Open GBKFILE\n");
        return false;
    }
    // Glyphs first, then rows: row r is every character's row r in turn.
    const size_t rowBytes = static_cast<size_t>(size) / 8;
    std::vector<std::vector<uint8_t>> glyphs;
    for (const NameChar& c : chars) {
        uint8_t small[kNameGlyphBytes];
        NameGlyph(font, entry.name, c, small);
        if (size == 64) {
            std::vector<uint8_t> big(512);
            ExpandGlyph4x(small, big.data());
            glyphs.push_back(big);
        } else {
            glyphs.emplace_back(small, small + kNameGlyphBytes);
        }
    }
    ::close(font);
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
    Board::ReplaceResult written = Board::ReplaceFile(NameFile(n, size), file.data(), file.size(), 0644);
    if (!written.ok()) {
        BASE_LOG(8, "open osdfile fail\n");
        return false;
    }
    return true;
}

}  // namespace Device

// Name labels as the adaptor hands them in (the user names them in the
// app), made into bitmap files as MakeMulColOsdFile does: the first byte
// picks the encoding (bit 0: UTF-8) and the glyph size (bit 1: 64), the
// rest is the name, cut at 199 bytes and at its first NUL. A file made has
// a whole header, rows of width / 8 bytes, and the width of its characters.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "device/video/NameGlyphs.h"
#include "fuzz/support/fuzz_support.h"
#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"

namespace {

// A font of marked glyphs and a table with a few code points, laid once.
int NameFuzzFont() {
    static int font = -1;
    if (font >= 0) return font;
    std::string glyphs((24034 + 128) * 32, '\0');
    for (size_t i = 0; i < glyphs.size(); i += 32) glyphs[i] = static_cast<char>(0x80 | (i / 32 % 127));
    FuzzSupport::WriteBoardFile("/opt/pelux/GBK16", glyphs);
    std::string table(21792 * 4, '\0');
    for (size_t e = 0; e < 21792; ++e) {
        table[4 * e + 2] = static_cast<char>(0x40 + e % 191);
        table[4 * e + 3] = static_cast<char>(0x81 + e % 126);
    }
    FuzzSupport::WriteBoardFile(Device::kUnicodeGbkTable, table);
    font = ::open(Board::Path("/opt/pelux/GBK16").c_str(), O_RDONLY | O_CLOEXEC);
    return font;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Base::LogSetLevel(9);
    if (size < 1) return 0;
    const int font = NameFuzzFont();
    const bool utf8 = data[0] & 1;
    const int glyph = data[0] & 2 ? 64 : 16;
    char name[200] = {};
    std::memcpy(name, data + 1, std::min<size_t>(size - 1, 199));
    const size_t length = strnlen(name, sizeof name);
    int chars = -1, ascii = -1;
    const std::string file = Device::NameBitmapFileBytes(name, length, utf8, glyph, font, &chars, &ascii);
    if (chars < 0 || ascii < 0 || ascii > chars || static_cast<size_t>(chars) > length) FuzzSupport::Fail("counts");
    if (length == 0) {
        if (!file.empty()) FuzzSupport::Fail("file of an empty name");
        return 0;
    }
    if (file.size() < 36) FuzzSupport::Fail("header");
    const int width = static_cast<uint8_t>(file[32]) | static_cast<uint8_t>(file[33]) << 8;
    const int height = static_cast<uint8_t>(file[34]) | static_cast<uint8_t>(file[35]) << 8;
    if (width != chars * glyph - ascii * glyph / 2 || width % 8 != 0) FuzzSupport::Fail("width");
    if (height != glyph) FuzzSupport::Fail("height");
    if (file.size() != 36 + static_cast<size_t>(width) * glyph / 8) FuzzSupport::Fail("rows");
    return 0;
}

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

#include "device/conf/IDeviceBox.h"
#include "device/video/NameGlyphs.h"
#include "device/video/VideoEncoder.h"
#include "plt/psdk_config.h"
#include "plt/psdk_context.h"
#include "plt/psdk_osd.h"
#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/file_write.h"

namespace Device {
namespace {

constexpr int kNameFirstLayer = 6;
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
    int font = -1;
    for (const char* path : kNameFontPaths) {
        font = ::open(Board::Path(path).c_str(), O_RDONLY | O_CLOEXEC);
        if (font >= 0) break;
    }
    int chars = 0, ascii = 0;
    const std::string file = NameBitmapFileBytes(entry.name, length, utf8, size, font, &chars, &ascii);
    if (font >= 0) ::close(font);
    BASE_LOG(3, "name=%s len=%d wordnum=%d asciinum=%d\n", entry.name, static_cast<int>(length), chars, ascii);
    if (chars == 0) return false;
    if (font < 0) {
        BASE_LOG(8, "Can't Open GBKFILE\n");
        return false;
    }
    Board::ReplaceResult written = Board::ReplaceFile(NameFile(n, size), file.data(), file.size(), 0644);
    if (!written.ok()) {
        BASE_LOG(8, "open osdfile fail\n");
        return false;
    }
    return true;
}

}  // namespace Device

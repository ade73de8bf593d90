// Privacy regions: the user's masked rectangles, kept in "region.cfg" as
// "count;" then "x,y,w,h,255,r,g,b," per region, and applied as solid
// covers of the platform streams.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "device/conf/IDeviceBox.h"
#include "device/video/PrivacyFile.h"
#include "device/video/VideoEncoder.h"
#include "plt/psdk_config.h"
#include "plt/psdk_osd.h"
#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/file_write.h"

namespace Device {
namespace {

constexpr int kPrivacyLastStream = 6;
constexpr size_t kPrivacyFileMax = 64 * 1024;  // far above any real list

bool PrivacyEnabled() { return g_psdk_device_caps->privacy_region != 0; }

std::string PrivacyFile() {
    return std::string(IDeviceBox::Instance()->GetConfigPath()) + "/" + CVideoEncoder::kRegionFile;
}

// Platform stream of an encoder channel: 0, 2, 1, 4; 5 (none) otherwise.
int PrivacyStreamOf(int channel) {
    static const int kStreams[4] = {0, 2, 1, 4};
    return channel >= 0 && channel < 4 ? kStreams[channel] : 5;
}

uint32_t PrivacyComponent(int v) { return static_cast<uint32_t>(v) & 0xFF; }

}  // namespace

bool CVideoEncoder::RemoveCovers(int stream) { return psdk_cover_destroy(stream) == 0; }

bool CVideoEncoder::DoPrivacyOn(int stream) {
    if (!PrivacyEnabled()) return true;
    std::ifstream in(Board::Path(PrivacyFile()), std::ios::binary);
    if (!in) return false;
    std::string text;
    text.resize(kPrivacyFileMax);
    in.read(&text[0], static_cast<std::streamsize>(kPrivacyFileMax));
    text.resize(static_cast<size_t>(in.gcount()));
    int count = 0;
    // Parsing stops at the first group that does not parse: a stated count
    // never outruns the file.
    std::vector<PrivacyRegion> regions = PrivacyFileParse(text, &count);
    BASE_LOG(3, "psdk %d, Got %d privacy region(s).\n", stream, count);
    for (size_t i = 0; i < regions.size(); ++i) {
        const PrivacyRegion& r = regions[i];
        BASE_LOG(3, "  Privacy region [%d], pos: %dx%d(%dx%d), color: (%d,%d,%d)\n", static_cast<int>(i), r.x, r.y,
                 r.width, r.height, r.red, r.green, r.blue);
        psdk_cover_attr cover{};
        cover.color = PrivacyComponent(r.red) << 16 | PrivacyComponent(r.green) << 8 | PrivacyComponent(r.blue);
        cover.place.pos_mode = 1;
        cover.place.size_mode = 1;
        cover.place.x = r.x;
        cover.place.y = r.y;
        cover.place.width = r.width;
        cover.place.height = r.height;
        psdk_cover_create(stream, &cover);  // a fifth cover is refused; the stream gets fewer
    }
    if (static_cast<int>(regions.size()) < count) {
        BASE_LOG(7, "privacy region [%d] does not parse\n", static_cast<int>(regions.size()));
    }
    return !regions.empty();
}

bool CVideoEncoder::SetPrivacyRegions(const PrivacyRegion* regions, int count) {
    std::lock_guard<std::mutex> lock(m_privacyLock);
    if (!PrivacyEnabled()) return true;
    for (int s = 0; s <= kPrivacyLastStream; ++s) psdk_cover_destroy(s);
    const std::string path = PrivacyFile();
    if (!regions || count <= 0) {
        if (::unlink(Board::Path(path).c_str()) != 0 && errno != ENOENT) {
            BASE_LOG(8, "remove %s failed: %d\n", path.c_str(), errno);
            return false;
        }
        return true;
    }
    const std::string text = PrivacyFileText(regions, count);
    Board::ReplaceResult written = Board::ReplaceFile(path, text.data(), text.size(), 0644);
    if (!written.ok()) {
        BASE_LOG(8, "write %s failed: %s %d\n", path.c_str(), Board::ReplaceStepName(written.failed), written.error);
    }
    // The old regions stay in force when the new ones could not be stored.
    bool applied = false;
    for (int s = 0; s <= kPrivacyLastStream; ++s) {
        applied = DoPrivacyOn(s);
        if (!applied) break;
    }
    return written.ok() && applied;
}

bool CVideoEncoder::PrivacyOnChannel(int channel) {
    std::lock_guard<std::mutex> lock(m_privacyLock);
    return DoPrivacyOn(PrivacyStreamOf(channel));
}

bool CVideoEncoder::PrivacyOffChannel(int channel) {
    std::lock_guard<std::mutex> lock(m_privacyLock);
    return !PrivacyEnabled() || RemoveCovers(PrivacyStreamOf(channel));
}

bool CVideoEncoder::PrivacyOn() {
    std::lock_guard<std::mutex> lock(m_privacyLock);
    return DoPrivacyOn(3);
}

bool CVideoEncoder::PrivacyOff() {
    std::lock_guard<std::mutex> lock(m_privacyLock);
    return !PrivacyEnabled() || RemoveCovers(3);
}

}  // namespace Device

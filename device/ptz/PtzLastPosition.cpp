#include "device/ptz/PtzLastPosition.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "device/ptz/PtzGeometry.h"
#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/file_write.h"

namespace Device {
namespace Internal {

namespace {
// A valid file is some thirty bytes; more is not ours to read.
constexpr size_t kPtzLastPositionMaxBytes = 256;
}  // namespace

PtzLastPosition ParsePtzLastPosition(const char* data, size_t size) {
    PtzLastPosition out;
    std::string text(data, size < kPtzLastPositionMaxBytes ? size : kPtzLastPositionMaxBytes);
    int n = std::sscanf(text.c_str(), "%f %f %d", &out.pan, &out.tilt, &out.valid);
    out.fields = n < 0 ? 0 : n;
    return out;
}

bool PtzLastPositionUsable(PtzLastPosition* position) {
    if (position->fields < 3 || position->valid != 1) return false;
    if (std::isnan(position->pan) || std::isnan(position->tilt)) return false;
    position->pan = PtzClamp(position->pan, -1.0f, 1.0f);
    position->tilt = PtzClamp(position->tilt, -1.0f, 1.0f);
    return true;
}

std::string FormatPtzLastPosition(float pan, float tilt) {
    char buf[96];
    int n = std::snprintf(buf, sizeof buf, "%f %f 1", pan, tilt);
    return std::string(buf, n < 0 ? 0 : (static_cast<size_t>(n) < sizeof buf ? n : sizeof buf - 1));
}

bool ReadPtzLastPosition(const std::string& devicePath, PtzLastPosition* out) {
    int fd = ::open(Board::Path(devicePath).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        BASE_LOG(7, "Ptz config file is not existed!\n");
        return false;
    }
    char buf[kPtzLastPositionMaxBytes];
    size_t have = 0;
    while (have < sizeof buf) {
        ssize_t n = ::read(fd, buf + have, sizeof buf - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += static_cast<size_t>(n);
    }
    ::close(fd);
    *out = ParsePtzLastPosition(buf, have);
    BASE_LOG(3, "ptz.cfg: panval %f, tiltval %f, nvalid %d, num %d\n", out->pan, out->tilt,
             out->valid, out->fields);
    return true;
}

bool WritePtzLastPosition(const std::string& devicePath, float pan, float tilt) {
    std::string text = FormatPtzLastPosition(pan, tilt);
    if (!Board::ReplaceFile(devicePath, text.data(), text.size(), 0644).ok()) {
        BASE_LOG(8, "Failed to open Ptz config file to write!\n");
        return false;
    }
    BASE_LOG(3, "Set last position %f, %f\n", pan, tilt);
    return true;
}

}  // namespace Internal
}  // namespace Device

#include "device/ptz/PtzCruiseFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>

#include "src/base/src/Log.h"
#include "src/cg/board/file_write.h"
#include "src/cg/board/board_root.h"

namespace Device {
namespace Internal {

namespace {
// 99 entries of at most 25 characters and the count fit well inside.
constexpr size_t kPtzCruiseMaxBytes = 4096;

double PtzCruiseClamp(double v) {
    if (std::isnan(v)) return 0;
    return v < -1 ? -1 : (v > 1 ? 1 : v);
}

// A run of 1..9 decimal digits, the whole field.
bool PtzCruiseDigits(const std::string& field, int* value) {
    if (field.empty() || field.size() > 9) return false;
    for (char c : field) {
        if (c < '0' || c > '9') return false;
    }
    *value = std::atoi(field.c_str());
    return true;
}

// A plain non-negative decimal, the whole field.
bool PtzCruiseMagnitude(const std::string& field, double* value) {
    if (field.empty() || field.size() > 32) return false;
    for (char c : field) {
        if (!((c >= '0' && c <= '9') || c == '.')) return false;
    }
    char* end = nullptr;
    *value = std::strtod(field.c_str(), &end);
    return end && *end == '\0' && std::isfinite(*value);
}

bool PtzCruiseEntry(const std::string& entry, PtzCruisePoint* point) {
    std::string field[5];
    size_t start = 0;
    for (int i = 0; i < 5; ++i) {
        const size_t colon = entry.find(':', start);
        if ((colon == std::string::npos) != (i == 4)) return false;
        field[i] = entry.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        start = colon + 1;
    }
    int index = 0, panSign = 0, tiltSign = 0;
    double pan = 0, tilt = 0;
    if (!PtzCruiseDigits(field[0], &index) || !PtzCruiseDigits(field[1], &panSign) ||
        !PtzCruiseMagnitude(field[2], &pan) || !PtzCruiseDigits(field[3], &tiltSign) ||
        !PtzCruiseMagnitude(field[4], &tilt) || panSign > 1 || tiltSign > 1) {
        return false;
    }
    point->id = index;
    point->pan = PtzCruiseClamp(panSign ? pan : -pan);
    point->tilt = PtzCruiseClamp(tiltSign ? tilt : -tilt);
    return true;
}
}  // namespace

std::string FormatPtzCruiseFile(const PtzCruisePoint* points, int count) {
    if (!points || count <= 0) return "0;0:0:0:0:0";
    if (count > kPtzCruiseMaxPoints) count = kPtzCruiseMaxPoints;
    std::string text = std::to_string(count);
    for (int i = 0; i < count; ++i) {
        const double pan = PtzCruiseClamp(points[i].pan);
        const double tilt = PtzCruiseClamp(points[i].tilt);
        char entry[64];
        const int n = std::snprintf(entry, sizeof entry, ";%d:%d:%f:%d:%f", i, pan >= 0 ? 1 : 0, std::fabs(pan),
                                    tilt >= 0 ? 1 : 0, std::fabs(tilt));
        if (n > 0) text.append(entry, static_cast<size_t>(n) < sizeof entry ? n : sizeof entry - 1);
    }
    return text;
}

std::vector<PtzCruisePoint> ParsePtzCruiseFile(const char* data, size_t size) {
    std::vector<PtzCruisePoint> points;
    if (!data) return points;
    size = std::min(size, kPtzCruiseMaxBytes);
    const std::string text(data, strnlen(data, size));
    size_t semi = text.find(';');
    if (semi == std::string::npos) return points;
    const std::string head = text.substr(0, semi);
    int count = 0;
    if (head.size() > 9) {
        // More digits than any count: as many as may be there.
        bool digits = true;
        for (char c : head) digits = digits && c >= '0' && c <= '9';
        if (!digits) return points;
        count = kPtzCruiseMaxPoints;
    } else if (!PtzCruiseDigits(head, &count)) {
        return points;
    }
    if (count > kPtzCruiseMaxPoints) count = kPtzCruiseMaxPoints;
    while (static_cast<int>(points.size()) < count && semi != std::string::npos) {
        const size_t next = text.find(';', semi + 1);
        const std::string entry =
            text.substr(semi + 1, next == std::string::npos ? std::string::npos : next - semi - 1);
        PtzCruisePoint point = {};
        if (!PtzCruiseEntry(entry, &point)) break;
        points.push_back(point);
        semi = next;
    }
    return points;
}

std::vector<PtzCruisePoint> ReadPtzCruiseFile(const std::string& devicePath) {
    const int fd = ::open(Board::Path(devicePath).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buf[kPtzCruiseMaxBytes];
    size_t have = 0;
    while (have < sizeof buf) {
        const ssize_t n = ::read(fd, buf + have, sizeof buf - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += static_cast<size_t>(n);
    }
    ::close(fd);
    std::vector<PtzCruisePoint> points = ParsePtzCruiseFile(buf, have);
    BASE_LOG(3, "buf is %.*s num is %d\n", static_cast<int>(have), buf, static_cast<int>(points.size()));
    for (const PtzCruisePoint& p : points) {
        BASE_LOG(3, "num is %d id is %d pan is %f tilt is %f\n", static_cast<int>(points.size()), p.id, p.pan,
                 p.tilt);
    }
    return points;
}

bool WritePtzCruiseFile(const std::string& devicePath, const PtzCruisePoint* points, int count) {
    const std::string text = FormatPtzCruiseFile(points, count);
    return Board::ReplaceFile(devicePath, text.data(), text.size(), 0644).ok();
}

}  // namespace Internal
}  // namespace Device

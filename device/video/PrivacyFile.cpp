#include "device/video/PrivacyFile.h"

#include <cstdio>

namespace Device {

std::vector<PrivacyRegion> PrivacyFileParse(const std::string& text, int* stated) {
    std::vector<PrivacyRegion> out;
    int count = 0;
    int used = 0;
    if (std::sscanf(text.c_str(), "%d;%n", &count, &used) != 1 || used == 0) count = 0;
    *stated = count;
    const char* p = text.c_str() + used;
    for (int i = 0; i < count; ++i) {
        PrivacyRegion r{};
        int n = 0;
        if (std::sscanf(p, "%d,%d,%d,%d,%d,%d,%d,%d,%n", &r.x, &r.y, &r.width, &r.height, &r.reserved5, &r.red,
                        &r.green, &r.blue, &n) != 8 ||
            n == 0) {
            break;
        }
        p += n;
        out.push_back(r);
    }
    return out;
}

std::string PrivacyFileText(const PrivacyRegion* regions, int count) {
    std::string text = std::to_string(count) + ";";
    for (int i = 0; i < count; ++i) {
        const PrivacyRegion& r = regions[i];
        char group[160];
        std::snprintf(group, sizeof group, "%d,%d,%d,%d,255,%d,%d,%d,", r.x, r.y, r.width, r.height, r.red, r.green,
                      r.blue);
        text += group;
    }
    return text;
}

}  // namespace Device

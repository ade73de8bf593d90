// Frames of an H.264 Annex B stream without access-unit delimiters (the
// replay clips): every slice ends a frame, the parameter sets before a key
// slice go with it.
#pragma once

#include <string>
#include <vector>

namespace BenchSupport {

struct AnnexBFrame {
    std::string data;
    bool key;
};

inline std::vector<AnnexBFrame> H264Frames(const std::string& es) {
    std::vector<AnnexBFrame> frames;
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1) starts.push_back(i > 0 && es[i - 1] == 0 ? i - 1 : i);
    std::string pending;
    bool key = false;
    for (size_t n = 0; n < starts.size(); ++n) {
        const size_t end = n + 1 < starts.size() ? starts[n + 1] : es.size();
        const std::string unit = es.substr(starts[n], end - starts[n]);
        const size_t header = unit.find('\x01') + 1;
        const int type = header < unit.size() ? (unit[header] & 0x1F) : 0;
        pending += unit;
        if (type == 5) key = true;
        if (type == 1 || type == 5) {
            frames.push_back({pending, key});
            pending.clear();
            key = false;
        }
    }
    return frames;
}

}  // namespace BenchSupport

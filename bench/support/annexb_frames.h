// Frames of an H.264 Annex B stream without access-unit delimiters (the
// replay clips): every slice ends a frame, the parameter sets before a key
// slice go with it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace BenchSupport {

// A frame as a stretch of the stream: units follow each other, so a frame
// is the bytes from its first unit's start code to its slice's end.
struct AnnexBSpan {
    size_t offset;
    size_t size;
    bool key;
};

inline std::vector<AnnexBSpan> H264FrameSpans(std::string_view es) {
    const std::string_view code("\0\0\1", 3);
    std::vector<size_t> starts;
    for (size_t i = es.find(code); i != std::string_view::npos && i + 3 < es.size(); i = es.find(code, i + 1))
        starts.push_back(i > 0 && es[i - 1] == 0 ? i - 1 : i);
    std::vector<AnnexBSpan> frames;
    size_t pending = std::string_view::npos;
    bool key = false;
    for (size_t n = 0; n < starts.size(); ++n) {
        const size_t end = n + 1 < starts.size() ? starts[n + 1] : es.size();
        const size_t header = es.find('\x01', starts[n]) + 1;
        const int type = header < end ? (es[header] & 0x1F) : 0;
        if (pending == std::string_view::npos) pending = starts[n];
        if (type == 5) key = true;
        if (type == 1 || type == 5) {
            frames.push_back({pending, end - pending, key});
            pending = std::string_view::npos;
            key = false;
        }
    }
    return frames;
}

struct AnnexBFrame {
    std::string data;
    bool key;
};

inline std::vector<AnnexBFrame> H264Frames(const std::string& es) {
    std::vector<AnnexBFrame> frames;
    for (const AnnexBSpan& f : H264FrameSpans(es)) frames.push_back({es.substr(f.offset, f.size), f.key});
    return frames;
}

}  // namespace BenchSupport

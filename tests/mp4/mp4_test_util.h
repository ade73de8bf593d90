// Reading back what the MP4 writer wrote, for its tests: the boxes of a
// file (type, offset, size, children) and a scratch descriptor on the board.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/test_board.h"

namespace Mp4Test {

struct Box {
    std::string type;
    uint64_t offset = 0, size = 0, header = 8;
    std::vector<Box> children;
};

inline uint32_t U32(const std::string& d, uint64_t at) {
    if (at + 4 > d.size()) return 0;
    return (uint32_t(uint8_t(d[at])) << 24) | (uint32_t(uint8_t(d[at + 1])) << 16) |
           (uint32_t(uint8_t(d[at + 2])) << 8) | uint8_t(d[at + 3]);
}
inline uint64_t U64(const std::string& d, uint64_t at) {
    return (uint64_t(U32(d, at)) << 32) | U32(d, at + 4);
}

// Containers whose children are walked; entries inside "stsd" are not.
inline bool IsContainer(const std::string& t) {
    return t == "moov" || t == "trak" || t == "mdia" || t == "minf" || t == "dinf" ||
           t == "stbl" || t == "udta" || t == "edts";
}

inline std::vector<Box> Walk(const std::string& d, uint64_t from, uint64_t to, bool* clean) {
    std::vector<Box> boxes;
    uint64_t at = from;
    while (at + 8 <= to) {
        Box b;
        b.offset = at;
        b.size = U32(d, at);
        b.type = d.substr(at + 4, 4);
        if (b.size == 1) {
            b.size = U64(d, at + 8);
            b.header = 16;
        }
        if (b.size < 8 || at + b.size > to) {
            *clean = false;
            return boxes;
        }
        if (IsContainer(b.type) && b.type != "edts")
            b.children = Walk(d, at + 8, at + b.size, clean);
        boxes.push_back(b);
        at += b.size;
    }
    if (at != to) *clean = false;
    return boxes;
}

inline std::vector<Box> WalkFile(const std::string& d, bool* clean) {
    *clean = true;
    return Walk(d, 0, d.size(), clean);
}

// The first box along a path of types ("moov/trak/mdia/mdhd"), or null.
inline const Box* Find(const std::vector<Box>& boxes, const std::string& path) {
    size_t slash = path.find('/');
    std::string head = path.substr(0, slash);
    for (const Box& b : boxes) {
        if (b.type != head) continue;
        if (slash == std::string::npos) return &b;
        return Find(b.children, path.substr(slash + 1));
    }
    return nullptr;
}

inline std::vector<std::string> Types(const std::vector<Box>& boxes) {
    std::vector<std::string> t;
    for (const Box& b : boxes) t.push_back(b.type);
    return t;
}

// A new empty scratch file on the board, open read-write.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& name) : m_path(TestSupport::BoardFile("/tmp/" + name)) {
        TestSupport::WriteBoardFile("/tmp/" + name, "");
        m_fd = ::open(m_path.c_str(), O_RDWR | O_TRUNC);
    }
    ~ScratchFile() {
        if (m_fd > 0) ::close(m_fd);
    }
    int fd() const { return m_fd; }
    std::string Bytes() const {
        std::string d;
        char buf[65536];
        ::lseek(m_fd, 0, SEEK_SET);
        ssize_t n;
        while ((n = ::read(m_fd, buf, sizeof buf)) > 0) d.append(buf, static_cast<size_t>(n));
        return d;
    }

private:
    std::string m_path;
    int m_fd = -1;
};

}  // namespace Mp4Test

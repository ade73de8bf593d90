// A bounds-checked walk over the chunks of a RIFF/WAVE stream, shared by the
// prompt-file header reader and the data-offset finder of the camera core.
// Chunk sizes come from the file and are never trusted: every skip is
// checked against what the source really holds, and the pad byte after an
// odd-sized chunk is honoured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace Riff {

// Where the bytes come from.
class Source {
public:
    virtual ~Source() = default;
    // Reads up to n bytes; the count read (less only at the end).
    virtual size_t Read(void* out, size_t n) = 0;
    // Moves n bytes on; false when the source ends first (a buffer) or the
    // stream cannot move (a file; skipping past its end shows up at the
    // next read).
    virtual bool Skip(uint64_t n) = 0;
};

class BufferSource : public Source {
public:
    BufferSource(const void* data, size_t length)
        : data_(static_cast<const uint8_t*>(data)), length_(length) {}
    size_t Read(void* out, size_t n) override;
    bool Skip(uint64_t n) override;

private:
    const uint8_t* data_;
    size_t length_;
    size_t pos_ = 0;
};

class FileSource : public Source {
public:
    explicit FileSource(FILE* file) : file_(file) {}
    size_t Read(void* out, size_t n) override;
    bool Skip(uint64_t n) override;

private:
    FILE* file_;
};

// The 12 bytes "RIFF" size "WAVE".
struct Header {
    char riffId[4];
    uint32_t riffSize;
    char waveId[4];
};

enum class HeaderResult { Ok, Short, NotRiff, NotWave };

// Reads the header; the identifiers are compared without regard to case.
// The fields read are stored even when a check fails.
HeaderResult ReadHeader(Source& source, Header* out);

struct Chunk {
    char id[4];
    uint32_t size;
    uint64_t offset;  // of the chunk's 8-byte header from the file's start
    uint64_t BodyOffset() const { return offset + 8; }
};

// Walks the chunks after the 12-byte header.
class Walker {
public:
    explicit Walker(Source& source) : source_(source) {}
    // The next chunk header; false when fewer than 8 bytes remain.
    bool Next(Chunk* out);
    // Skips the whole body of the chunk Next gave and its pad byte.
    bool SkipBody(const Chunk& chunk);
    // Reads up to n bytes of the body (n at most the chunk size), then
    // consumes the rest of the body and the pad byte by reading. False when
    // the source ends within the body.
    bool ReadBody(const Chunk& chunk, void* out, size_t n);

private:
    Source& source_;
    uint64_t pos_ = 12;
};

// True when the identifier's first `count` characters equal the name
// without regard to case.
bool IdIs(const char* id, const char* name, size_t count = 4);

inline uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

}  // namespace Riff

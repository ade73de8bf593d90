#include "src/common/src/riff_chunks.h"

#include <sys/types.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace Riff {

size_t BufferSource::Read(void* out, size_t n) {
    size_t take = std::min(n, length_ - pos_);
    std::memcpy(out, data_ + pos_, take);
    pos_ += take;
    return take;
}

bool BufferSource::Skip(uint64_t n) {
    if (n > length_ - pos_) {
        pos_ = length_;
        return false;
    }
    pos_ += static_cast<size_t>(n);
    return true;
}

size_t FileSource::Read(void* out, size_t n) { return std::fread(out, 1, n, file_); }

bool FileSource::Skip(uint64_t n) {
    if (n <= static_cast<uint64_t>(INT64_MAX) &&
        fseeko(file_, static_cast<off_t>(n), SEEK_CUR) == 0) {
        return true;
    }
    // Not seekable (a pipe): read past the bytes instead.
    uint8_t scratch[512];
    while (n > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(n, sizeof(scratch)));
        size_t got = Read(scratch, want);
        n -= got;
        if (got < want) return false;
    }
    return true;
}

bool IdIs(const char* id, const char* name, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (std::toupper(static_cast<unsigned char>(id[i])) !=
            std::toupper(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    return true;
}

HeaderResult ReadHeader(Source& source, Header* out) {
    uint8_t raw[12];
    if (source.Read(raw, sizeof(raw)) < sizeof(raw)) return HeaderResult::Short;
    std::memcpy(out->riffId, raw, 4);
    if (!IdIs(out->riffId, "RIFF")) return HeaderResult::NotRiff;
    out->riffSize = Le32(raw + 4);
    std::memcpy(out->waveId, raw + 8, 4);
    if (!IdIs(out->waveId, "WAVE")) return HeaderResult::NotWave;
    return HeaderResult::Ok;
}

bool Walker::Next(Chunk* out) {
    uint8_t raw[8];
    if (source_.Read(raw, sizeof(raw)) < sizeof(raw)) return false;
    std::memcpy(out->id, raw, 4);
    out->size = Le32(raw + 4);
    out->offset = pos_;
    pos_ += 8;
    return true;
}

bool Walker::SkipBody(const Chunk& chunk) {
    uint64_t span = static_cast<uint64_t>(chunk.size) + (chunk.size & 1u);
    pos_ += span;
    return source_.Skip(span);
}

bool Walker::ReadBody(const Chunk& chunk, void* out, size_t n) {
    n = std::min<size_t>(n, chunk.size);
    if (source_.Read(out, n) < n) return false;
    uint64_t rest = static_cast<uint64_t>(chunk.size) - n;
    pos_ += n;
    uint8_t scratch[256];
    while (rest > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(rest, sizeof(scratch)));
        if (source_.Read(scratch, want) < want) return false;
        rest -= want;
        pos_ += want;
    }
    if (chunk.size & 1u) {
        // A missing pad byte at the very end is not an error of this chunk.
        if (source_.Read(scratch, 1) == 1) ++pos_;
    }
    return true;
}

}  // namespace Riff

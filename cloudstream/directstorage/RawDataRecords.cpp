#include "cloudstream/directstorage/RawDataRecords.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void RawPut16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void RawPut32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t RawGet32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Numbers keep at most 14 characters of their text.
template <size_t N>
void RawNumberText(char (&out)[N], const char* format, long long value) {
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    std::snprintf(out, N, "%.14s", text);
}

}  // namespace

void RawHeaderEncode(const RawDataRecordHeader& header, uint8_t out[kRawHeaderBytes]) {
    out[0] = header.kind;
    out[1] = header.sync;
    RawPut16(out + 2, header.span);
    RawPut32(out + 4, header.length);
    RawPut32(out + 8, header.time);
    RawPut32(out + 12, header.seq);
}

RawDataRecordHeader RawHeaderDecode(const uint8_t in[kRawHeaderBytes]) {
    RawDataRecordHeader header;
    header.kind = in[0];
    header.sync = in[1];
    header.span = static_cast<uint16_t>(in[2] | in[3] << 8);
    header.length = RawGet32(in + 4);
    header.time = RawGet32(in + 8);
    header.seq = RawGet32(in + 12);
    return header;
}

void RawDataIndexBlock::Encode(uint8_t out[kRawIndexBlockBytes]) const {
    std::memset(out, 0, kRawIndexBlockBytes);
    RawPut32(out, size);
    RawPut32(out + 4, span);
    const uint32_t n = count < kRawIndexEntriesMax ? count : kRawIndexEntriesMax;
    RawPut32(out + 8, n);
    for (uint32_t i = 0; i < n; ++i) {
        RawPut32(out + 12 + 8 * i, entries[i].offset);
        RawPut32(out + 16 + 8 * i, entries[i].time);
    }
}

void RawFileInfoFromRecord(const RawFileRecord& record, RawFileInfo* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    RawNumberText(out->span, "%lld", static_cast<long long>(record.span));
    RawNumberText(out->begintime, "%lld", record.begintime);
    RawNumberText(out->endtime, "%lld", record.endtime);
    RawNumberText(out->size, "%lld", record.size);
    std::snprintf(out->res, sizeof out->res, "%.30s",
                  (std::to_string(record.width) + "x" + std::to_string(record.height)).c_str());
    std::snprintf(out->filetype, sizeof out->filetype, "%.15s", record.filetype);
    std::snprintf(out->path, sizeof out->path, "%.259s", record.path);
    RawNumberText(out->gopnum, "%lld", record.gopnum);
    RawNumberText(out->staticgopnum, "%lld", record.staticgopnum);
}

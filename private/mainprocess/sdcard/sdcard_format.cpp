#include "private/mainprocess/sdcard/sdcard_format.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "private/mainprocess/device/DeviceInfo.h"
#include "src/cg/unix/cg_file.h"
#include "src/cg/unix/cg_thread.h"

namespace {

void FormatPut32(uint8_t* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}
void FormatPut64(uint8_t* out, int64_t v) {
    const auto u = static_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(u >> (8 * i));
}
uint32_t FormatGet32(const uint8_t* in) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | in[i];
    return v;
}
int64_t FormatGet64(const uint8_t* in) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | in[i];
    return static_cast<int64_t>(v);
}

// The calendar fields of a time (0: now) in UTC or local time.
struct tm FormatBreakDown(int64_t utcMs, bool utc) {
    if (utcMs == 0) utcMs = cg_time_now_us() / 1000;
    const time_t seconds = static_cast<time_t>(utcMs / 1000);
    struct tm t {};
    if (utc)
        gmtime_r(&seconds, &t);
    else
        localtime_r(&seconds, &t);
    return t;
}

std::string FormatPrintf(const char* format, const std::string& base, long long value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, value);
    return base + buf;
}

struct FormatCodecRow {
    uint8_t id;
    const char word[5];
};
const FormatCodecRow kFormatCodecs[] = {
    {1, "264 "}, {4, "aac "}, {5, "726 "}, {6, "711a"}, {7, "711u"}, {8, "hevc"},
};

uint32_t FormatWordOf(const char* text) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(text[0])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3]));
}

}  // namespace

bool IsValidUtcMs(int64_t utcMs) { return utcMs >= kSDCardMinUtcMs && utcMs <= kSDCardMaxUtcMs; }

bool IsValidUtcUs(int64_t utcUs) {
    return utcUs >= kSDCardMinUtcMs * 1000 && utcUs <= kSDCardMaxUtcMs * 1000;
}

bool SDCardUseUtcFolders() { return info_check_product_define(2) != 0; }

std::string SDCardDayName(const struct tm& t) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "/%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return buf;
}

std::string SDCardHourName(const struct tm& t) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "/%02d", t.tm_hour);
    return SDCardDayName(t) + buf;
}

std::string SDCardDayFolderIn(const std::string& rawRoot, int64_t utcMs, bool utc) {
    return rawRoot + SDCardDayName(FormatBreakDown(utcMs, utc));
}

std::string SDCardHourFolderIn(const std::string& rawRoot, int64_t utcMs, bool utc) {
    return rawRoot + SDCardHourName(FormatBreakDown(utcMs, utc));
}

std::string SDCardDayFolder(const std::string& rawRoot, int64_t utcMs) {
    return SDCardDayFolderIn(rawRoot, utcMs, SDCardUseUtcFolders());
}

std::string SDCardHourFolder(const std::string& rawRoot, int64_t utcMs) {
    return SDCardHourFolderIn(rawRoot, utcMs, SDCardUseUtcFolders());
}

std::string SDCardRawFileName(const std::string& folder, int64_t startMs) {
    return FormatPrintf("/%lld", folder, startMs);
}
std::string SDCardRawTempName(const std::string& folder, int64_t startMs) {
    return FormatPrintf("/%lld.tmp", folder, startMs);
}
std::string SDCardIndexName(const std::string& folder, int64_t startMs) {
    return FormatPrintf("/%lld.txt", folder, startMs);
}
std::string SDCardThumbName(const std::string& folder, int64_t startMs) {
    return FormatPrintf("/%lld.jpg", folder, startMs);
}

std::string SDCardMp4HourFolder(const std::string& mp4Root, int64_t utcMs) {
    return SDCardHourFolderIn(mp4Root, utcMs, false);
}

std::string SDCardMp4TempName(const std::string& hourFolder, int64_t utcMs) {
    return FormatPrintf("/%02lld.mp4.tmp", hourFolder, FormatBreakDown(utcMs, false).tm_min);
}

void SDCardEncodeHeader(const SDCardFrameHeader& h, uint8_t out[kSDCardHeaderSize]) {
    out[0] = h.mediaType;
    out[1] = h.kind;
    out[2] = h.codec;
    out[3] = h.scrambled;
    FormatPut32(out + 4, h.length);
    FormatPut32(out + 8, h.pts);
    FormatPut32(out + 12, h.sequence);
    FormatPut64(out + 16, h.utcMs);
}

SDCardFrameHeader SDCardDecodeHeader(const uint8_t in[kSDCardHeaderSize]) {
    SDCardFrameHeader h{};
    h.mediaType = in[0];
    h.kind = in[1];
    h.codec = in[2];
    h.scrambled = in[3];
    h.length = FormatGet32(in + 4);
    h.pts = FormatGet32(in + 8);
    h.sequence = FormatGet32(in + 12);
    h.utcMs = FormatGet64(in + 16);
    return h;
}

void SDCardEncodeBlockPrefix(const SDCardFrameHeader& header, uint8_t out[kSDCardBlockPrefixSize]) {
    FormatPut32(out, static_cast<uint32_t>(kSDCardHeaderSize) + header.length);
    SDCardEncodeHeader(header, out + 4);
}

bool SDCardBlockConsistent(uint32_t lengthWord, const SDCardFrameHeader& h) {
    if (lengthWord < kSDCardHeaderSize || h.length != lengthWord - kSDCardHeaderSize) return false;
    if (h.mediaType == kSDCardMediaAudio) return h.kind == kSDCardKindOther;
    if (h.mediaType != kSDCardMediaVideo) return false;
    if (h.kind == kSDCardKindStaticTag) return h.length == kSDCardStaticTagPayload;
    return h.kind == kSDCardKindOther || h.kind == kSDCardKindKey;
}

void SDCardEncodeStaticTagBlock(const SDCardFrameHeader& keyHeader, uint32_t tagSequence,
                                const SDCardStaticTag& tag, uint8_t out[kSDCardStaticTagBlockSize]) {
    SDCardFrameHeader h = keyHeader;
    h.kind = kSDCardKindStaticTag;
    h.scrambled = 0;
    h.length = kSDCardStaticTagPayload;
    h.sequence = tagSequence;
    SDCardEncodeBlockPrefix(h, out);
    FormatPut32(out + 28, tag.writeType);
    FormatPut32(out + 32, tag.span);
    FormatPut32(out + 36, tag.keyInfo);
}

bool SDCardDecodeStaticTag(const uint8_t* payload, size_t length, SDCardStaticTag* out) {
    if (!payload || length < kSDCardStaticTagPayload || !out) return false;
    out->writeType = FormatGet32(payload);
    out->span = FormatGet32(payload + 4);
    out->keyInfo = FormatGet32(payload + 8);
    return true;
}

uint32_t SDCardReadBigEndian32(const uint8_t in[4]) {
    return (static_cast<uint32_t>(in[0]) << 24) | (static_cast<uint32_t>(in[1]) << 16) |
           (static_cast<uint32_t>(in[2]) << 8) | in[3];
}

SDCardV1Header SDCardDecodeV1Header(const uint8_t in[kSDCardV1HeaderSize]) {
    SDCardV1Header h{};
    h.type = in[0];
    h.kind = in[1];
    h.length = FormatGet32(in + 4);
    h.pts = FormatGet32(in + 8);
    h.sequence = FormatGet32(in + 12);
    return h;
}

size_t SDCardV1TrailerSize(uint8_t type) {
    return (type == kSDCardV1Audio || type == kSDCardV1Video) ? 8 : 0;
}

bool SDCardDecodeV1Codecs(const uint8_t* payload, size_t length, uint8_t* video, uint8_t* audio) {
    if (!payload || length < 8) return false;
    if (video) *video = SDCardCodecFromTagWord(FormatGet32(payload));
    if (audio) *audio = SDCardCodecFromTagWord(FormatGet32(payload + 4));
    return true;
}

int SDCardDetectVersion(const uint8_t* first, size_t available) {
    if (!first || available < 4) return 0;
    if (available >= kSDCardBlockPrefixSize) {
        const SDCardFrameHeader h = SDCardDecodeHeader(first + 4);
        // A first key frame of 65,512 bytes or less has a little-endian
        // length word that reads below 512 big-endian; its header tells.
        if (h.mediaType == kSDCardMediaVideo && h.kind == kSDCardKindKey &&
            SDCardBlockConsistent(FormatGet32(first), h))
            return 2;
    }
    return SDCardReadBigEndian32(first) < 512 ? 1 : 2;
}

uint32_t SDCardCodecTagWord(uint8_t codec) {
    for (const FormatCodecRow& row : kFormatCodecs)
        if (row.id == codec) return FormatWordOf(row.word);
    return 0;
}

uint8_t SDCardCodecFromTagWord(uint32_t word) {
    for (const FormatCodecRow& row : kFormatCodecs)
        if (FormatWordOf(row.word) == word) return row.id;
    return 0;
}

std::string SDCardIndexLine(const SDCardIndexEntry& e) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%lld %d %d\n", static_cast<long long>(e.utcMs), e.offset, e.pts);
    return buf;
}

bool SDCardParseIndexLine(const char* line, SDCardIndexEntry* out) {
    if (!line || !out) return false;
    long long utc = 0;
    int offset = 0, pts = 0, used = 0;
    if (std::sscanf(line, "%lld %d %d%n", &utc, &offset, &pts, &used) != 3) return false;
    for (const char* rest = line + used; *rest; ++rest)
        if (*rest != '\n' && *rest != '\r' && *rest != ' ') return false;
    *out = SDCardIndexEntry{utc, offset, pts};
    return true;
}

void SDCardEncodeListRecord(const SDCardListRecord& r, uint8_t out[kSDCardListRecordSize]) {
    FormatPut64(out, r.start);
    FormatPut64(out + 8, r.end);
    FormatPut32(out + 16, static_cast<uint32_t>(r.valid));
    FormatPut32(out + 20, static_cast<uint32_t>(r.eventType));
    FormatPut64(out + 24, r.id);
}

SDCardListRecord SDCardDecodeListRecord(const uint8_t in[kSDCardListRecordSize]) {
    return SDCardListRecord{FormatGet64(in), FormatGet64(in + 8), static_cast<int32_t>(FormatGet32(in + 16)),
                            static_cast<int32_t>(FormatGet32(in + 20)), FormatGet64(in + 24)};
}

int64_t SDCardListRecordCount(cg_file* file) {
    return cg_file_size(file) / static_cast<int64_t>(kSDCardListRecordSize);
}

bool SDCardReadListRecord(cg_file* file, int64_t index, SDCardListRecord* out) {
    uint8_t bytes[kSDCardListRecordSize];
    if (cg_file_seek(file, index * static_cast<int64_t>(kSDCardListRecordSize), CG_SEEK_START) != CG_OK ||
        cg_file_read(file, bytes, sizeof bytes) != static_cast<int64_t>(sizeof bytes))
        return false;
    *out = SDCardDecodeListRecord(bytes);
    return true;
}

bool SDCardSectionShown(const SDCardListRecord& r) {
    return r.valid != 0 && IsValidUtcMs(r.start) && IsValidUtcMs(r.end) && r.start < r.end &&
           r.end - r.start <= kSDCardMaxSectionSpanMs;
}

void SDCardEncodeGapRecord(const SDCardGapRecord& r, uint8_t out[kSDCardGapRecordSize]) {
    FormatPut64(out, r.start);
    FormatPut64(out + 8, r.end);
    FormatPut32(out + 16, static_cast<uint32_t>(r.type));
    FormatPut32(out + 20, static_cast<uint32_t>(r.uploaded));
}

SDCardGapRecord SDCardDecodeGapRecord(const uint8_t in[kSDCardGapRecordSize]) {
    return SDCardGapRecord{FormatGet64(in), FormatGet64(in + 8), static_cast<int32_t>(FormatGet32(in + 16)),
                           static_cast<int32_t>(FormatGet32(in + 20))};
}

void SDCardEncodeTime(int64_t utcMs, uint8_t out[kSDCardTimeFileSize]) { FormatPut64(out, utcMs); }

int64_t SDCardDecodeTime(const uint8_t in[kSDCardTimeFileSize]) { return FormatGet64(in); }

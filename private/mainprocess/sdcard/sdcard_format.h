// What the recorder stores on the microSD card, in one place: folder and
// file names, the 24-byte frame header and its blocks, static tag blocks,
// the old (version 1) block form, index lines, the list records and the
// 8-byte time files. The writer, the reader, the tag manager, the thumbnail
// store and the MP4 manager all build and read their bytes here.
//
// Every field is coded explicitly, little-endian unless said (the version 1
// block length is big-endian); nothing is read by casting a struct onto
// card bytes. Decoders take the bytes available and fail on short input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

struct cg_file;

// --- times --------------------------------------------------------------------

constexpr int64_t kSDCardMinUtcMs = 1602402475001LL;
constexpr int64_t kSDCardMaxUtcMs = 4756002474999LL;
// Longest section the timeline shows.
constexpr int64_t kSDCardMaxSectionSpanMs = 1980000;

bool IsValidUtcMs(int64_t utcMs);
// The clock counts as set by the same window in microseconds.
bool IsValidUtcUs(int64_t utcUs);

// --- folder and file names ----------------------------------------------------

// Folders of raw files and thumbnails use UTC with product definition 2,
// local time otherwise.
bool SDCardUseUtcFolders();
// The one spelling of the card's day and hour folders of a broken-down
// time: "/YYYY-MM-DD", and with the hour "/YYYY-MM-DD/HH". Each caller
// breaks its time down by its own rule (zone, and what a time of 0 means).
std::string SDCardDayName(const struct tm& t);
std::string SDCardHourName(const struct tm& t);
// "%s/%04d-%02d-%02d" and that + "/%02d" for a time (0: now), broken down in
// UTC or local time as SDCardUseUtcFolders says.
std::string SDCardDayFolder(const std::string& rawRoot, int64_t utcMs);
std::string SDCardHourFolder(const std::string& rawRoot, int64_t utcMs);
// The same with the breakdown chosen by the caller.
std::string SDCardDayFolderIn(const std::string& rawRoot, int64_t utcMs, bool utc);
std::string SDCardHourFolderIn(const std::string& rawRoot, int64_t utcMs, bool utc);
// "%s/%lld", "%s/%lld.tmp", "%s/%lld.txt", "%s/%lld.jpg".
std::string SDCardRawFileName(const std::string& folder, int64_t startMs);
std::string SDCardRawTempName(const std::string& folder, int64_t startMs);
std::string SDCardIndexName(const std::string& folder, int64_t startMs);
std::string SDCardThumbName(const std::string& folder, int64_t startMs);
// MP4 files always in local time: "<mp4 root>/YYYY-MM-DD/HH" and
// "%s/%02d.mp4.tmp" (the minute) of a time (0: now).
std::string SDCardMp4HourFolder(const std::string& mp4Root, int64_t utcMs);
std::string SDCardMp4TempName(const std::string& hourFolder, int64_t utcMs);

// --- frame blocks (version 2) -------------------------------------------------

enum : uint8_t {
    kSDCardMediaAudio = 1,
    kSDCardMediaVideo = 2,
};
enum : uint8_t {
    kSDCardKindOther = 0,
    kSDCardKindKey = 1,
    kSDCardKindStaticTag = 3,
};

struct SDCardFrameHeader {
    uint8_t mediaType;
    uint8_t kind;
    uint8_t codec;
    uint8_t scrambled;
    uint32_t length;  // payload bytes
    uint32_t pts;
    uint32_t sequence;
    int64_t utcMs;
};
static_assert(sizeof(SDCardFrameHeader) == 24, "the card's frame header is 24 bytes");

constexpr size_t kSDCardHeaderSize = 24;
// The block's length word and the header.
constexpr size_t kSDCardBlockPrefixSize = 28;
// Raw files are written through a stream buffer of this size: audio and
// small video blocks share a system call, larger payloads go straight from
// the frame to the card.
constexpr size_t kSDCardStreamBuffer = 65536;

void SDCardEncodeHeader(const SDCardFrameHeader& header, uint8_t out[kSDCardHeaderSize]);
SDCardFrameHeader SDCardDecodeHeader(const uint8_t in[kSDCardHeaderSize]);
// Length word (24 + payload) and header.
void SDCardEncodeBlockPrefix(const SDCardFrameHeader& header, uint8_t out[kSDCardBlockPrefixSize]);

// A version 2 block whose header is whole and agrees with its length word:
// length at least 24, payload = length - 24, a known media type and kind.
bool SDCardBlockConsistent(uint32_t lengthWord, const SDCardFrameHeader& header);

// --- static tag blocks --------------------------------------------------------

constexpr size_t kSDCardStaticTagPayload = 12;
constexpr size_t kSDCardStaticTagBlockSize = kSDCardBlockPrefixSize + kSDCardStaticTagPayload;  // 40

struct SDCardStaticTag {
    uint32_t writeType;  // 1 first tag after a stored key frame, 2 key frame not stored
    uint32_t span;
    uint32_t keyInfo;  // offset of the last key frame block stored in the file
};

// The whole 40-byte block: the key frame's header turned into a tag (kind 3,
// not scrambled, payload 12, the tag sequence) and the three words.
void SDCardEncodeStaticTagBlock(const SDCardFrameHeader& keyHeader, uint32_t tagSequence,
                                const SDCardStaticTag& tag, uint8_t out[kSDCardStaticTagBlockSize]);
// The three words of a tag payload; false when it is shorter than 12 bytes.
bool SDCardDecodeStaticTag(const uint8_t* payload, size_t length, SDCardStaticTag* out);

// --- version 1 blocks (read only) ---------------------------------------------

constexpr size_t kSDCardV1HeaderSize = 16;
enum : uint8_t {
    kSDCardV1Audio = 1,
    kSDCardV1Video = 2,
    kSDCardV1Skipped = 3,
    kSDCardV1CodecInfo = 4,
};

struct SDCardV1Header {
    uint8_t type;
    uint8_t kind;  // 1 key frame
    uint32_t length;
    uint32_t pts;
    uint32_t sequence;
};

// The block length word of a version 1 file is big-endian.
uint32_t SDCardReadBigEndian32(const uint8_t in[4]);
SDCardV1Header SDCardDecodeV1Header(const uint8_t in[kSDCardV1HeaderSize]);
// Bytes after the payload: a utc (8 bytes) for audio and video blocks only.
size_t SDCardV1TrailerSize(uint8_t type);
// The codec ids a codec information payload names (video first); false
// when the payload is shorter than its two tag words.
bool SDCardDecodeV1Codecs(const uint8_t* payload, size_t length, uint8_t* video, uint8_t* audio);

// Which block form a file uses, from its first bytes (up to 28 of them). A
// consistent version 2 key frame block is version 2 whatever its length
// word reads big-endian; otherwise a big-endian first word below 512 means
// version 1. Fewer than 4 bytes: 0 (nothing to read).
int SDCardDetectVersion(const uint8_t* first, size_t available);

// --- codec tag words ----------------------------------------------------------

// The 32-bit word whose big-endian reading spells the codec ("264 "), 0 for
// ids without one; and back (0 for unknown words).
uint32_t SDCardCodecTagWord(uint8_t codec);
uint8_t SDCardCodecFromTagWord(uint32_t word);

// --- index lines --------------------------------------------------------------

struct SDCardIndexEntry {
    int64_t utcMs;
    int32_t offset;  // of the key frame's (or tag's) block
    int32_t pts;
};

// "%lld %d %d\n".
std::string SDCardIndexLine(const SDCardIndexEntry& entry);
// False for anything but three numbers.
bool SDCardParseIndexLine(const char* line, SDCardIndexEntry* out);

// --- list records -------------------------------------------------------------

// Sections ("/rawdata/section"), sync events ("/eventsynclist") and event
// tags ("/eventlist"): 32 bytes each.
constexpr size_t kSDCardListRecordSize = 32;
struct SDCardListRecord {
    int64_t start;
    int64_t end;
    int32_t valid;
    int32_t eventType;
    int64_t id;
};
void SDCardEncodeListRecord(const SDCardListRecord& record, uint8_t out[kSDCardListRecordSize]);
SDCardListRecord SDCardDecodeListRecord(const uint8_t in[kSDCardListRecordSize]);
// The whole records of an open list file (a torn tail is none), and record
// `index` read from it: false when it cannot be read whole.
int64_t SDCardListRecordCount(cg_file* file);
bool SDCardReadListRecord(cg_file* file, int64_t index, SDCardListRecord* out);
// What the timeline shows: valid, both times valid, start < end and at most
// kSDCardMaxSectionSpanMs long.
bool SDCardSectionShown(const SDCardListRecord& record);

// Offline gaps ("/offlineevent"): 24 bytes.
constexpr size_t kSDCardGapRecordSize = 24;
constexpr int32_t kSDCardGapOffline = 2;
struct SDCardGapRecord {
    int64_t start;
    int64_t end;
    int32_t type;
    int32_t uploaded;
};
void SDCardEncodeGapRecord(const SDCardGapRecord& record, uint8_t out[kSDCardGapRecordSize]);
SDCardGapRecord SDCardDecodeGapRecord(const uint8_t in[kSDCardGapRecordSize]);

// "/lastframe" and "/systime": one i64.
constexpr size_t kSDCardTimeFileSize = 8;
void SDCardEncodeTime(int64_t utcMs, uint8_t out[kSDCardTimeFileSize]);
int64_t SDCardDecodeTime(const uint8_t in[kSDCardTimeFileSize]);

// --- list and time file names below the record root ---------------------------

constexpr const char* kSDCardRawFolder = "/rawdata";
constexpr const char* kSDCardSectionFile = "/section";  // below "/rawdata"
constexpr const char* kSDCardEventListFile = "/eventlist";
constexpr const char* kSDCardSyncListFile = "/eventsynclist";
constexpr const char* kSDCardGapListFile = "/offlineevent";
constexpr const char* kSDCardLastFrameFile = "/lastframe";
constexpr const char* kSDCardSysTimeFile = "/systime";

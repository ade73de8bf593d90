// Boxes by which files of other recorders are recognised: the profile uuid
// box and "MTDT" metadata of profile mode, the "Digital Camera" user-data
// boxes with their "AMBA" record, SANYO "TAGS", the SD-video profile boxes
// ("sdp2", "sdvp"), a fixed 288-byte "skip" record and a "free" box carrying
// a thumbnail. The packer selects them; the recording manager uses none.
// Multi-byte values are big-endian unless the layout says little-endian.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mp4/Mp4Box.h"

namespace Mp4 {

// The profile uuid box written after "ftyp" in profile mode; offsets of the
// fields PatchProfile and Close rewrite.
class CUuidBox : public CBox {
public:
    static constexpr uint32_t kSize = 148;
    static constexpr int kSoundEntryAt = 68, kSoundRatesAt = 80, kSampleRateAt = 88;
    static constexpr int kVideoEntryAt = 112, kVideoWordsAt = 116, kFrameRateAt = 132, kSizeAt = 140;
    CUuidBox() : CBox(FourCc("uuid")) {}
    int Write(uint64_t* size, int fd) override;
    static std::vector<uint8_t> Bytes();
};

// "uuid" with "MTDT" in "moov" (profile mode): 164 + 2 × text bytes.
class CMovieUuidBox : public CBox {
public:
    explicit CMovieUuidBox(std::string movieText) : CBox(FourCc("uuid")), m_text(std::move(movieText)) {}
    int Write(uint64_t* size, int fd) override;

private:
    std::string m_text;
};

// "uuid" with "MTDT", last child of each "trak" in profile mode: 52 bytes.
class CTrackUuidBox : public CBox {
public:
    CTrackUuidBox() : CBox(FourCc("uuid")) {}
    int Write(uint64_t* size, int fd) override;
};

// "udta" with "©inf" and "AMBA": 64 bytes.
class CUDTA_AIPEC : public CBox {
public:
    CUDTA_AIPEC(int width, int height, float frameRate)
        : CBox(FourCc("udta")), m_width(width), m_height(height), m_rate(frameRate) {}
    int Write(uint64_t* size, int fd) override;

private:
    int m_width, m_height;
    float m_rate;
};

// "udta" of a camera maker by profile kind; -6 without the blob it needs.
class CUDAT_KODAK : public CBox {
public:
    CUDAT_KODAK(int width, int height, float frameRate, int kind, std::vector<uint8_t> blob1,
                std::vector<uint8_t> blob2, uint32_t extraProfileValue = 0)
        : CBox(FourCc("udta")), m_width(width), m_height(height), m_rate(frameRate), m_kind(kind),
          m_blob1(std::move(blob1)), m_blob2(std::move(blob2)), m_extra(extraProfileValue) {}
    int Write(uint64_t* size, int fd) override;
    // The bytes, or empty (with -6) without the needed blob.
    int Lay(std::vector<uint8_t>* out) const;

private:
    int m_width, m_height;
    float m_rate;
    int m_kind;
    std::vector<uint8_t> m_blob1, m_blob2;
    uint32_t m_extra;
};

// "udta" with SANYO "TAGS"; needs blob 1 and a blob 2 of 1 to 16 bytes.
class CUDAT_SANYODV : public CBox {
public:
    CUDAT_SANYODV(std::vector<uint8_t> blob1, std::vector<uint8_t> blob2, int kind, uint32_t first,
                  uint32_t second, float value)
        : CBox(FourCc("udta")), m_blob1(std::move(blob1)), m_blob2(std::move(blob2)), m_kind(kind),
          m_first(first), m_second(second), m_value(value) {}
    int Write(uint64_t* size, int fd) override;
    int Lay(std::vector<uint8_t>* out) const;

private:
    std::vector<uint8_t> m_blob1, m_blob2;
    int m_kind;
    uint32_t m_first, m_second;
    float m_value;
};

// What AddSdProfile is given.
struct SdVideoInformation {
    std::string first, second;
    uint32_t value1 = 0, value2 = 0;
    double version = 0;
    uint8_t field3[3] = {};
    uint8_t field32[32] = {};
};

// "sdp2": 72 bytes.
class CSDAdditionalInformationBox : public CBox {
public:
    explicit CSDAdditionalInformationBox(const SdVideoInformation& info) : CBox(FourCc("sdp2")), m_info(info) {}
    int Write(uint64_t* size, int fd) override;

private:
    SdVideoInformation m_info;
};

// "sdvp": 26 + the two string lengths.
class CSDProfileBox : public CBox {
public:
    explicit CSDProfileBox(const SdVideoInformation& info) : CBox(FourCc("sdvp")), m_info(info) {}
    int Write(uint64_t* size, int fd) override;
    static uint16_t VersionCode(double version);

private:
    SdVideoInformation m_info;
};

// The 288-byte "skip" record (flag 0x40 and profile kind 3 only).
class CSkipBox : public CBox {
public:
    static constexpr uint32_t kSize = 288;
    CSkipBox(int flags, int kind, std::vector<uint8_t> data)
        : CBox(FourCc("skip"), 0, flags), m_kind(kind), m_data(std::move(data)) {}
    int Write(uint64_t* size, int fd) override;
    // The bytes (empty when the flag or kind do not ask for them), or -6
    // for data over 128 bytes.
    int Lay(std::vector<uint8_t>* out) const;

private:
    int m_kind;
    std::vector<uint8_t> m_data;
};

struct ThumbnailRecord {
    uint8_t serial[16] = {};
    uint16_t serialLength = 0;  // at most 16
    uint8_t version[16] = {};
    uint16_t versionLength = 0;  // at most 9
    std::vector<uint8_t> thumbnail;  // at most 131,072 bytes
};

// "free" with a thumbnail: 131,164 bytes (flag 0x40, kind 3, a full record).
class CThumbnailFreeBox : public CBox {
public:
    static constexpr uint32_t kThumbnailBytes = 131072;
    static constexpr uint32_t kSize = 131164;
    CThumbnailFreeBox(int flags, int kind, const ThumbnailRecord& record)
        : CBox(FourCc("free"), 0, flags), m_kind(kind), m_record(record) {}
    int Write(uint64_t* size, int fd) override;
    // -1 (nothing) unless the flag, the kind and the record are there.
    int Lay(std::vector<uint8_t>* out) const;

private:
    int m_kind;
    ThumbnailRecord m_record;
};

}  // namespace Mp4

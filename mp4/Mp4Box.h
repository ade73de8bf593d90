// The MP4 writer's box tree: CBox and CContainerBox (children added at the
// front, written in list order, sizes patched after the children), and the
// plain boxes of a movie. Every box writes its own bytes at the descriptor's
// position and stores its size; results are 0 or a negative code.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Mp4 {

constexpr uint32_t FourCc(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

// The descriptor's position (Mp4Io's Tell, for the template below).
int64_t BoxTell(int fd);

// A box being laid out in memory before one write.
class CBoxBytes {
public:
    void U8(uint32_t v) { m_bytes.push_back(static_cast<uint8_t>(v)); }
    void U16(uint32_t v);
    void U32(uint32_t v);
    void U64(uint64_t v);
    void Bytes(const void* p, size_t n);
    void Zeros(size_t n) { m_bytes.insert(m_bytes.end(), n, 0); }
    // Opens a box: size placeholder and type; Close patches the size.
    size_t Open(uint32_t type);
    void Close(size_t at);
    size_t Size() const { return m_bytes.size(); }
    const std::vector<uint8_t>& Data() const { return m_bytes; }
    // Writes everything; 0 or -1.
    int WriteTo(int fd, uint64_t* size) const;

private:
    std::vector<uint8_t> m_bytes;
};

class CBox {
public:
    explicit CBox(uint32_t type, int profileMode = 0, int flags = 1)
        : m_type(type), m_profileMode(profileMode), m_flags(flags) {}
    virtual ~CBox() = default;
    CBox(const CBox&) = delete;
    CBox& operator=(const CBox&) = delete;

    virtual int Build(uint32_t /*handlerType*/, uint32_t /*codecType*/, int /*fd*/) { return 0; }
    virtual int Write(uint64_t* size, int fd) = 0;
    virtual bool IsPlainContainer() const { return false; }

    uint32_t Type() const { return m_type; }
    int64_t Offset() const { return m_offset; }

    CBox* m_next = nullptr;  // owned by the parent's list

protected:
    // Lays the box out through fill (after its size and type), writes it
    // at the descriptor's position, remembers where: 0 or -1.
    template <class Fill>
    int WriteLaidOut(int fd, uint64_t* size, Fill fill);

    uint32_t m_type;
    int m_profileMode;
    int m_flags;
    int64_t m_offset = -1;
    int m_extra = 0;
};

template <class Fill>
int CBox::WriteLaidOut(int fd, uint64_t* size, Fill fill) {
    m_offset = BoxTell(fd);
    CBoxBytes b;
    size_t at = b.Open(m_type);
    fill(b);
    b.Close(at);
    return b.WriteTo(fd, size);
}

class CContainerBox : public CBox {
public:
    using CBox::CBox;
    ~CContainerBox() override;
    // Children go in front: the file order is the reverse of adding.
    void AddChild(CBox* child);
    CBox* FindChild(uint32_t type, const CBox* after = nullptr) const;
    CBox* FirstChild() const { return m_firstChild; }
    int Build(uint32_t handlerType, uint32_t codecType, int fd) override;
    int Write(uint64_t* size, int fd) override;
    bool IsPlainContainer() const override { return true; }
    virtual int WriteChildren(uint64_t* size, int fd);

protected:
    CBox* m_firstChild = nullptr;
};

// Seconds since 1904-01-01 of the moment the movie box is written (UTC, or
// local time for QuickTime-like timing).
uint32_t Mp4Time1904(bool localTime);
// The conversion itself: 0 for a year before 1904 or a day or month out of
// range, and 0 becomes 0xBF2A0C59.
uint32_t Mp4SecondsSince1904(int year, int month, int day, int hour, int minute, int second);

class CFileTypeBox : public CBox {
public:
    static constexpr int kMaxBrands = 100;
    explicit CFileTypeBox(int flags);
    void SetFileType(uint32_t major, uint32_t minor, const uint32_t* brands, int count);
    int Write(uint64_t* size, int fd) override;
    uint32_t MajorBrand() const { return m_major; }

private:
    uint32_t m_major = 0, m_minor = 0;
    std::vector<uint32_t> m_brands;
};

class CMediaDataBox : public CBox {
public:
    explicit CMediaDataBox(int flags) : CBox(FourCc("mdat"), 0, flags) {}
    int Write(uint64_t* size, int fd) override;  // the 8-byte header
    // Appends one sample; *at gets the file offset of its first byte.
    // Between samples, other writes through fd put its position back.
    int WriteSample(int fd, const uint8_t* data, size_t n, uint64_t* at);
    // The same for a sample given in pieces (used up, see WriteGather).
    int WriteSample(int fd, iovec* pieces, int count, uint64_t* at);
    int64_t Start() const { return m_offset; }
    uint64_t LastSampleOffset() const { return m_lastSample; }

private:
    bool m_spareSkipped = false;
    uint64_t m_lastSample = 0;
    int64_t m_next = -1;  // where the next sample goes; -1: ask the file
};

class CMovieHeaderBox : public CBox {
public:
    explicit CMovieHeaderBox(int flags) : CBox(FourCc("mvhd"), 0, flags) {}
    int Write(uint64_t* size, int fd) override;
};

class CTrackHeaderBox : public CBox {
public:
    CTrackHeaderBox(int profileMode, int flags) : CBox(FourCc("tkhd"), profileMode, flags) {}
    int Write(uint64_t* size, int fd) override;
    void SetTrackId(uint32_t id) { m_trackId = id; }
    void SetSize(uint32_t width, uint32_t height) {
        m_width = width;
        m_height = height;
    }
    int64_t DurationOffset() const { return m_offset < 0 ? -1 : m_offset + 28; }

private:
    uint32_t m_trackId = 1, m_width = 0, m_height = 0;
};

class CEditBox : public CBox {
public:
    explicit CEditBox(int flags) : CBox(FourCc("edts"), 0, flags) {}
    int Write(uint64_t* size, int fd) override;
    int64_t FirstDurationOffset() const { return m_offset < 0 ? -1 : m_offset + 24; }
    int64_t SecondDurationOffset() const { return m_offset < 0 ? -1 : m_offset + 36; }
};

class CMediaHeaderBox : public CBox {
public:
    explicit CMediaHeaderBox(int flags) : CBox(FourCc("mdhd"), 0, flags) {}
    int Write(uint64_t* size, int fd) override;
    uint32_t m_timescale = 90000;
    uint32_t m_duration = 0;
};

class CHandlerBox : public CBox {
public:
    CHandlerBox() : CBox(FourCc("hdlr")) {}
    int Write(uint64_t* size, int fd) override;
    uint32_t m_handler = FourCc("vide");
};

class CVideoMediaHeaderBox : public CBox {
public:
    CVideoMediaHeaderBox() : CBox(FourCc("vmhd")) {}
    int Write(uint64_t* size, int fd) override;
};

class CSoundMediaHeaderBox : public CBox {
public:
    CSoundMediaHeaderBox() : CBox(FourCc("smhd")) {}
    int Write(uint64_t* size, int fd) override;
};

class CDataReferenceBox : public CBox {
public:
    CDataReferenceBox() : CBox(FourCc("dref")) {}
    int Write(uint64_t* size, int fd) override;
};

class CDataInfoBox : public CContainerBox {
public:
    CDataInfoBox() : CContainerBox(FourCc("dinf")) {}
    int Build(uint32_t handlerType, uint32_t codecType, int fd) override;
};

class CCopyrightBox : public CBox {
public:
    explicit CCopyrightBox(std::vector<uint8_t> blob)
        : CBox(FourCc("cprt")), m_blob(std::move(blob)) {}
    int Write(uint64_t* size, int fd) override;

private:
    std::vector<uint8_t> m_blob;
};

class CUserDataBox : public CContainerBox {
public:
    CUserDataBox() : CContainerBox(FourCc("udta")) {}
};

class CMovieBox : public CContainerBox {
public:
    explicit CMovieBox(int flags) : CContainerBox(FourCc("moov"), 0, flags) {}
};

// A "free" box header covering n bytes (its own 8 included); the bytes
// after the header are left as they are on the file.
class CFreeSpaceBox : public CBox {
public:
    explicit CFreeSpaceBox(uint64_t n) : CBox(FourCc("free")), m_size(n) {}
    int Write(uint64_t* size, int fd) override;

private:
    uint64_t m_size;
};

}  // namespace Mp4

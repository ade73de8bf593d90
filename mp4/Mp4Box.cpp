#include "mp4/Mp4Box.h"

#include <cstdio>
#include <ctime>

#include "mp4/Mp4Io.h"

namespace Mp4 {

int64_t BoxTell(int fd) { return Tell(fd); }

void CBoxBytes::U16(uint32_t v) {
    U8(v >> 8);
    U8(v);
}
void CBoxBytes::U32(uint32_t v) {
    // Tables are written a word at a time: one store, not four pushes.
    const size_t at = m_bytes.size();
    m_bytes.resize(at + 4);
    PutU32(&m_bytes[at], v);
}
void CBoxBytes::U64(uint64_t v) {
    U32(static_cast<uint32_t>(v >> 32));
    U32(static_cast<uint32_t>(v));
}
void CBoxBytes::Bytes(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    if (n) m_bytes.insert(m_bytes.end(), b, b + n);
}
size_t CBoxBytes::Open(uint32_t type) {
    size_t at = m_bytes.size();
    U32(0);
    U32(type);
    return at;
}
void CBoxBytes::Close(size_t at) {
    PutU32(&m_bytes[at], static_cast<uint32_t>(m_bytes.size() - at));
}
int CBoxBytes::WriteTo(int fd, uint64_t* size) const {
    if (WriteBytes(fd, m_bytes.data(), m_bytes.size()) != static_cast<int64_t>(m_bytes.size()))
        return -1;
    if (size) *size = m_bytes.size();
    return 0;
}

CContainerBox::~CContainerBox() {
    while (m_firstChild) {
        CBox* next = m_firstChild->m_next;
        delete m_firstChild;
        m_firstChild = next;
    }
}

void CContainerBox::AddChild(CBox* child) {
    if (!child) return;
    child->m_next = m_firstChild;
    m_firstChild = child;
}

CBox* CContainerBox::FindChild(uint32_t type, const CBox* after) const {
    CBox* c = after ? after->m_next : m_firstChild;
    for (; c; c = c->m_next) {
        if (c->Type() == type) return c;
    }
    return nullptr;
}

int CContainerBox::Build(uint32_t handlerType, uint32_t codecType, int fd) {
    for (CBox* c = m_firstChild; c; c = c->m_next) {
        int rc = c->Build(handlerType, codecType, fd);
        if (rc != 0) return rc;
    }
    return 0;
}

int CContainerBox::Write(uint64_t* size, int fd) {
    if (fd <= 0 || !size) return -6;
    m_offset = Tell(fd);
    if (WriteU32(fd, 0) || WriteU32(fd, m_type)) return -1;
    uint64_t children = 0;
    int rc = WriteChildren(&children, fd);
    if (rc != 0) return rc;
    uint64_t total = children + 8;
    Seek(fd, 0, m_offset);
    if (WriteU32(fd, static_cast<uint32_t>(total))) return -1;
    Seek(fd, 2, static_cast<int64_t>(total) - 4);
    *size = total;
    return 0;
}

int CContainerBox::WriteChildren(uint64_t* size, int fd) {
    uint64_t sum = 0;
    for (CBox* c = m_firstChild; c; c = c->m_next) {
        uint64_t one = 0;
        int rc = c->Write(&one, fd);
        if (rc != 0) {
            std::printf("PackBoxData failed: type:%x, res=%d\n", c->Type(), rc);
            return rc;
        }
        sum += one;
    }
    *size = sum;
    return 0;
}

uint32_t Mp4SecondsSince1904(int year, int month, int day, int hour, int minute, int second) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    uint64_t seconds = 0;
    if (year >= 1904 && month >= 1 && month <= 12 && day >= 1 && day <= 31) {
        uint64_t days = 0;
        for (int y = 1904; y < year; ++y) days += leap(y) ? 366 : 365;
        for (int m = 1; m < month; ++m) days += (m == 2 && leap(year)) ? 29 : kDays[m - 1];
        days += static_cast<uint64_t>(day - 1);
        seconds = days * 86400 + uint64_t(hour) * 3600 + uint64_t(minute) * 60 + uint64_t(second);
    }
    uint32_t v = static_cast<uint32_t>(seconds);
    return v == 0 ? 0xBF2A0C59u : v;
}

uint32_t Mp4Time1904(bool localTime) {
    time_t now = ::time(nullptr);
    struct tm t {};
    if (localTime) {
        localtime_r(&now, &t);
    } else {
        gmtime_r(&now, &t);
    }
    return Mp4SecondsSince1904(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                               t.tm_sec);
}

namespace {
void BoxMatrix(CBoxBytes& b) {
    const uint32_t m[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    for (uint32_t v : m) b.U32(v);
}
bool BoxLocalTime(int flags) { return (flags & 0x20) != 0; }
}  // namespace

CFileTypeBox::CFileTypeBox(int flags) : CBox(FourCc("ftyp"), 0, flags) {
    if (flags & 0x40) {
        m_major = FourCc("qt  ");
        m_brands = {FourCc("qt  "), 0};
    } else if (flags & 0x20) {
        m_major = FourCc("mp42");
        m_brands = {FourCc("mp42"), FourCc("avc1")};
    } else if (flags & 0x02) {
        m_major = FourCc("3gr6");
        m_brands = {FourCc("3gr6"), FourCc("isom")};
    } else {
        m_major = FourCc("3gp4");
        m_brands = {FourCc("3gp4"), FourCc("isom")};
    }
}

void CFileTypeBox::SetFileType(uint32_t major, uint32_t minor, const uint32_t* brands,
                               int count) {
    m_major = major;
    m_minor = minor;
    if (count < 0 || (!brands && count > 0)) return;
    // The box holds at most kMaxBrands; the first ones are kept.
    int n = count > kMaxBrands ? kMaxBrands : count;
    m_brands.assign(brands, brands + n);
}

int CFileTypeBox::Write(uint64_t* size, int fd) {
    return WriteLaidOut(fd, size, [&](CBoxBytes& b) {
        b.U32(m_major ? m_major : FourCc("3gp4"));
        b.U32(m_minor);
        for (uint32_t brand : m_brands) b.U32(brand);
    });
}

int CMediaDataBox::Write(uint64_t* size, int fd) {
    m_offset = Tell(fd);
    if (WriteU32(fd, 8) || WriteU32(fd, m_type)) return -1;
    if (size) *size = 8;
    return 0;
}

int CMediaDataBox::WriteSample(int fd, const uint8_t* data, size_t n, uint64_t* at) {
    iovec piece{const_cast<uint8_t*>(data), n};
    return WriteSample(fd, &piece, 1, at);
}

int CMediaDataBox::WriteSample(int fd, iovec* pieces, int count, uint64_t* at) {
    size_t n = 0;
    for (int i = 0; i < count; ++i) n += pieces[i].iov_len;
    if (!m_spareSkipped) {
        m_spareSkipped = true;
        // Room for a 64-bit size, kept zero until Close needs it.
        if (!(m_flags & 0x20)) {
            static const uint8_t kSpare[8] = {};
            if (WriteBytes(fd, kSpare, 8) != 8) return -1;
        }
    }
    // Samples follow each other: the position is asked once, not per sample.
    const int64_t pos = m_next >= 0 ? m_next : Tell(fd);
    if (pos < 0) return -1;
    if (WriteGather(fd, pieces, count) != static_cast<int64_t>(n)) {
        m_next = -1;  // a partial write leaves the position unknown
        return -1;
    }
    m_next = pos + static_cast<int64_t>(n);
    m_lastSample = static_cast<uint64_t>(pos);
    if (at) *at = m_lastSample;
    return 0;
}

int CMovieHeaderBox::Write(uint64_t* size, int fd) {
    uint32_t now = Mp4Time1904(BoxLocalTime(m_flags));
    return WriteLaidOut(fd, size, [&](CBoxBytes& b) {
        b.U32(0);
        b.U32(now);
        b.U32(now);
        b.U32(90000);
        b.U32(0);
        b.U32(0x00010000);
        b.U16(0x0100);
        b.Zeros(10);
        BoxMatrix(b);
        b.Zeros(24);
        b.U32(3);
    });
}

int CTrackHeaderBox::Write(uint64_t* size, int fd) {
    uint32_t now = Mp4Time1904(BoxLocalTime(m_flags));
    return WriteLaidOut(fd, size, [&](CBoxBytes& b) {
        b.U32(0x00000F);
        b.U32(now);
        b.U32(now);
        b.U32(m_trackId);
        b.U32(0);
        b.U32(0);  // duration, patched at close
        b.Zeros(8);
        b.U32(0);  // layer, group
        b.U16(m_trackId == 2 ? 0x0100 : 0);
        b.U16(0);
        BoxMatrix(b);
        b.U32(m_width << 16);
        b.U32(m_height << 16);
    });
}

int CEditBox::Write(uint64_t* size, int fd) {
    return WriteLaidOut(fd, size, [&](CBoxBytes& b) {
        size_t list = b.Open(FourCc("elst"));
        b.U32(0);
        b.U32(2);
        b.U32(0);
        b.U32(0xFFFFFFFFu);
        b.U32(0x00010000);
        b.U32(0);
        b.U32(0);
        b.U32(0x00010000);
        b.Close(list);
    });
}

int CMediaHeaderBox::Write(uint64_t* size, int fd) {
    uint32_t now = Mp4Time1904(BoxLocalTime(m_flags));
    return WriteLaidOut(fd, size, [&](CBoxBytes& b) {
        b.U32(0);
        b.U32(now);
        b.U32(now);
        b.U32(m_timescale);
        b.U32(m_duration);
        b.U32(0);
    });
}

int CHandlerBox::Write(uint64_t* size, int fd) {
    const char* name = m_handler == FourCc("vide") ? "VideoHandler" : "SoundHandler";
    return WriteLaidOut(fd, size, [&](CBoxBytes& b) {
        b.U32(0);
        b.U32(0);
        b.U32(m_handler);
        b.Zeros(12);
        b.U8(12);
        b.Bytes(name, 12);
    });
}

int CVideoMediaHeaderBox::Write(uint64_t* size, int fd) {
    return WriteLaidOut(fd, size, [&](CBoxBytes& b) {
        b.U32(1);
        b.Zeros(8);
    });
}

int CSoundMediaHeaderBox::Write(uint64_t* size, int fd) {
    return WriteLaidOut(fd, size, [&](CBoxBytes& b) {
        b.U32(0);
        b.U32(0);
    });
}

int CDataReferenceBox::Write(uint64_t* size, int fd) {
    return WriteLaidOut(fd, size, [&](CBoxBytes& b) {
        b.U32(0);
        b.U32(1);
        size_t url = b.Open(FourCc("url "));
        b.U32(1);
        b.Close(url);
    }) == 0 ? 0 : -24;
}

int CDataInfoBox::Build(uint32_t, uint32_t, int fd) {
    if (fd <= 0) return -23;
    if (!FindChild(FourCc("dref"))) AddChild(new CDataReferenceBox());
    return 0;
}

int CCopyrightBox::Write(uint64_t* size, int fd) {
    return WriteLaidOut(fd, size, [&](CBoxBytes& b) {
        b.U32(0);
        b.U16(0x7FFF);
        if (m_blob.empty()) {
            b.U8(0);
        } else {
            b.Bytes(m_blob.data(), m_blob.size());
        }
    });
}

int CFreeSpaceBox::Write(uint64_t* size, int fd) {
    m_offset = Tell(fd);
    if (WriteU32(fd, static_cast<uint32_t>(m_size)) || WriteU32(fd, m_type)) return -1;
    if (size) *size = 8;
    return 0;
}

}  // namespace Mp4

#include "mp4/Mp4Profile.h"

#include <ctime>
#include <cstring>

#include "mp4/Mp4Io.h"
#include "src/cg/board/clock.h"

namespace Mp4 {

namespace {

const uint8_t kProfileMarkTail[12] = {0x21, 0xD2, 0x4F, 0xCE, 0xBB, 0x88, 0x69, 0x5C, 0xFA, 0xC9, 0xC7, 0x40};
constexpr uint16_t kProfileUnd = 0x55C4, kProfileEng = 0x15C7, kProfileJpn = 0x2A0E;

void ProfileMark(CBoxBytes& b, const char* name) {
    b.Bytes(name, 4);
    b.Bytes(kProfileMarkTail, sizeof kProfileMarkTail);
}

void ProfileLe16(CBoxBytes& b, uint32_t v) {
    b.U8(v & 0xFF);
    b.U8((v >> 8) & 0xFF);
}

void ProfileLe32(CBoxBytes& b, uint32_t v) {
    ProfileLe16(b, v & 0xFFFF);
    ProfileLe16(b, v >> 16);
}

void ProfileText(CBoxBytes& b, const char* text) { b.Bytes(text, std::strlen(text)); }

// One "MTDT" entry: 16-bit size, type, language, encoding, then the data.
void ProfileEntry(CBoxBytes& b, uint32_t type, uint16_t language, uint16_t encoding,
                  const std::vector<uint8_t>& data) {
    b.U16(static_cast<uint32_t>(10 + data.size()));
    b.U32(type);
    b.U16(language);
    b.U16(encoding);
    b.Bytes(data.data(), data.size());
}

// UTF-16 big-endian of bytes widened, with a zero character when asked.
std::vector<uint8_t> ProfileWide(const std::string& text, bool terminated) {
    std::vector<uint8_t> out;
    for (unsigned char c : text) {
        out.push_back(0);
        out.push_back(c);
    }
    if (terminated) out.insert(out.end(), {0, 0});
    return out;
}

// 90000 ÷ rate × 2, truncated; 0 for no rate.
uint32_t ProfileTicks(float rate) { return rate > 0 ? static_cast<uint32_t>(90000.0 / rate * 2) : 0; }

int ProfileWrite(CBox* box, int fd, uint64_t* size, const std::vector<uint8_t>& bytes) {
    (void)box;
    const int64_t n = WriteBytes(fd, bytes.data(), bytes.size());
    if (n != static_cast<int64_t>(bytes.size())) return -1;
    if (size) *size = bytes.size();
    return 0;
}

// "©fmt" with "Digital Camera": 26 bytes.
void ProfileFormatAtom(CBoxBytes& b) {
    size_t at = b.Open(0xA9666D74);
    b.U16(14);
    b.U16(0);
    ProfileText(b, "Digital Camera");
    b.Close(at);
}

}  // namespace

std::vector<uint8_t> CUuidBox::Bytes() {
    CBoxBytes b;
    size_t at = b.Open(FourCc("uuid"));
    ProfileMark(b, "PROF");
    b.U32(0);
    b.U32(3);
    for (uint32_t w : {20u, FourCc("FPRF"), 0u, 0u, 0u}) b.U32(w);
    for (uint32_t w : {44u, FourCc("APRF"), 0u, 2u, FourCc("mp4a"), 527u, 0u, 64u, 64u, 24000u, 2u}) b.U32(w);
    for (uint32_t w : {52u, FourCc("VPRF"), 0u, 1u, FourCc("mp4v"), 259u, 0u, 768u, 768u, 0x001DF851u, 0x001DF851u})
        b.U32(w);
    b.U16(320);
    b.U16(240);
    b.U32(0x00010001);
    b.Close(at);
    return b.Data();
}

int CUuidBox::Write(uint64_t* size, int fd) {
    m_offset = Tell(fd);
    return ProfileWrite(this, fd, size, Bytes());
}

int CMovieUuidBox::Write(uint64_t* size, int fd) {
    return WriteLaidOut(fd, size, [&](CBoxBytes& b) {
        ProfileMark(b, "USMT");
        size_t mtdt = b.Open(FourCc("MTDT"));
        b.U16(4);
        ProfileEntry(b, 11, kProfileUnd, 0, {540 >> 8, 540 & 0xFF});
        ProfileEntry(b, 4, kProfileEng, 1, ProfileWide("Velmora MPEG-4 Encoder", true));
        ProfileEntry(b, 1, kProfileJpn, 1, ProfileWide(m_text, true));
        ProfileEntry(b, 3, kProfileUnd, 1, ProfileWide("2006/03/10 13:16:04.", false));
        b.Close(mtdt);
    });
}

int CTrackUuidBox::Write(uint64_t* size, int fd) {
    return WriteLaidOut(fd, size, [&](CBoxBytes& b) {
        ProfileMark(b, "USMT");
        size_t mtdt = b.Open(FourCc("MTDT"));
        b.U16(1);
        ProfileEntry(b, 10, kProfileUnd, 0, {0, 0, 0, 1, 0, 0, 0, 0});
        b.Close(mtdt);
    });
}

int CUDTA_AIPEC::Write(uint64_t* size, int fd) {
    // Write errors are ignored: the box is decoration.
    WriteLaidOut(fd, size, [&](CBoxBytes& b) {
        size_t inf = b.Open(0xA9696E66);
        ProfileText(b, "2006-00-01");
        b.U8(0x00);
        b.U8(0xFF);
        b.Close(inf);
        size_t amba = b.Open(FourCc("AMBA"));
        b.U16(static_cast<uint32_t>(m_width));
        b.U16(static_cast<uint32_t>(m_height));
        for (uint32_t w : {0x01030F00u, 4u, ProfileTicks(m_rate), 180000u, 0u, 385u}) b.U32(w);
        b.Close(amba);
    });
    return 0;
}

int CUDAT_KODAK::Lay(std::vector<uint8_t>* out) const {
    // The three bytes of the flags word are never set: (a << 16) | (b << 8)
    // with the 0x01000000 of a clear third byte.
    const uint32_t flags = 0x01000000;
    CBoxBytes b;
    size_t udta = b.Open(FourCc("udta"));
    if (m_kind == 1 || m_kind == 4) {
        if (!m_blob1.empty()) {
            b.U32(static_cast<uint32_t>(m_blob1.size() + 4));
            b.Bytes(m_blob1.data(), m_blob1.size());
        }
        size_t amba = b.Open(FourCc("AMBA"));
        b.U16(static_cast<uint32_t>(m_width));
        b.U16(static_cast<uint32_t>(m_height));
        for (uint32_t w : {flags, 4u, ProfileTicks(m_rate), 180000u}) b.U32(w);
        if (m_kind == 1) {
            b.U32(6000000);
            b.U32(6000000);
        } else {
            for (uint32_t w : {10000000u, 8000000u, 1u, m_extra}) b.U32(w);
            b.Zeros(80);
            b.U32(257);
        }
        b.Close(amba);
    } else if (m_kind == 2) {
        if (m_blob2.empty()) return -6;
        const size_t even = (m_blob2.size() + 1) & ~size_t{1};
        ProfileFormatAtom(b);
        size_t inf = b.Open(0xA9696E66);
        b.U16(static_cast<uint32_t>(even));
        b.U16(0);
        b.Bytes(m_blob2.data(), m_blob2.size());
        b.Zeros(even - m_blob2.size());
        b.Close(inf);
    } else {
        if (m_blob1.empty()) return -6;
        ProfileFormatAtom(b);
        // The atom holds 30 bytes of blob: a 29-byte blob gets its zero.
        size_t inf = b.Open(0xA9696E66);
        b.U16(static_cast<uint32_t>(m_blob1.size()));
        b.U16(0);
        std::vector<uint8_t> blob = m_blob1;
        blob.resize(30, 0);
        b.Bytes(blob.data(), blob.size());
        b.Close(inf);
        size_t amba = b.Open(FourCc("AMBA"));
        b.U16(static_cast<uint32_t>(m_width));
        b.U16(static_cast<uint32_t>(m_height));
        for (uint32_t w : {flags | 0x64u, 4u, ProfileTicks(m_rate), 180000u, 7500000u, 4500000u, 1u}) b.U32(w);
        b.Close(amba);
    }
    b.Close(udta);
    *out = b.Data();
    return 0;
}

int CUDAT_KODAK::Write(uint64_t* size, int fd) {
    std::vector<uint8_t> bytes;
    const int rc = Lay(&bytes);
    if (rc != 0) return rc;
    m_offset = Tell(fd);
    return ProfileWrite(this, fd, size, bytes);
}

int CUDAT_SANYODV::Lay(std::vector<uint8_t>* out) const {
    if (m_blob1.empty() || m_blob2.empty() || m_blob2.size() > 16) return -6;
    const bool hd = m_blob2.size() >= 6 && std::memcmp(m_blob2.data(), "HD2000", 6) == 0;
    const uint32_t whole = m_value > 0 ? static_cast<uint32_t>(m_value) : 0;
    CBoxBytes b;
    size_t udta = b.Open(FourCc("udta"));
    ProfileFormatAtom(b);
    size_t inf = b.Open(0xA9696E66);
    b.U16(0x0031);
    b.U16(0);
    ProfileText(b, "SANYO DIGITAL CAMERA ");
    b.Bytes(m_blob2.data(), m_blob2.size());
    b.Zeros(28 - m_blob2.size());
    b.Close(inf);
    size_t tags = b.Open(FourCc("TAGS"));
    ProfileText(b, "SANYO DIGITAL CAMERA");
    b.Zeros(4);
    b.Bytes(m_blob2.data(), m_blob2.size());
    b.Zeros(16 - m_blob2.size());
    static const uint8_t kFixed[] = {0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x3C, 0x00, 0x00, 0x00, 0x12, 0x00,
                                     0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x00,
                                     0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x05, 0x00,
                                     0x00, 0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x00, 0x64, 0x00, 0x00, 0x00,
                                     0x03};
    b.Bytes(kFixed, sizeof kFixed);
    b.Zeros(12);
    b.U8(0x00);
    b.U8(static_cast<uint32_t>(m_kind));
    b.U8(0x00);
    b.U8(0x00);
    b.U8(0x01);
    b.U8(0x7D);
    b.U8(0x00);
    b.Zeros(5);
    ProfileText(b, "SANY");
    ProfileLe32(b, 0x64);
    b.Zeros(80);
    for (uint32_t v : {0x89u, 0xCDu, 0xCEu, 0xC8u}) b.U8(v);
    if (!hd) {
        for (uint32_t v : {0xD2u, 0xC8u, 0xC9u, 0x00u}) b.U8(v);
        ProfileText(b, "SANYO Sledder Engine Ver.");
        b.U8(0x20);
        b.U8(0x00);
        ProfileText(b, "0.01");
        b.U8(0x00);
    } else {
        for (uint32_t v : {0xD2u, 0xDFu, 0xC8u, 0xCEu}) b.U8(v);
        b.Zeros(33);
    }
    ProfileLe32(b, 1);
    ProfileLe32(b, m_first);
    ProfileLe32(b, m_second);
    ProfileLe32(b, static_cast<uint32_t>(m_blob1.size()));
    ProfileLe32(b, whole + 20);
    if (hd) ProfileLe32(b, 1);
    b.Zeros(hd ? (whole >= 4 ? whole - 4 : 0) : whole);
    b.Bytes(m_blob1.data(), m_blob1.size());
    b.Close(tags);
    b.Close(udta);
    *out = b.Data();
    return 0;
}

int CUDAT_SANYODV::Write(uint64_t* size, int fd) {
    std::vector<uint8_t> bytes;
    const int rc = Lay(&bytes);
    if (rc != 0) return rc;
    m_offset = Tell(fd);
    return ProfileWrite(this, fd, size, bytes);
}

int CSDAdditionalInformationBox::Write(uint64_t* size, int fd) {
    uint64_t created = Mp4Time1904(false);
    if (created == 0) created = 0xBF2A0C59;
    return WriteLaidOut(fd, size, [&](CBoxBytes& b) {
        b.U32(1);
        b.U32(0);
        b.U64(created);
        b.U64(created);
        b.U8(1);
        b.U16(4096);
        b.U8(0);
        b.Bytes(m_info.field3, 3);
        b.U8(0);
        b.Bytes(m_info.field32, 32);
    });
}

uint16_t CSDProfileBox::VersionCode(double version) {
    struct {
        double version;
        uint16_t code;
    } const kCodes[] = {{1.1, 0x0101}, {1.2, 0x0102}, {2.0, 0x0103}, {2.2, 0x0104}};
    for (const auto& c : kCodes)
        if (version > c.version - 1e-6 && version < c.version + 1e-6) return c.code;
    return 0xFFFF;
}

int CSDProfileBox::Write(uint64_t* size, int fd) {
    return WriteLaidOut(fd, size, [&](CBoxBytes& b) {
        b.U32(m_info.value1);
        b.U32(m_info.value2);
        b.U16(VersionCode(m_info.version));
        b.U32(static_cast<uint32_t>(m_info.first.size()));
        b.U32(static_cast<uint32_t>(m_info.second.size()));
        b.Bytes(m_info.first.data(), m_info.first.size());
        b.Bytes(m_info.second.data(), m_info.second.size());
    });
}

int CSkipBox::Lay(std::vector<uint8_t>* out) const {
    out->clear();
    if (m_data.size() > 128) return -6;
    if (!(m_flags & 0x40) || m_kind != 3) return 0;
    const time_t now = static_cast<time_t>(Board::Clock::WallMs() / 1000);
    struct tm local {};
    localtime_r(&now, &local);
    CBoxBytes b;
    size_t at = b.Open(FourCc("skip"));
    ProfileLe32(b, 0);  // first chunk offset
    ProfileLe32(b, 0);  // first sample size
    ProfileLe16(b, static_cast<uint32_t>(local.tm_year + 1900));
    for (int v : {local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, 0})
        b.U8(static_cast<uint32_t>(v));
    ProfileLe32(b, 0);  // duration seconds
    b.U8(0);            // hundredths
    b.U8(0);
    b.Zeros(4);
    for (uint32_t v : {0x1Eu, 0x2D0u, 0x1E0u, 0u, 0x80u, 0u, 0x80u, 0x18u, 0u}) ProfileLe16(b, v);
    ProfileLe32(b, 0);  // sample count
    for (uint32_t v : {0x10u, 0u, 0u, 0xBB80u}) ProfileLe16(b, v);
    ProfileLe32(b, 8);
    ProfileLe32(b, 0x00100000);
    ProfileLe32(b, 0x252);
    for (uint32_t v : {0u, 1u}) ProfileLe16(b, v);
    b.U8(0);
    b.U8(1);
    ProfileLe16(b, 0);
    for (uint32_t v : {256u, 0u, 0u, 0u, 256u, 0u, 0u, 0u, 64u}) ProfileLe32(b, v);
    for (uint32_t v : {0x40u, 0x80u, 0x80u, 0x80u, 0u, 0u}) ProfileLe16(b, v);
    for (uint32_t v : {2u, 1u, 1u, 1u}) ProfileLe32(b, v);
    b.U8(0);
    b.U8(1);
    b.Bytes(m_data.data(), m_data.size());
    b.Zeros(128 - m_data.size());
    b.Zeros(10);
    b.Close(at);
    *out = b.Data();
    return 0;
}

int CSkipBox::Write(uint64_t* size, int fd) {
    std::vector<uint8_t> bytes;
    const int rc = Lay(&bytes);
    if (rc != 0) return rc;
    if (bytes.empty()) {
        if (size) *size = 0;
        return 0;
    }
    m_offset = Tell(fd);
    return ProfileWrite(this, fd, size, bytes);
}

int CThumbnailFreeBox::Lay(std::vector<uint8_t>* out) const {
    out->clear();
    const ThumbnailRecord& r = m_record;
    if (r.serialLength > 16 || r.versionLength > 9 || r.thumbnail.size() > kThumbnailBytes) return -6;
    if (!(m_flags & 0x40) || m_kind != 3 || r.serialLength == 0 || r.versionLength == 0 || r.thumbnail.empty())
        return -1;
    CBoxBytes b;
    size_t at = b.Open(FourCc("free"));
    size_t seri = b.Open(FourCc("Seri"));
    b.U16(r.serialLength);
    b.Bytes(r.serial, 16);
    b.Close(seri);
    size_t sver = b.Open(FourCc("SVer"));
    b.U16(r.versionLength);
    b.Bytes(r.version, 16);
    b.Close(sver);
    size_t info = b.Open(FourCc("Info"));
    b.U32(0);
    b.U32(0);
    b.Close(info);
    // The atom declares the thumbnail's length; the whole buffer follows.
    b.U32(static_cast<uint32_t>(r.thumbnail.size() + 16));
    b.U32(FourCc("Thmb"));
    b.U16(960);
    b.U16(540);
    b.U32(static_cast<uint32_t>(r.thumbnail.size()));
    b.Bytes(r.thumbnail.data(), r.thumbnail.size());
    b.Zeros(kThumbnailBytes - r.thumbnail.size());
    b.Close(at);
    *out = b.Data();
    return 0;
}

int CThumbnailFreeBox::Write(uint64_t* size, int fd) {
    std::vector<uint8_t> bytes;
    const int rc = Lay(&bytes);
    if (rc != 0) return rc;
    m_offset = Tell(fd);
    return ProfileWrite(this, fd, size, bytes);
}

}  // namespace Mp4

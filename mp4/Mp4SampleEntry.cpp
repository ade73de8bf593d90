#include "mp4/Mp4SampleEntry.h"

#include "mp4/Mp4Io.h"
#include "mp4/Mp4Nal.h"

namespace Mp4 {

int CAVCConfigurationBox::Write(uint64_t* size, int fd) {
    if (m_sps.empty() || m_pps.empty() || m_sps.front().size() < 4) return -6;
    m_offset = Tell(fd);
    return WriteLaidOut(fd, size, [&](CBoxBytes& b) {
        const std::vector<uint8_t>& first = m_sps.front();
        b.U8(1);
        b.U8(first[1]);
        b.U8(first[2]);
        b.U8(first[3]);
        b.U8(0xFC | ((m_lengthSize - 1) & 3));
        b.U8(0xE0 | (m_sps.size() & 31));
        for (const auto& s : m_sps) {
            b.U16(static_cast<uint32_t>(s.size()));
            b.Bytes(s.data(), s.size());
        }
        b.U8(static_cast<uint32_t>(m_pps.size()));
        for (const auto& p : m_pps) {
            b.U16(static_cast<uint32_t>(p.size()));
            b.Bytes(p.data(), p.size());
        }
    });
}

bool CHEVCConfigurationBox::Holds(int nalType) const {
    for (const auto& u : m_units) {
        if (!u.empty() && ((u[0] >> 1) & 63) == nalType) return true;
    }
    return false;
}

int CHEVCConfigurationBox::Write(uint64_t* size, int fd) {
    const std::vector<uint8_t>* sps = nullptr;
    for (const auto& u : m_units) {
        if (!u.empty() && ((u[0] >> 1) & 63) == 33) {
            sps = &u;
            break;
        }
    }
    if (!sps) return -6;
    // The header fields come from the first SPS; a stream whose SPS cannot
    // be read keeps them zero.
    HevcSpsInfo info;
    if (ParseHevcSps(sps->data(), static_cast<int>(sps->size()), &info) != 0) {
        info = HevcSpsInfo();
        info.chromaFormatIdc = 0;
        info.bitDepthLuma = info.bitDepthChroma = 8;
    }
    m_offset = Tell(fd);
    return WriteLaidOut(fd, size, [&](CBoxBytes& b) {
        b.U8(1);
        b.U8((info.profileSpace << 6) | (info.tierFlag << 5) | (info.profileIdc & 31));
        b.U32(info.compatibilityFlags);
        b.Bytes(info.constraintFlags, 6);
        b.U8(info.levelIdc);
        b.U16(0xF000);
        b.U8(0xFC);
        b.U8(0xFC | (info.chromaFormatIdc & 3));
        b.U8(0xF8 | ((info.bitDepthLuma - 8) & 7));
        b.U8(0xF8 | ((info.bitDepthChroma - 8) & 7));
        b.U16(0);
        b.U8(0x03);
        b.U8(static_cast<uint32_t>(m_units.size()));
        for (const auto& u : m_units) {
            b.U8(0x80 | ((u[0] >> 1) & 63));
            b.U16(1);
            b.U16(static_cast<uint32_t>(u.size()));
            b.Bytes(u.data(), u.size());
        }
    });
}

namespace {
// Descriptor length in the 4-byte expandable form.
void EntryDescriptor(CBoxBytes& b, uint8_t tag, uint32_t length) {
    b.U8(tag);
    b.U8(0x80 | ((length >> 21) & 0x7F));
    b.U8(0x80 | ((length >> 14) & 0x7F));
    b.U8(0x80 | ((length >> 7) & 0x7F));
    b.U8(length & 0x7F);
}
}  // namespace

int CESDBox::Write(uint64_t* size, int fd) {
    const bool audio = m_entryType == FourCc("mp4a");
    const bool mp3 = m_entryType == FourCc("mp3a");
    const bool video = m_entryType == FourCc("mp4v");
    if (!audio && !mp3 && !video) return -6;
    uint32_t rate = m_averageBitRate;
    if (m_profileMode) rate = video ? 702464 : 64000;
    const uint32_t dsi = static_cast<uint32_t>(m_decoderSpecificInfo.size());
    const uint32_t slLength = 1;
    const uint32_t configLength = 13 + 5 + dsi;
    const uint32_t esLength = 3 + 5 + configLength + 5 + slLength;
    m_offset = Tell(fd);
    return WriteLaidOut(fd, size, [&](CBoxBytes& b) {
        b.U32(0);
        EntryDescriptor(b, 3, esLength);
        b.U16(audio ? 2 : video ? 1 : 3);
        b.U8(0x1F);
        EntryDescriptor(b, 4, configLength);
        b.U8(audio ? 0x40 : video ? 0x20 : 0x69);
        b.U8(video ? 0x11 : 0x15);
        b.U8(0);
        b.U16(0);
        b.U32(rate);
        b.U32(rate);
        EntryDescriptor(b, 5, dsi);
        b.Bytes(m_decoderSpecificInfo.data(), dsi);
        EntryDescriptor(b, 6, slLength);
        b.U8(2);
    });
}

int CAMRSpecificBox::Write(uint64_t* size, int fd) {
    return WriteLaidOut(fd, size, [&](CBoxBytes& b) {
        b.U32(m_vendor ? m_vendor : FourCc("appl"));
        b.U8(0);
        b.U16(m_modeSet ? m_modeSet : 0x0080);
        b.U8(0);
        b.U8(m_framesPerSample);
    });
}

int CH263SpecificBox::Write(uint64_t* size, int fd) {
    return WriteLaidOut(fd, size, [&](CBoxBytes& b) {
        b.U32(m_vendor ? m_vendor : FourCc("HNTR"));
        b.U8(0);
        b.U8(m_level);
        b.U8(m_profile);
    });
}

bool CSampleDescriptionBox::IsVisual() const {
    return m_entry == FourCc("avc1") || m_entry == FourCc("hvc1") || m_entry == FourCc("mp4v") ||
           m_entry == FourCc("jpeg") || m_entry == FourCc("s263");
}

int CSampleDescriptionBox::Build(uint32_t, uint32_t codecType, int) {
    m_entry = codecType;
    if (codecType == FourCc("avc1")) {
        AddChild(m_avc = new CAVCConfigurationBox());
    } else if (codecType == FourCc("hvc1")) {
        AddChild(m_hevc = new CHEVCConfigurationBox());
    } else if (codecType == FourCc("mp4v") || codecType == FourCc("mp4a") ||
               codecType == FourCc("mp3a")) {
        AddChild(m_esd = new CESDBox(codecType, m_profileMode));
    } else if (codecType == FourCc("s263")) {
        AddChild(m_h263 = new CH263SpecificBox());
    } else if (codecType == FourCc("samr")) {
        AddChild(m_amr = new CAMRSpecificBox());
    } else if (codecType != FourCc("jpeg") && codecType != FourCc("alaw") && codecType != kEntryImaAdpcm &&
               codecType != kEntryMsAdpcm &&
               codecType != FourCc("ulaw") && codecType != FourCc("raw ") &&
               codecType != FourCc("twos") && codecType != FourCc("sowt")) {
        return -30;
    }
    return 0;
}

void CSampleDescriptionBox::AddMvc() {
    if (m_entry != FourCc("avc1") || !m_avc || m_mvc) return;
    // Linked right behind the "avcC": it is written after it.
    m_mvc = new CAVCConfigurationBox(FourCc("mvcC"));
    m_mvc->m_next = m_avc->m_next;
    m_avc->m_next = m_mvc;
}

int SampleEntryFailureCode(uint32_t entry) {
    if (entry == kEntryImaAdpcm || entry == kEntryMsAdpcm) return -65;
    if (entry == FourCc("mp4v")) return -41;
    if (entry == FourCc("mp4a") || entry == FourCc("mp3a")) return -42;
    if (entry == FourCc("avc1")) return -43;
    if (entry == FourCc("s263")) return -55;
    if (entry == FourCc("samr")) return -58;
    if (entry == FourCc("jpeg")) return -75;
    if (entry == FourCc("hvc1")) return -78;
    return -76;
}

int CSampleDescriptionBox::Write(uint64_t* size, int fd) {
    if (fd <= 0 || !size) return -6;
    m_offset = Tell(fd);
    CBoxBytes b;
    size_t stsd = b.Open(m_type);
    b.U32(0);
    b.U32(1);
    const uint32_t entryType = m_entry == FourCc("mp3a") ? FourCc("mp4a") : m_entry;
    size_t entry = b.Open(entryType);
    b.Zeros(6);
    b.U16(1);
    if (IsVisual()) {
        if (m_profileMode) {
            b.U32(0);
            b.U32(FourCc("FFMP"));
            b.U32(512);
            b.U32(512);
        } else {
            b.Zeros(16);
        }
        b.U16(m_width);
        b.U16(m_height);
        b.U32(0x00480000);
        b.U32(0x00480000);
        b.U32(0);
        b.U16(m_frameCount);
        uint8_t name[32] = {};
        if (m_profileMode) {
            name[0] = 4;
            name[1] = 'x', name[2] = 'v', name[3] = 'i', name[4] = 'd';
        }
        b.Bytes(name, 32);
        b.U16(0x0018);
        b.U16(0xFFFF);
    } else {
        uint32_t rate = m_sampleRate;
        if (rate == 0) {
            bool fortyFour = m_entry == FourCc("mp4a") || m_entry == FourCc("mp3a");
            rate = (IsAdpcm() ? 48000u : fortyFour ? 44100u : 8000u) << 16;
        }
        b.U16(IsAdpcm() ? 1 : 0);  // version
        b.U16(0);                  // revision
        b.U32(0);                  // vendor
        b.U16(m_channels ? m_channels : 2);
        b.U16(m_sampleSize ? m_sampleSize : 16);
        b.U32(m_entry == FourCc("mp4a") || m_entry == FourCc("mp3a") ? 0xFFFE0000u
              : m_entry == kEntryImaAdpcm                          ? 0xFFFF0000u
                                                                   : 0);
        b.U32(rate);
        if (IsAdpcm()) {
            // Sound description version 1: the four packet words, then the
            // format in a "wave" atom sized for the standard description.
            b.U32(m_samplesPerBlock);
            b.U32(m_channels ? m_blockAlign / m_channels : m_blockAlign / 2);
            b.U32(m_blockAlign);
            b.U32(2);
            const size_t formatBytes = m_entry == kEntryImaAdpcm ? 20 : 50;
            std::vector<uint8_t> format = m_adpcmFormat;
            format.resize(formatBytes, 0);
            size_t wave = b.Open(FourCc("wave"));
            size_t frma = b.Open(FourCc("frma"));
            b.U32(m_entry);
            b.Close(frma);
            size_t inner = b.Open(m_entry);
            b.Bytes(format.data(), format.size());
            b.Close(inner);
            b.U32(8);
            b.U32(0);
            b.Close(wave);
        }
    }
    // The configuration boxes are written by themselves at the entry's end.
    if (b.WriteTo(fd, nullptr) != 0) return SampleEntryFailureCode(m_entry);
    uint64_t children = 0;
    int rc = WriteChildren(&children, fd);
    if (rc != 0) return rc == -6 ? SampleEntryFailureCode(m_entry) : rc;
    if (m_entry == FourCc("avc1") || m_entry == FourCc("mp4v")) {
        static const uint8_t kUuid[16] = {0x6B, 0x68, 0x40, 0xF2, 0x5F, 0x24, 0x4F, 0xC5,
                                          0xBA, 0x39, 0xA5, 0x1B, 0xCF, 0x03, 0x23, 0xF3};
        CBoxBytes u;
        size_t at = u.Open(FourCc("uuid"));
        u.Bytes(kUuid, 16);
        u.U32(0);
        u.Close(at);
        if (u.WriteTo(fd, nullptr) != 0) return SampleEntryFailureCode(m_entry);
        children += u.Size();
    }
    const uint64_t total = b.Size() + children;
    const uint64_t entrySize = total - entry;
    Seek(fd, 0, m_offset);
    if (WriteU32(fd, static_cast<uint32_t>(total))) return SampleEntryFailureCode(m_entry);
    Seek(fd, 0, m_offset + static_cast<int64_t>(entry));
    if (WriteU32(fd, static_cast<uint32_t>(entrySize))) return SampleEntryFailureCode(m_entry);
    Seek(fd, 0, m_offset + static_cast<int64_t>(total));
    (void)stsd;
    *size = total;
    return 0;
}

}  // namespace Mp4

#include "mp4/Mp4Track.h"

#include <cmath>
#include <limits>
#include <utility>

#include "mp4/Mp4Aac.h"
#include "mp4/Mp4Io.h"
#include "mp4/Mp4Nal.h"
#include "mp4/Mp4Profile.h"

namespace Mp4 {

namespace {

// Appends a row, growing the table by kTableStepRows at a time.
template <class T, class V>
void TrackAppend(std::vector<T>& rows, V&& row) {
    if (rows.size() == rows.capacity()) rows.reserve(rows.capacity() + kTableStepRows);
    rows.push_back(std::forward<V>(row));
}

bool TrackIsPcm(uint32_t entry) {
    return entry == FourCc("alaw") || entry == FourCc("ulaw") || entry == FourCc("raw ") ||
           entry == FourCc("twos") || entry == FourCc("sowt") || entry == kEntryImaAdpcm ||
           entry == kEntryMsAdpcm;
}

void TrackPutLe16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

void TrackPutLe32(std::vector<uint8_t>& b, uint32_t v) {
    TrackPutLe16(b, v & 0xFFFF);
    TrackPutLe16(b, v >> 16);
}

// A lone picture's frame rate when the track was given none.
constexpr double kTrackLoneFrameRate = 25.0;

uint32_t TrackSaturate(double v) {
    if (!(v > 0)) return 0;
    if (v >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(v);
}

}  // namespace

// ---- tables ----

void CTimeToSampleBox::Add(uint32_t delta) {
    if (delta == 0) delta = 1;
    if (m_runCount && delta == m_runDelta) {
        ++m_runCount;
        return;
    }
    if (m_runCount) TrackAppend(m_rows, std::make_pair(m_runCount, m_runDelta));
    m_runCount = 1;
    m_runDelta = delta;
}

std::vector<std::pair<uint32_t, uint32_t>> CTimeToSampleBox::Rows() const {
    auto rows = m_rows;
    if (m_runCount) rows.emplace_back(m_runCount, m_runDelta);
    if (rows.empty()) rows.emplace_back(0, 0);
    return rows;
}

void CTimeToSampleBox::Replace(std::vector<std::pair<uint32_t, uint32_t>> rows) {
    m_rows = std::move(rows);
    m_runCount = 0;
    m_runDelta = 0;
}

int CTimeToSampleBox::Write(uint64_t* size, int fd) {
    auto rows = Rows();
    return WriteLaidOut(fd, size, [&](CBoxBytes& b) {
        b.U32(0);
        b.U32(static_cast<uint32_t>(rows.size()));
        for (const auto& r : rows) {
            b.U32(r.first);
            b.U32(r.second);
        }
    });
}

void CCompositionOffsetBox::Add(uint32_t offset) {
    TrackAppend(m_offsets, offset);
}

int CCompositionOffsetBox::Write(uint64_t* size, int fd) {
    if (m_offsets.empty()) {
        *size = 0;
        return 0;
    }
    return WriteLaidOut(fd, size, [&](CBoxBytes& b) {
        b.U32(0);
        b.U32(static_cast<uint32_t>(m_offsets.size()));
        for (uint32_t o : m_offsets) {
            b.U32(1);
            b.U32(o);
        }
    });
}

void CSyncSampleBox::Add(uint32_t sample) {
    TrackAppend(m_samples, sample);
}

int CSyncSampleBox::Write(uint64_t* size, int fd) {
    if (m_samples.empty()) {
        *size = 0;
        return 0;
    }
    return WriteLaidOut(fd, size, [&](CBoxBytes& b) {
        b.U32(0);
        b.U32(static_cast<uint32_t>(m_samples.size()));
        for (uint32_t s : m_samples) b.U32(s);
    });
}

int CSampleSizeBox::Add(uint32_t size) {
    if (size == 0) return -35;
    if (!m_sizes.empty() && m_sizes.back() != size) m_single = false;
    TrackAppend(m_sizes, size);
    return 0;
}

void CSampleSizeBox::SetSingle(uint32_t size, uint32_t count) {
    m_forced = true;
    m_forcedSize = size;
    m_forcedCount = count;
}

int CSampleSizeBox::Write(uint64_t* size, int fd) {
    return WriteLaidOut(fd, size, [&](CBoxBytes& b) {
        b.U32(0);
        if (m_forced) {
            b.U32(m_forcedSize);
            b.U32(m_forcedCount);
        } else if (m_single) {
            // No samples: size 0, count 0.
            b.U32(m_sizes.empty() ? 0 : m_sizes.front());
            b.U32(static_cast<uint32_t>(m_sizes.size()));
        } else {
            b.U32(0);
            b.U32(static_cast<uint32_t>(m_sizes.size()));
            for (uint32_t s : m_sizes) b.U32(s);
        }
    });
}

int CSampleToChunkBox::Write(uint64_t* size, int fd) {
    return WriteLaidOut(fd, size, [&](CBoxBytes& b) {
        b.U32(0);
        b.U32(static_cast<uint32_t>(m_rows.size()));
        for (const Row& r : m_rows) {
            b.U32(r.firstChunk);
            b.U32(r.samplesPerChunk);
            b.U32(r.descriptionIndex);
        }
    });
}

void CChunkOffsetBox::Add(uint64_t offset) {
    TrackAppend(m_offsets, offset);
}

int CChunkOffsetBox::Write(uint64_t* size, int fd) {
    m_offset = Tell(fd);
    m_placeholder = m_offset;
    const size_t n = 16 + 8 * m_offsets.size();
    std::vector<uint8_t> zeros(n, 0);
    if (WriteBytes(fd, zeros.data(), n) != static_cast<int64_t>(n)) return -1;
    *size = n;
    return 0;
}

int CChunkOffsetBox::FinalizeChunkOffsets(bool large, int fd) {
    if (m_placeholder < 0 || fd <= 0) return -37;
    const int64_t back = Tell(fd);
    const size_t n = m_offsets.size();
    // One chunk: "stco" would leave 4 bytes no box could cover.
    m_large = large || n == 1;
    CBoxBytes b;
    size_t at = b.Open(m_large ? FourCc("co64") : FourCc("stco"));
    b.U32(0);
    b.U32(static_cast<uint32_t>(n));
    for (uint64_t o : m_offsets) {
        if (m_large) {
            b.U64(o);
        } else {
            b.U32(static_cast<uint32_t>(o));
        }
    }
    b.Close(at);
    if (!m_large && n > 1) {
        size_t fill = b.Open(FourCc("free"));
        b.Zeros(4 * n - 8);
        b.Close(fill);
    }
    Seek(fd, 0, m_placeholder);
    int rc = b.WriteTo(fd, nullptr);
    Seek(fd, 0, back);
    return rc == 0 ? 0 : -37;
}

int CChunkOffsetBox::ShiftChunkOffsets(int64_t delta, int fd) {
    for (uint64_t& o : m_offsets) o = static_cast<uint64_t>(static_cast<int64_t>(o) + delta);
    return FinalizeChunkOffsets(m_large, fd);
}

// ---- containers ----

int CSampleTableBox::Build(uint32_t handlerType, uint32_t codecType, int fd) {
    if (fd <= 0) return -29;
    if (!FirstChild()) {
        AddChild(new CChunkOffsetBox());
        AddChild(new CSampleToChunkBox());
        AddChild(new CSampleSizeBox());
        if (handlerType == FourCc("vide")) AddChild(new CSyncSampleBox());
        if (!m_profileMode) AddChild(new CCompositionOffsetBox());
        AddChild(new CTimeToSampleBox());
        AddChild(new CSampleDescriptionBox(m_profileMode));
    }
    return CContainerBox::Build(handlerType, codecType, fd);
}

int CMediaInfoBox::Build(uint32_t handlerType, uint32_t codecType, int fd) {
    if (fd <= 0) return -22;
    if (!FirstChild()) {
        AddChild(new CSampleTableBox(m_profileMode));
        AddChild(new CDataInfoBox());
        if (handlerType == FourCc("vide")) {
            AddChild(new CVideoMediaHeaderBox());
        } else {
            AddChild(new CSoundMediaHeaderBox());
        }
    }
    return CContainerBox::Build(handlerType, codecType, fd);
}

int CMediaBox::Build(uint32_t handlerType, uint32_t codecType, int fd) {
    if (fd <= 0) return -19;
    if (!FirstChild()) {
        AddChild(new CMediaInfoBox(m_profileMode));
        AddChild(m_hdlr = new CHandlerBox());
        AddChild(m_mdhd = new CMediaHeaderBox(m_flags));
        m_hdlr->m_handler = handlerType;
    }
    int rc = CContainerBox::Build(handlerType, codecType, fd);
    if (rc != 0) return rc;
    auto* minf = static_cast<CContainerBox*>(FindChild(FourCc("minf")));
    auto* stbl = minf ? static_cast<CContainerBox*>(minf->FindChild(FourCc("stbl"))) : nullptr;
    if (!stbl) return -19;
    m_stsd = static_cast<CSampleDescriptionBox*>(stbl->FindChild(FourCc("stsd")));
    if (!m_stsd) {
        std::printf("m_pSampleDesc is null!\n");
        return -19;
    }
    m_stsc = static_cast<CSampleToChunkBox*>(stbl->FindChild(FourCc("stsc")));
    m_stsz = static_cast<CSampleSizeBox*>(stbl->FindChild(FourCc("stsz")));
    m_stco = static_cast<CChunkOffsetBox*>(stbl->FindChild(FourCc("stco")));
    m_stts = static_cast<CTimeToSampleBox*>(stbl->FindChild(FourCc("stts")));
    if (!m_stsc || !m_stsz || !m_stco || !m_stts) return -19;
    m_ctts = static_cast<CCompositionOffsetBox*>(stbl->FindChild(FourCc("ctts")));
    m_stss = static_cast<CSyncSampleBox*>(stbl->FindChild(FourCc("stss")));
    return 0;
}

CTrackBox::CTrackBox(uint32_t handlerType, int profileMode, int force90k, int flags, int codecId)
    : CContainerBox(FourCc("trak"), profileMode, flags),
      m_handler(handlerType),
      m_codecId(codecId),
      m_force90k(force90k) {
    m_extra = codecId;
}

int CTrackBox::Build(uint32_t, uint32_t codecType, int fd) {
    if (fd <= 0) return -6;
    m_codecType = codecType;
    if (!FirstChild()) {
        // Children come out in the reverse order of adding.
        if (m_profileMode) AddChild(new CTrackUuidBox());
        AddChild(m_mdia = new CMediaBox(m_profileMode, m_flags));
        AddChild(m_edts = new CEditBox(m_flags));
        AddChild(m_tkhd = new CTrackHeaderBox(m_profileMode, m_flags));
    }
    int rc = CContainerBox::Build(m_handler, codecType, fd);
    if (rc == 0 && m_codecId == 18 && m_mdia && m_mdia->m_stsd) m_mdia->m_stsd->AddMvc();
    return rc;
}

uint32_t CTrackBox::Timescale() const {
    return m_mdia && m_mdia->m_mdhd ? m_mdia->m_mdhd->m_timescale : 90000;
}

void CTrackBox::ConfigureVideo(int width, int height, double frameRate, uint32_t timescale) {
    m_width = width;
    m_height = height;
    m_frameRate = frameRate;
    m_videoTimescale = timescale;
    if (!m_mdia) return;
    m_tkhd->SetTrackId(1);
    m_tkhd->SetSize(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    m_mdia->m_stsd->m_width = static_cast<uint16_t>(width);
    m_mdia->m_stsd->m_height = static_cast<uint16_t>(height);
    m_mdia->m_stsd->m_frameCount = 1;
    m_mdia->m_mdhd->m_timescale = (m_flags & 0x80) ? 30000 : timescale;
    m_mdia->m_hdlr->m_handler = m_handler;
    m_mdia->m_stsc->m_rows = {{1, 1, 1}};
}

void CTrackBox::ConfigureAudio(const TrackAudioFormat& format) {
    m_audio = format;
    if (!m_mdia) return;
    m_tkhd->SetTrackId(2);
    m_mdia->m_mdhd->m_timescale = format.rate > 0 ? static_cast<uint32_t>(format.rate) : 90000;
    CSampleDescriptionBox* stsd = m_mdia->m_stsd;
    stsd->m_sampleRate = static_cast<uint32_t>(format.rate) << 16;
    stsd->m_sampleSize = static_cast<uint16_t>(format.bitsPerSample);
    stsd->m_channels = static_cast<uint16_t>(format.channels);
    if (m_codecType == FourCc("alaw") || m_codecType == FourCc("ulaw")) stsd->m_sampleSize = 8;
    if (stsd->IsAdpcm()) {
        // The format description: WAVEFORMATEX, the samples per block and,
        // for Microsoft ADPCM, the coefficient pairs.
        const bool ima = m_codecType == kEntryImaAdpcm;
        const std::vector<int16_t>& extra = format.adpcmExtra;
        const uint16_t perBlock = extra.empty() ? 0 : static_cast<uint16_t>(extra[0]);
        const uint16_t pairs = extra.size() > 1 ? static_cast<uint16_t>(extra[1]) : 0;
        std::vector<uint8_t>& f = stsd->m_adpcmFormat;
        f.clear();
        TrackPutLe16(f, ima ? 0x11 : 0x02);
        TrackPutLe16(f, static_cast<uint32_t>(format.channels));
        TrackPutLe32(f, static_cast<uint32_t>(format.rate));
        TrackPutLe32(f, static_cast<uint32_t>(format.dataRate));
        TrackPutLe16(f, static_cast<uint32_t>(format.blockAlign));
        TrackPutLe16(f, static_cast<uint32_t>(format.bitsPerSample));
        TrackPutLe16(f, static_cast<uint32_t>(format.extraSize));
        TrackPutLe16(f, perBlock);
        if (!ima) {
            TrackPutLe16(f, pairs);
            for (size_t i = 0; i < 2u * pairs && 2 + i < extra.size(); ++i)
                TrackPutLe16(f, static_cast<uint16_t>(extra[2 + i]));
        }
        stsd->m_blockAlign = static_cast<uint16_t>(format.blockAlign);
        stsd->m_samplesPerBlock = perBlock;
    }
    m_mdia->m_hdlr->m_handler = m_handler;
    m_mdia->m_stsc->m_rows = {{1, 1, 1}};
}

int CTrackBox::ConvertVideo(const uint8_t* data, int* length, int* nonSync) {
    const bool hevc = m_codecType == FourCc("hvc1");
    std::vector<NalUnit> units;
    if (SplitNalUnits(data, *length, hevc ? 1 : 0, &units) != 0) return -9;
    const bool strict = (m_flags & 0xC0) || m_force90k;
    CSampleDescriptionBox* stsd = m_mdia->m_stsd;
    m_pieces.clear();
    // Sized before any piece points into it.
    m_lengths.resize(units.size() * 4);
    size_t total = 0;
    bool idr = false, irap = false, spsLeft = false, ppsLeft = false;
    for (const NalUnit& u : units) {
        bool keep = true;
        if (!hevc) {
            if (u.type == 7 || u.type == 15 || u.type == 8) {
                CAVCConfigurationBox* avc = stsd->Avc();
                auto& list = u.type == 8 ? avc->m_pps : avc->m_sps;
                CAVCConfigurationBox* mvc = stsd->Mvc();
                const std::vector<uint8_t> unit(u.data, u.data + u.length);
                if (!mvc) {
                    if (list.empty()) {
                        list.push_back(unit);
                        keep = false;
                    } else if (strict) {
                        keep = false;
                    }
                } else {
                    // MVC: the base view's first sets in "avcC", up to g of
                    // each kind (one SPS; subset SPS and PPS two) in "mvcC".
                    auto& more = u.type == 8 ? mvc->m_pps : mvc->m_sps;
                    const size_t g = u.type == 7 ? 1 : 2;
                    if (list.empty()) {
                        list.push_back(unit);
                        if (more.size() < g) more.push_back(unit);
                        keep = false;
                    } else if (strict && more.size() > 1) {
                        keep = false;
                    } else if (more.size() < g) {
                        more.push_back(unit);
                        keep = false;
                    }
                }
            } else if (u.type != 1 && u.type != 5 && (m_flags & 0x80)) {
                keep = false;
            }
            if (keep && u.type == 5) idr = true;
        } else {
            if (u.type >= 32 && u.type <= 34 && !stsd->Hevc()->Holds(u.type)) {
                stsd->Hevc()->m_units.emplace_back(u.data, u.data + u.length);
                keep = false;
            }
            if (keep && (u.type == 19 || u.type == 20)) irap = true;
            if (keep && u.type == 33) spsLeft = true;
            if (keep && u.type == 34) ppsLeft = true;
        }
        if (!keep) continue;
        uint8_t* len = m_lengths.data() + 4 * (m_pieces.size() / 2);
        PutU32(len, static_cast<uint32_t>(u.length));
        m_pieces.push_back(iovec{len, 4});
        m_pieces.push_back(iovec{const_cast<uint8_t*>(u.data), static_cast<size_t>(u.length)});
        total += 4 + static_cast<size_t>(u.length);
    }
    *length = total > INT32_MAX ? -1 : static_cast<int>(total);
    *nonSync = hevc ? !(irap || (spsLeft && ppsLeft)) : !idr;
    if (!hevc && !m_sizeFromSps && !stsd->Avc()->m_sps.empty()) {
        m_sizeFromSps = true;
        const auto& sps = stsd->Avc()->m_sps.front();
        SpsInfo info;
        if (ParseSpsForSize(sps.data(), static_cast<int>(sps.size()), &info) == 0 &&
            info.width > 0 && info.height > 0) {
            m_width = info.width;
            m_height = info.height;
            m_tkhd->SetSize(static_cast<uint32_t>(info.width), static_cast<uint32_t>(info.height));
            stsd->m_width = static_cast<uint16_t>(info.width);
            stsd->m_height = static_cast<uint16_t>(info.height);
        }
    }
    return 0;
}

namespace {
// The MPEG-4 visual headers before the first group of VOPs or VOP.
size_t TrackVisualConfigLength(const uint8_t* data, int length) {
    int i = 0;
    while (i + 4 <= length) {
        uint32_t v = GetU32(data + i);
        if (v == 0x1B3 || v == 0x1B6) return static_cast<size_t>(i);
        i += (v >= 0x100 && v <= 0x1FF) ? 4 : 1;
    }
    return static_cast<size_t>(length);
}
}  // namespace

int CTrackBox::WriteSample(int nonSync, int length, const uint8_t* data, double decodeTime,
                           double presentationTime) {
    if (!data || length < 1) return -6;
    if (!m_mdia || !m_mdia->m_stsd) return -30;
    if (!m_mdat) return -1;
    const uint32_t entry = m_codecType;
    const bool first = m_samples == 0;
    bool pieces = false;
    if (first) {
        if (entry == FourCc("mp4a")) {
            AacConfig config = BuildAacConfig(data, length, m_audio.rate, m_audio.channels,
                                              (m_flags & 0x10) != 0);
            m_mdia->m_stsd->Esd()->m_decoderSpecificInfo = config.decoderSpecificInfo;
            m_aacHeaderLength = config.headerLength;
        } else if (entry == FourCc("samr")) {
            m_mdia->m_stsd->Amr()->m_modeSet = static_cast<uint16_t>(1u << ((data[0] >> 3) & 15));
        } else if (entry == FourCc("mp4v")) {
            size_t n = TrackVisualConfigLength(data, length);
            m_mdia->m_stsd->Esd()->m_decoderSpecificInfo.assign(data, data + n);
            data += n;
            length -= static_cast<int>(n);
        }
        m_previousDecode = decodeTime;
    }
    if (entry == FourCc("mp4a")) {
        int strip = m_aacHeaderLength < length ? m_aacHeaderLength : length;
        data += strip;
        length -= strip;
    } else if (entry == FourCc("avc1") || entry == FourCc("hvc1")) {
        int rc = ConvertVideo(data, &length, &nonSync);
        if (rc != 0) return rc;
        pieces = true;
    }
    // Checked before any table changes: a refused sample leaves no row.
    if (length < 1) return -35;
    const uint32_t ts = Timescale();
    uint32_t delta = 0;
    double carry = m_carry;
    if (!first) {
        double ticks = (decodeTime - m_previousDecode) / 1e7 * ts + carry;
        double rounded = ticks + 0.5;
        delta = rounded > 0 ? TrackSaturate(rounded) : 0;
        carry = ticks - delta;
    }
    uint32_t offset = 0;
    const bool withOffset = !m_profileMode && !m_jpeg && m_mdia->m_ctts;
    if (withOffset) {
        double o = (presentationTime - decodeTime) / 1e7 * ts;
        offset = TrackSaturate(std::round(o));
    }
    int rc = AppendSample(nonSync, data, length, offset, withOffset, pieces);
    if (rc != 0) return rc;
    if (!first) {
        m_mdia->m_stts->Add(delta);
        m_carry = carry;
    } else {
        m_firstPresentation = presentationTime;
    }
    m_totalDuration += decodeTime - m_previousDecode;
    m_previousDecode = decodeTime;
    double span = presentationTime - m_firstPresentation;
    if (span > m_span) m_span = span;
    return 0;
}

int CTrackBox::WriteSampleEx(int nonSync, int length, const uint8_t* data, double firstTime,
                             double duration, double compositionOffset) {
    if (!data || length < 1) return -6;
    if (!m_mdia || !m_mdia->m_stsd) return -30;
    if (!m_mdat) return -1;
    const bool first = m_samples == 0;
    bool pieces = false;
    if (m_codecType == FourCc("avc1") || m_codecType == FourCc("hvc1")) {
        int rc = ConvertVideo(data, &length, &nonSync);
        if (rc != 0) return rc;
        pieces = true;
    }
    if (length < 1) return -35;
    const uint32_t ts = Timescale();
    double ticks = duration / 1e7 * ts + m_carry;
    double rounded = ticks + 0.5;
    uint32_t delta = rounded > 0 ? TrackSaturate(rounded) : 0;
    const bool withOffset = !m_profileMode && !m_jpeg && m_mdia->m_ctts;
    uint32_t offset = withOffset ? TrackSaturate(std::round(compositionOffset / 1e7 * ts)) : 0;
    int rc = AppendSample(nonSync, data, length, offset, withOffset, pieces);
    if (rc != 0) return rc;
    m_mdia->m_stts->Add(delta);
    m_carry = ticks - delta;
    if (first) m_firstPresentation = firstTime;
    m_totalDuration += duration;
    m_span = compositionOffset + m_totalDuration;
    return 0;
}

// Writes the bytes, then the rows: a failed write leaves the tables as they
// were.
int CTrackBox::AppendSample(int nonSync, const uint8_t* data, int length, uint32_t offsetTicks,
                            bool haveOffset, bool pieces) {
    uint64_t at = 0;
    const int rc = pieces ? m_mdat->WriteSample(m_fd, m_pieces.data(), static_cast<int>(m_pieces.size()), &at)
                          : m_mdat->WriteSample(m_fd, data, static_cast<size_t>(length), &at);
    if (rc != 0) return -1;
    if (haveOffset) m_mdia->m_ctts->Add(offsetTicks);
    const bool skipSync = (m_flags & 0x20) && m_jpeg;
    if (nonSync == 0 && !skipSync && m_mdia->m_stss)
        m_mdia->m_stss->Add(static_cast<uint32_t>(m_samples + 1));
    if (m_mdia->m_stsz->Add(static_cast<uint32_t>(length)) != 0) return -35;
    m_mdia->m_stco->Add(at);
    ++m_samples;
    m_bytes += static_cast<uint64_t>(length);
    return 0;
}

int CTrackBox::Complete() {
    if (m_completed || !m_mdia) return 0;
    m_completed = true;
    // A track without samples has empty tables: a chunk row without a
    // chunk offset makes readers refuse the whole file.
    if (m_samples == 0) m_mdia->m_stsc->m_rows.clear();
    const uint32_t ts = Timescale();
    if (!m_explicitDurations && m_samples > 0) {
        double average = m_samples >= 2 ? m_totalDuration / double(m_samples - 1) : 0;
        // A lone picture lasts one frame: with no length, readers' edit lists
        // leave it out and the file shows nothing.
        if (m_samples == 1 && m_handler == FourCc("vide"))
            average = 1e7 / (m_frameRate > 0 ? m_frameRate : kTrackLoneFrameRate);
        m_totalDuration += average;
        m_mdia->m_stts->Add(TrackSaturate(average / 1e7 * ts + m_carry));
        m_span += average;
    }
    if (!m_profileMode && m_handler == FourCc("soun") && m_mdia->m_ctts) m_mdia->m_ctts->Clear();
    const double spanSeconds = m_span / 1e7;
    const uint32_t bitRate = spanSeconds > 0 ? TrackSaturate(m_bytes * 8.0 / spanSeconds) : 0;
    if (CESDBox* esd = m_mdia->m_stsd->Esd()) esd->m_averageBitRate = bitRate;
    m_mdia->m_mdhd->m_duration = TrackSaturate(m_totalDuration / 1e7 * ts);
    if (TrackIsPcm(m_codecType) && m_samples > 0) {
        // One sample is one sample frame of frameBytes.
        uint32_t frameBytes = static_cast<uint32_t>(m_audio.blockAlign);
        if (frameBytes == 0) {
            frameBytes = static_cast<uint32_t>(m_audio.channels * m_audio.bitsPerSample / 8);
            if (m_codecType == FourCc("alaw") || m_codecType == FourCc("ulaw"))
                frameBytes = static_cast<uint32_t>(m_audio.channels > 0 ? m_audio.channels : 1);
        }
        if (frameBytes == 0) frameBytes = 1;
        // An ADPCM block holds samples-per-block sample frames.
        const uint32_t perBlock =
            m_mdia->m_stsd->IsAdpcm() && m_mdia->m_stsd->m_samplesPerBlock ? m_mdia->m_stsd->m_samplesPerBlock : 1;
        const auto& sizes = m_mdia->m_stsz->m_sizes;
        std::vector<CSampleToChunkBox::Row> rows;
        uint64_t total = 0;
        for (size_t i = 0; i < sizes.size(); ++i) {
            uint32_t perChunk = perBlock * (sizes[i] / frameBytes);
            total += perChunk;
            if (rows.empty() || rows.back().samplesPerChunk != perChunk)
                rows.push_back({static_cast<uint32_t>(i + 1), perChunk, 1});
        }
        m_mdia->m_stsc->m_rows = std::move(rows);
        m_mdia->m_stsz->SetSingle(frameBytes, static_cast<uint32_t>(total));
        m_mdia->m_stts->Replace({{static_cast<uint32_t>(total), 1}});
    }
    return 0;
}

int CTrackBox::Write(uint64_t* size, int fd) {
    int rc = Complete();
    if (rc != 0) return rc;
    return CContainerBox::Write(size, fd);
}

void CTrackBox::SetSize(int width, int height, bool entryToo) {
    if (!m_tkhd) return;
    m_tkhd->SetSize(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    if (!entryToo) return;
    m_width = width;
    m_height = height;
    m_mdia->m_stsd->m_width = static_cast<uint16_t>(width);
    m_mdia->m_stsd->m_height = static_cast<uint16_t>(height);
}

int CTrackBox::FinalizeChunkOffsets(bool large, int fd) {
    if (!m_mdia || !m_mdia->m_stco) return -37;
    return m_mdia->m_stco->FinalizeChunkOffsets(large, fd);
}

}  // namespace Mp4

namespace Mp4 {


std::unique_ptr<CTrackBox::Tables> CTrackBox::SaveTables() const {
    std::unique_ptr<Tables> t(new Tables());
    if (!m_mdia) return t;
    t->sttsRows = m_mdia->m_stts->m_rows;
    t->runCount = m_mdia->m_stts->m_runCount;
    t->runDelta = m_mdia->m_stts->m_runDelta;
    if (m_mdia->m_ctts) t->ctts = m_mdia->m_ctts->m_offsets;
    t->stsc = m_mdia->m_stsc->m_rows;
    t->sizes = m_mdia->m_stsz->m_sizes;
    t->single = m_mdia->m_stsz->m_single;
    t->forced = m_mdia->m_stsz->m_forced;
    t->forcedSize = m_mdia->m_stsz->m_forcedSize;
    t->forcedCount = m_mdia->m_stsz->m_forcedCount;
    t->mdhdDuration = m_mdia->m_mdhd->m_duration;
    if (CESDBox* esd = m_mdia->m_stsd->Esd()) t->bitRate = esd->m_averageBitRate;
    t->totalDuration = m_totalDuration;
    t->span = m_span;
    t->completed = m_completed;
    return t;
}

void CTrackBox::RestoreTables(const Tables& t) {
    if (!m_mdia) return;
    m_mdia->m_stts->m_rows = t.sttsRows;
    m_mdia->m_stts->m_runCount = t.runCount;
    m_mdia->m_stts->m_runDelta = t.runDelta;
    if (m_mdia->m_ctts) m_mdia->m_ctts->m_offsets = t.ctts;
    m_mdia->m_stsc->m_rows = t.stsc;
    m_mdia->m_stsz->m_sizes = t.sizes;
    m_mdia->m_stsz->m_single = t.single;
    m_mdia->m_stsz->m_forced = t.forced;
    m_mdia->m_stsz->m_forcedSize = t.forcedSize;
    m_mdia->m_stsz->m_forcedCount = t.forcedCount;
    m_mdia->m_mdhd->m_duration = t.mdhdDuration;
    if (CESDBox* esd = m_mdia->m_stsd->Esd()) esd->m_averageBitRate = t.bitRate;
    m_totalDuration = t.totalDuration;
    m_span = t.span;
    m_completed = t.completed;
}

}  // namespace Mp4

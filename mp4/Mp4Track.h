// A track of the MP4 writer: its container boxes ("trak", "mdia", "minf",
// "stbl"), its sample tables ("stts", "ctts", "stss", "stsz", "stsc",
// "stco"/"co64"), and the writing of its samples into the media data. H.264
// and H.265 access units arrive in Annex B form and are stored with 4-byte
// lengths; their parameter sets move into the configuration box.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "mp4/Mp4Box.h"
#include "mp4/Mp4SampleEntry.h"

namespace Mp4 {

// Tables grow by this many rows at a time.
constexpr size_t kTableStepRows = 8192;

class CTimeToSampleBox : public CBox {
public:
    CTimeToSampleBox() : CBox(FourCc("stts")) {}
    void Add(uint32_t delta);
    int Write(uint64_t* size, int fd) override;
    // Flushed rows and the pending run, as written.
    std::vector<std::pair<uint32_t, uint32_t>> Rows() const;
    void Replace(std::vector<std::pair<uint32_t, uint32_t>> rows);

private:
    friend class CTrackBox;
    std::vector<std::pair<uint32_t, uint32_t>> m_rows;
    uint32_t m_runCount = 0, m_runDelta = 0;
};

class CCompositionOffsetBox : public CBox {
public:
    CCompositionOffsetBox() : CBox(FourCc("ctts")) {}
    void Add(uint32_t offset);
    void Clear() { m_offsets.clear(); }
    int Write(uint64_t* size, int fd) override;  // nothing when empty
    std::vector<uint32_t> m_offsets;
};

class CSyncSampleBox : public CBox {
public:
    CSyncSampleBox() : CBox(FourCc("stss")) {}
    void Add(uint32_t sample);
    int Write(uint64_t* size, int fd) override;  // nothing when empty
    std::vector<uint32_t> m_samples;
};

class CSampleSizeBox : public CBox {
public:
    CSampleSizeBox() : CBox(FourCc("stsz")) {}
    int Add(uint32_t size);  // -35 for a size of 0
    void SetSingle(uint32_t size, uint32_t count);
    void GiveUpSingle() { m_single = false; }
    int Write(uint64_t* size, int fd) override;
    std::vector<uint32_t> m_sizes;

private:
    friend class CTrackBox;
    bool m_single = true;
    bool m_forced = false;
    uint32_t m_forcedSize = 0, m_forcedCount = 0;
};

class CSampleToChunkBox : public CBox {
public:
    CSampleToChunkBox() : CBox(FourCc("stsc")) {}
    int Write(uint64_t* size, int fd) override;
    struct Row {
        uint32_t firstChunk, samplesPerChunk, descriptionIndex;
    };
    std::vector<Row> m_rows;
};

class CChunkOffsetBox : public CBox {
public:
    CChunkOffsetBox() : CBox(FourCc("stco")) {}
    void Add(uint64_t offset);
    // A zeroed placeholder big enough for "co64"; its place is remembered.
    int Write(uint64_t* size, int fd) override;
    // Writes "co64" (large, or a single chunk) or "stco" plus a "free" box
    // over the placeholder, then returns to where it was.
    int FinalizeChunkOffsets(bool large, int fd);
    int ShiftChunkOffsets(int64_t delta, int fd);
    std::vector<uint64_t> m_offsets;

private:
    int64_t m_placeholder = -1;
    bool m_large = false;
};

class CSampleTableBox : public CContainerBox {
public:
    explicit CSampleTableBox(int profileMode) : CContainerBox(FourCc("stbl"), profileMode) {}
    int Build(uint32_t handlerType, uint32_t codecType, int fd) override;
};

class CMediaInfoBox : public CContainerBox {
public:
    explicit CMediaInfoBox(int profileMode) : CContainerBox(FourCc("minf"), profileMode) {}
    int Build(uint32_t handlerType, uint32_t codecType, int fd) override;
};

class CMediaBox : public CContainerBox {
public:
    CMediaBox(int profileMode, int flags) : CContainerBox(FourCc("mdia"), profileMode, flags) {}
    int Build(uint32_t handlerType, uint32_t codecType, int fd) override;

    CMediaHeaderBox* m_mdhd = nullptr;
    CHandlerBox* m_hdlr = nullptr;
    CSampleDescriptionBox* m_stsd = nullptr;
    CSampleToChunkBox* m_stsc = nullptr;
    CSampleSizeBox* m_stsz = nullptr;
    CChunkOffsetBox* m_stco = nullptr;
    CTimeToSampleBox* m_stts = nullptr;
    CCompositionOffsetBox* m_ctts = nullptr;
    CSyncSampleBox* m_stss = nullptr;
};

class CMediaDataBox;

struct TrackAudioFormat {
    int channels = 0, rate = 0, bitsPerSample = 0, blockAlign = 0;
    // ADPCM: extra-format size, bytes per second, and the extra data
    // (samples per block, coefficient count, the coefficient pairs).
    int extraSize = 0, dataRate = 0;
    std::vector<int16_t> adpcmExtra;
};

class CTrackBox : public CContainerBox {
public:
    CTrackBox(uint32_t handlerType, int profileMode, int force90k, int flags, int codecId);
    int Build(uint32_t handlerType, uint32_t codecType, int fd) override;
    int Write(uint64_t* size, int fd) override;
    bool IsPlainContainer() const override { return false; }

    void SetMediaData(CMediaDataBox* mdat, int fd) {
        m_mdat = mdat;
        m_fd = fd;
    }
    void ConfigureVideo(int width, int height, double frameRate, uint32_t timescale);
    void ConfigureAudio(const TrackAudioFormat& format);
    void SetJpegMark() { m_jpeg = true; }
    void SetExplicitDurations(int on) { m_explicitDurations = on != 0; }

    int WriteSample(int nonSync, int length, const uint8_t* data, double decodeTime,
                    double presentationTime);
    int WriteSampleEx(int nonSync, int length, const uint8_t* data, double firstTime,
                      double duration, double compositionOffset);

    uint32_t HandlerType() const { return m_handler; }
    uint32_t CodecType() const { return m_codecType; }
    uint32_t Timescale() const;
    // Presentation span in seconds.
    double SpanSeconds() const { return m_span / 1e7; }
    double FirstPresentationTime() const { return m_firstPresentation; }
    uint64_t SampleCount() const { return m_samples; }
    // Total decode duration in 100 ns units.
    double TotalDuration() const { return m_totalDuration; }
    CTrackHeaderBox* Header() const { return m_tkhd; }
    CEditBox* Edit() const { return m_edts; }
    CMediaBox* Media() const { return m_mdia; }
    int FinalizeChunkOffsets(bool large, int fd);

    // Writing the track completes its tables; a movie box written while
    // samples still come (a checkpoint) puts them back afterwards.
    struct Tables {
        std::vector<std::pair<uint32_t, uint32_t>> sttsRows;
        uint32_t runCount = 0, runDelta = 0;
        std::vector<uint32_t> ctts;
        std::vector<CSampleToChunkBox::Row> stsc;
        std::vector<uint32_t> sizes;
        bool single = true, forced = false;
        uint32_t forcedSize = 0, forcedCount = 0;
        uint32_t mdhdDuration = 0, bitRate = 0;
        double totalDuration = 0, span = 0;
        bool completed = false;
    };
    std::unique_ptr<Tables> SaveTables() const;
    void RestoreTables(const Tables& saved);

private:
    // Lays the kept NAL units of an Annex B picture out as length-prefixed
    // pieces (m_pieces) over the caller's bytes; *length gets their total.
    int ConvertVideo(const uint8_t* data, int* length, int* nonSync);
    // pieces: the sample as m_pieces holds it (data and length then give
    // only its size); else the bytes at data.
    int AppendSample(int nonSync, const uint8_t* data, int length, uint32_t offsetTicks,
                     bool haveOffset, bool pieces = false);
    int Complete();

public:
    // Average frame rate and picture size as configured (or read from the SPS).
    int Width() const { return m_width; }
    int Height() const { return m_height; }
    void SetSize(int width, int height, bool entryToo);

private:

    uint32_t m_handler;
    uint32_t m_codecType = 0;
    int m_codecId;
    int m_force90k;
    CTrackHeaderBox* m_tkhd = nullptr;
    CEditBox* m_edts = nullptr;
    CMediaBox* m_mdia = nullptr;
    CMediaDataBox* m_mdat = nullptr;
    int m_fd = 0;

    int m_width = 0, m_height = 0;
    double m_frameRate = 0;
    uint32_t m_videoTimescale = 90000;
    TrackAudioFormat m_audio;

    uint64_t m_samples = 0, m_bytes = 0;
    double m_totalDuration = 0, m_span = 0, m_firstPresentation = 0, m_previousDecode = 0;
    double m_carry = 0;
    int m_aacHeaderLength = 0;
    bool m_jpeg = false, m_explicitDurations = false, m_sizeFromSps = false;
    bool m_completed = false;
    // A converted picture: each unit's 4-byte length, then the unit in
    // place, written in one gather write; no copy of the picture is kept.
    std::vector<iovec> m_pieces;
    std::vector<uint8_t> m_lengths;
};

}  // namespace Mp4

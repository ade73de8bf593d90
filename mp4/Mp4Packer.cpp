#include "mp4/Mp4Packer.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "mp4/Mp4Io.h"
#include "mp4/Mp4Profile.h"
#include "mp4/Mp4Track.h"
#include "src/base/src/Log.h"

namespace Mp4 {

namespace {

uint32_t PackerVideoEntry(int codecId) {
    switch (codecId) {
        case 1: return FourCc("mp4v");
        case 2:
        case 18: return FourCc("avc1");
        case 3: return FourCc("s263");
        case 12: return FourCc("jpeg");
        case 20: return FourCc("hvc1");
        default: return 0;
    }
}

uint32_t PackerSoundEntry(int codecId) {
    switch (codecId) {
        case 4: return FourCc("mp4a");
        case 5: return FourCc("samr");
        case 8: return FourCc("mp3a");
        case 13: return FourCc("raw ");
        case 14: return FourCc("ulaw");
        case 16: return FourCc("sowt");
        case 17: return FourCc("twos");
        case 19: return FourCc("alaw");
        case 10: return kEntryImaAdpcm;
        case 15: return kEntryMsAdpcm;
        default: return 0;
    }
}

int PackerPatchU32(int fd, int64_t at, uint32_t value) {
    if (at < 0) return -1;
    const int64_t back = Tell(fd);
    Seek(fd, 0, at);
    int rc = WriteU32(fd, value);
    Seek(fd, 0, back);
    return rc;
}

// An 8-byte box header at a place of the file, in one write.
int PackerHeaderAt(int fd, int64_t at, uint32_t size, const char* type) {
    uint8_t b[8] = {uint8_t(size >> 24), uint8_t(size >> 16), uint8_t(size >> 8), uint8_t(size),
                    uint8_t(type[0]), uint8_t(type[1]), uint8_t(type[2]), uint8_t(type[3])};
    return ::pwrite(fd, b, sizeof b, at) == static_cast<ssize_t>(sizeof b) ? 0 : -1;
}

int PackerSync(int fd) { return ::fdatasync(fd) == 0 ? 0 : -1; }

}  // namespace

CMP4MFPacker::CMP4MFPacker(int profileMode, const char* movieText, int movieTextLength,
                           int force90k, uint32_t flags)
    : m_ftyp(new CFileTypeBox(static_cast<int>(flags))),
      m_moov(new CMovieBox(static_cast<int>(flags))),
      m_mdat(new CMediaDataBox(static_cast<int>(flags))),
      m_flags(flags),
      m_profileMode(profileMode),
      m_force90k(force90k) {
    if (movieText && movieTextLength > 0) m_movieText.assign(movieText, static_cast<size_t>(movieTextLength));
    if (m_profileMode) {
        const uint32_t brands[] = {FourCc("MSNV"), FourCc("isom"), FourCc("mp42")};
        m_ftyp->SetFileType(FourCc("MSNV"), 0x0100002C, brands, 3);
    }
}

CMP4MFPacker::~CMP4MFPacker() {
    // A packer given up without Close (an open that failed half way) keeps
    // no descriptor.
    CloseFile();
    // The tracks belong to the movie box.
    delete m_moov;
    delete m_mdat;
    delete m_ftyp;
}

int CMP4MFPacker::Open(const char* path) {
    if (!path) return kMp4BadArgument;
    if (m_fd > 0) return kMp4BadArgument;
    m_fd = OpenFile(path, 2);
    if (m_fd <= 0) {
        m_fd = 0;
        return kMp4CreateFailed;
    }
    if (m_ftyp->Write(&m_ftypSize, m_fd) != 0) return kMp4FileTypeFailed;
    if (m_profileMode) {
        m_profileOffset = static_cast<int64_t>(m_ftypSize);
        CUuidBox profile;
        uint64_t n = 0;
        if (profile.Write(&n, m_fd) != 0) return kMp4ProfileFailed;
        // A reserved room starts behind it.
        m_ftypSize += n;
        m_moov->AddChild(new CMovieUuidBox(m_movieText));
    }
    if (m_flags & 0x02) {
        if (m_reserved == 0) m_reserved = kMp4DefaultReservedRoom;
        static const uint8_t kZeros[8192] = {};
        for (uint32_t left = m_reserved; left > 0;) {
            uint32_t n = left < sizeof(kZeros) ? left : sizeof(kZeros);
            if (WriteBytes(m_fd, kZeros, n) != n) return kMp4IoFailed;
            left -= n;
        }
    }
    if (m_mdat->Write(nullptr, m_fd) != 0) return kMp4MediaDataFailed;
    return kMp4Ok;
}

int CMP4MFPacker::SetPrivateData(const uint8_t* data16) {
    if (!data16) return kMp4BadArgument;
    std::memcpy(m_privateData, data16, sizeof(m_privateData));
    return kMp4Ok;
}

// Links a new track into the movie box and builds its boxes for the open
// file; a build refused for its arguments means the track is unusable.
int CMP4MFPacker::AddTrack(uint32_t handler, uint32_t entry, int codecId, CTrackBox** slot) {
    auto* track = new CTrackBox(handler, m_profileMode, m_force90k, static_cast<int>(m_flags),
                                codecId);
    m_moov->AddChild(track);
    *slot = track;
    if (codecId == 12 && handler == FourCc("vide")) track->SetJpegMark();
    int rc = track->Build(handler, entry, m_fd);
    return rc == kMp4BadArgument ? kMp4NoTrack : rc;
}

int CMP4MFPacker::SetVideoParam(const VideoParamRecord* record) {
    // A file holds one video track.
    if (!record || m_video) return kMp4BadArgument;
    const uint32_t entry = PackerVideoEntry(record->codecId);
    if (!entry) return kMp4BadArgument;
    m_videoParam = *record;
    int rc = AddTrack(FourCc("vide"), entry, record->codecId, &m_video);
    if (rc != 0) return rc;
    CTrackBox* track = m_video;
    const double frameRate = record->frameIntervalMs > 0 ? 1000.0 / record->frameIntervalMs : 0;
    if (m_force90k || (m_flags & 0xC0)) {
        m_videoTimescale = 90000;
    } else if (m_flags & 0x20) {
        m_videoTimescale = 30000;
    } else if (frameRate <= 0) {
        m_videoTimescale = 90000;
    } else {
        // 1000 / (1000 / 30) is 29.999999...: a rounding error is no rate.
        m_videoTimescale = static_cast<uint32_t>(frameRate * 1000 + 1e-6);
    }
    track->ConfigureVideo(record->width, record->height, frameRate, m_videoTimescale);
    track->SetMediaData(m_mdat, m_fd);
    return kMp4Ok;
}

int CMP4MFPacker::SetAudioParam(const AudioParamRecord* record) {
    if (!record || m_sound) return kMp4BadArgument;
    const uint32_t entry = PackerSoundEntry(record->codecId);
    if (!entry) return kMp4BadArgument;
    m_audioParam = *record;
    int rc = AddTrack(FourCc("soun"), entry, record->codecId, &m_sound);
    if (rc != 0) return rc;
    CTrackBox* track = m_sound;
    m_audioTimescale = record->sampleRate > 0 ? static_cast<uint32_t>(record->sampleRate) : 90000;
    TrackAudioFormat format;
    format.channels = record->channels;
    format.rate = record->sampleRate;
    format.bitsPerSample = record->bitsPerSample;
    format.blockAlign = record->blockAlign;
    format.extraSize = record->extraSize;
    format.dataRate = record->dataRate;
    if ((record->codecId == 10 || record->codecId == 15) && record->adpcmExtra) {
        // Samples per block, the coefficient count, then the pairs.
        const auto* words = static_cast<const int16_t*>(record->adpcmExtra);
        const int pairs = record->codecId == 15 ? std::min<int>(std::max<int>(words[1], 0), 32) : 0;
        format.adpcmExtra.assign(words, words + 2 + 2 * pairs);
    }
    track->ConfigureAudio(format);
    track->SetMediaData(m_mdat, m_fd);
    return kMp4Ok;
}

int CMP4MFPacker::WriteVideoSample(const uint8_t* data, int length, int nonSync,
                                   double presentationTime, double decodeTime) {
    if (!data || length < 1) return kMp4BadArgument;
    if (!m_video || !m_video->Media()) return kMp4NoTrack;
    return m_video->WriteSample(nonSync, length, data, decodeTime, presentationTime);
}

int CMP4MFPacker::SetExplicitDurations(int on) {
    if (!m_video) return kMp4NoTrack;
    m_video->SetExplicitDurations(on);
    return kMp4Ok;
}

int CMP4MFPacker::WriteVideoSampleEx(const uint8_t* data, int length, int nonSync,
                                     double firstTime, double, double duration,
                                     double compositionOffset) {
    if (!data || length < 1) return kMp4BadArgument;
    if (!m_video || !m_video->Media()) return kMp4NoTrack;
    return m_video->WriteSampleEx(nonSync, length, data, firstTime, duration, compositionOffset);
}

int CMP4MFPacker::WriteAudioSample(const uint8_t* data, int length, double time) {
    if (!data || length < 1) return kMp4BadArgument;
    if (!m_sound || !m_sound->Media()) return kMp4NoTrack;
    return m_sound->WriteSample(1, length, data, time, time);
}

int CMP4MFPacker::SetUserData(const uint8_t* data, int length) {
    if (!data || length < 1) return kMp4BadArgument;
    m_userData.assign(data, data + length);
    return kMp4Ok;
}

int CMP4MFPacker::SetUserData2(const uint8_t* data, int length) {
    if (!data || length < 1) return kMp4BadArgument;
    m_userData2.assign(data, data + length);
    return kMp4Ok;
}

int CMP4MFPacker::SetFileType(uint32_t majorBrand, uint32_t minorVersion,
                              const uint32_t* brands, int count) {
    m_ftyp->SetFileType(majorBrand, minorVersion, brands, count);
    return kMp4Ok;
}

int CMP4MFPacker::EstimateMovieSize(int64_t durationMs, int hasVideo,
                                    const VideoParamRecord* video, int hasSound,
                                    const AudioParamRecord* audio) {
    uint32_t duration = static_cast<uint32_t>(durationMs == 0 ? 10800000 : durationMs);
    uint32_t videoPart = 0, soundPart = 0;
    if (hasVideo && video) {
        double interval = video->frameIntervalMs > 0 ? video->frameIntervalMs : 16.67;
        uint32_t frames = static_cast<uint32_t>(duration / interval);
        videoPart = frames * 28 + (frames * 4) / 30 + 512;
    }
    if (hasSound && audio) {
        if (audio->codecId == 4) {
            double rate = audio->sampleRate > 0 ? audio->sampleRate : 48000;
            uint32_t frames = static_cast<uint32_t>(duration / (1024.0 / rate * 1000));
            soundPart = frames * 20 + 480;
        } else {
            uint32_t bytesPerSecond =
                audio->dataRate > 0 ? static_cast<uint32_t>(audio->dataRate) / 8 : 24000;
            uint32_t n = (duration / 1000 * bytesPerSecond) / 1000;
            if (audio->codecId == 14 || audio->codecId == 19) {
                soundPart = n * 20 + 476;
            } else {
                soundPart = n * 24 + static_cast<uint32_t>(n * 8 * 0.5 + 16) + 452;
            }
        }
    }
    m_reserved = videoPart + static_cast<uint32_t>(m_userData.size()) + soundPart;
    return kMp4Ok;
}

int CMP4MFPacker::AddMovieHeaderBoxes(int addAipec, int width, int height, float frameRate,
                                      int addKodak) {
    if (addAipec) m_moov->AddChild(new CUDTA_AIPEC(width, height, frameRate));
    if (addKodak && m_profileKind != 3) {
        auto* kodak = new CUDAT_KODAK(width, height, frameRate, m_profileKind, m_userData, m_userData2,
                                      m_profileExtra);
        std::vector<uint8_t> bytes;
        if (kodak->Lay(&bytes) != 0) {
            delete kodak;
            return kMp4BadArgument;
        }
        m_moov->AddChild(kodak);
    }
    if (!m_moov->FindChild(FourCc("mvhd"))) m_moov->AddChild(new CMovieHeaderBox(static_cast<int>(m_flags)));
    return kMp4Ok;
}

int CMP4MFPacker::AddSanyoUserData(int kind, uint32_t first, uint32_t second, float value) {
    if (m_userData.empty()) return kMp4Ok;
    auto* sanyo = new CUDAT_SANYODV(m_userData, m_userData2, kind, first, second, value);
    std::vector<uint8_t> bytes;
    if (sanyo->Lay(&bytes) != 0) {
        delete sanyo;
        return kMp4BadArgument;
    }
    m_moov->AddChild(sanyo);
    return kMp4Ok;
}

int CMP4MFPacker::AddSdProfile(int add, const void* information) {
    if (!add) return kMp4Ok;
    if (!information) return kMp4BadArgument;
    const auto& info = *static_cast<const SdVideoInformation*>(information);
    // Added in front of each other: "sdp2" comes first.
    m_moov->AddChild(new CSDProfileBox(info));
    m_moov->AddChild(new CSDAdditionalInformationBox(info));
    return kMp4Ok;
}

int CMP4MFPacker::SetProfileExtras(const uint8_t* data, int size, const void* thumbnail) {
    if (size < 0 || size > 128 || (size > 0 && !data)) return kMp4BadArgument;
    std::vector<uint8_t> copy(data, data + size);
    m_skip.reset(new CSkipBox(static_cast<int>(m_flags), m_profileKind, std::move(copy)));
    if (thumbnail) {
        const auto& record = *static_cast<const ThumbnailRecord*>(thumbnail);
        m_thumbnailBox.reset(new CThumbnailFreeBox(static_cast<int>(m_flags), m_profileKind, record));
    } else {
        m_thumbnailBox.reset();
    }
    return kMp4Ok;
}

int CMP4MFPacker::PatchProfile() {
    if (m_fd <= 0 || m_profileOffset < 0) return -1;
    const int64_t at = m_profileOffset;
    int rc = 0;
    auto put = [&](int offset, uint32_t v) { rc |= PackerPatchU32(m_fd, at + offset, v); };
    if (m_sound) {
        put(CUuidBox::kSoundEntryAt, m_sound->CodecType());
        put(CUuidBox::kSoundRatesAt, 128);
        put(CUuidBox::kSoundRatesAt + 4, 128);
        put(CUuidBox::kSampleRateAt, static_cast<uint32_t>(m_audioParam.sampleRate));
        put(CUuidBox::kSampleRateAt + 4, 1);
    }
    if (m_video) {
        put(CUuidBox::kVideoEntryAt, m_video->CodecType());
        const uint32_t words[] = {0x014D0028, 0x00020002, 3659, 16000, 0x001DF851, 0x001DF851};
        for (int i = 0; i < 6; ++i) put(CUuidBox::kVideoWordsAt + 4 * i, words[i]);
        put(CUuidBox::kSizeAt, (static_cast<uint32_t>(m_videoParam.width) & 0xFFFF) << 16 |
                                   (static_cast<uint32_t>(m_videoParam.height) & 0xFFFF));
    }
    // No step writes the skip record, so its fields have no place here.
    return rc ? -1 : 0;
}

int CMP4MFPacker::SetVideoSize(int width, int height) {
    if (!m_video) return kMp4NoTrack;
    m_videoParam.width = width;
    m_videoParam.height = height;
    m_video->SetSize(width, height, true);
    return kMp4Ok;
}

int CMP4MFPacker::SetDisplaySize(int width, int height) {
    if (!m_video) return kMp4NoTrack;
    m_video->SetSize(width, height, false);
    return kMp4Ok;
}

int CMP4MFPacker::CloseFile() {
    const int rc = m_fd > 0 && CloseDescriptor(m_fd) != 0 ? kMp4IoFailed : kMp4Ok;
    m_fd = 0;
    return rc;
}

int CMP4MFPacker::Close() {
    if (m_fd <= 0) return kMp4IoFailed;
    int rc = CloseSteps();
    // The finished file is on the card before anyone names it finished.
    if (rc == kMp4Ok && PackerSync(m_fd) != 0) rc = kMp4IoFailed;
    const int closed = CloseFile();
    return rc != kMp4Ok ? rc : closed;
}

int CMP4MFPacker::CloseSteps() {
    const int fd = m_fd;
    const uint64_t limit = CLargeFileLimit::Current();
    // Media-data size: 32-bit, or 1 and a 64-bit size in the spare.
    Seek(fd, 1, 0);
    const int64_t end = Tell(fd);
    const int64_t start = m_mdat->Start();
    if (end < 0 || start < 0) return kMp4MediaDataFailed;
    const uint64_t mdatSize = static_cast<uint64_t>(end - start);
    Seek(fd, 0, start);
    if (static_cast<uint64_t>(end) < limit) {
        if (WriteU32(fd, static_cast<uint32_t>(mdatSize))) return kMp4MediaDataFailed;
    } else {
        // Without the spare there is no room for a 64-bit size.
        if (m_flags & 0x20) return kMp4MediaDataFailed;
        if (WriteU32(fd, 1)) return kMp4MediaDataFailed;
        Seek(fd, 2, 4);
        if (WriteU64(fd, mdatSize)) return kMp4MediaDataFailed;
    }
    Seek(fd, 0, end);

    // The durations are patched at fixed places of a leading "mvhd".
    CBox* first = m_moov->FirstChild();
    if (!first || first->Type() != FourCc("mvhd")) return kMp4MovieFailed;
    const bool large = m_mdat->LastSampleOffset() >= limit;
    int rc = 1;
    if (m_slotRoom > 0 && static_cast<uint64_t>(end) < limit) rc = WriteMovieInRoom(true, end, nullptr);
    if (rc < 0) return rc;
    if (rc == 1) {
        // The movie box goes first after the media data; when it fits the
        // reserved room it is written again there and the tail is cut off,
        // so it is never written over samples.
        uint64_t moovSize = 0;
        rc = m_moov->Write(&moovSize, fd);
        if (rc != 0) return (rc == -1 || rc == -6) ? kMp4MovieFailed : rc;
        if (m_flags & 0x02) {
            if (uint64_t(m_reserved) >= moovSize + 8) {
                Seek(fd, 0, static_cast<int64_t>(m_ftypSize));
                rc = m_moov->Write(&moovSize, fd);
                if (rc != 0) return (rc == -1 || rc == -6) ? kMp4MovieFailed : rc;
                if (::ftruncate(fd, end) != 0) return kMp4MovieFailed;
                CFreeSpaceBox room(uint64_t(m_reserved) - moovSize);
                if (room.Write(nullptr, fd) != 0) return kMp4MovieFailed;
            } else {
                Seek(fd, 0, static_cast<int64_t>(m_ftypSize));
                CFreeSpaceBox room(m_reserved);
                if (room.Write(nullptr, fd) != 0) return kMp4MovieFailed;
            }
            Seek(fd, 1, 0);
        }
        const double v = m_video ? m_video->SpanSeconds() : 0;
        const double a = m_sound ? m_sound->SpanSeconds() : 0;
        rc = PatchMovie(fd, v, a, large);
        if (rc != 0) return rc;
    }

    // A profile under 20 frames a second says 14.985 instead of 29.97.
    if (m_profileOffset >= 0 && m_video && m_video->SampleCount() > 0 && m_video->TotalDuration() > 0 &&
        m_video->SampleCount() * 1e7 / m_video->TotalDuration() < 20) {
        if (PackerPatchU32(fd, m_profileOffset + CUuidBox::kFrameRateAt, 0x000EFC28) ||
            PackerPatchU32(fd, m_profileOffset + CUuidBox::kFrameRateAt + 4, 0x000EFC28))
            return kMp4ProfileFailed;
    }

    Seek(fd, 1, 0);
    int result = kMp4Ok;
    if (!m_userData.empty()) {
        CUserDataBox udta;
        udta.AddChild(new CCopyrightBox(m_userData));
        uint64_t size = 0;
        if (udta.Write(&size, fd) != 0) result = kMp4UserDataFailed;
    }
    return result;
}

int CMP4MFPacker::PatchMovie(int fd, double v, double a, bool large) {
    // Movie timescale and duration follow the longer track (video with
    // the flags that tie timing to it).
    uint32_t timescale = 90000;
    uint32_t duration = 0;
    if (m_video && (v >= a || (m_flags & 0xE0))) {
        timescale = m_video->Timescale();
        duration = static_cast<uint32_t>(timescale * v);
    } else if (m_sound && a > v) {
        timescale = m_sound->Timescale();
        duration = static_cast<uint32_t>(timescale * a);
    }
    const int64_t moovStart = m_moov->Offset();
    if (PackerPatchU32(fd, moovStart + 28, timescale) ||
        PackerPatchU32(fd, moovStart + 32, duration))
        return kMp4MovieFailed;
    if (m_video) {
        CTrackHeaderBox* tkhd = m_video->Header();
        if (!tkhd) return kMp4NoTrackHeader;
        uint32_t d = static_cast<uint32_t>(timescale * v);
        if (PackerPatchU32(fd, tkhd->DurationOffset(), d)) return kMp4IoFailed;
        if (CEditBox* edit = m_video->Edit()) {
            if (PackerPatchU32(fd, edit->SecondDurationOffset(), d)) return kMp4IoFailed;
        }
    }
    if (m_sound) {
        CTrackHeaderBox* tkhd = m_sound->Header();
        if (!tkhd) return kMp4NoTrackHeader;
        uint32_t d = (m_flags & 0x20) ? duration : static_cast<uint32_t>(timescale * a);
        if (PackerPatchU32(fd, tkhd->DurationOffset(), d)) return kMp4IoFailed;
        if (CEditBox* edit = m_sound->Edit()) {
            if (PackerPatchU32(fd, edit->SecondDurationOffset(), d)) return kMp4IoFailed;
            // Sound that starts after the picture waits in an empty edit.
            double lead = m_sound->FirstPresentationTime();
            if (m_video && m_video->SampleCount() > 0) lead -= m_video->FirstPresentationTime();
            else lead = 0;
            uint32_t empty = lead > 0 ? static_cast<uint32_t>(lead * timescale / 1e7 + 0.5) : 0;
            if (PackerPatchU32(fd, edit->FirstDurationOffset(), empty)) return kMp4IoFailed;
        }
    }
    if ((m_video && m_video->FinalizeChunkOffsets(large, fd) != 0) ||
        (m_sound && m_sound->FinalizeChunkOffsets(large, fd) != 0))
        return kMp4ChunkOffsetFailed;
    return kMp4Ok;
}

void CMP4MFPacker::ReserveCheckpointRoom() {
    if (m_fd > 0 || !(m_flags & 0x02) || m_reserved == 0 || m_slotRoom > 0) return;
    // Each slot must hold a movie box and the "free" header behind it.
    const uint64_t slot = uint64_t(m_reserved) + 8;
    if (8 + kCheckpointSlots * slot > 0x7FFFFFFFu) return;
    m_slotRoom = static_cast<uint32_t>(slot);
    m_reserved = static_cast<uint32_t>(8 + kCheckpointSlots * slot);
}

int CMP4MFPacker::Checkpoint(const std::function<void(const char*)>& point) {
    if (m_fd <= 0 || m_slotRoom == 0) return kMp4Ok;
    // Nothing to keep yet.
    if ((!m_video || m_video->SampleCount() == 0) && (!m_sound || m_sound->SampleCount() == 0)) return kMp4Ok;
    if (!m_moov->FirstChild() || m_moov->FirstChild()->Type() != FourCc("mvhd")) return kMp4MovieFailed;
    // Samples are appended: the position is the end of the file.
    const int64_t end = Tell(m_fd);
    // Past 4 GB the 32-bit media-data size cannot follow; Close handles it.
    if (end < 0 || static_cast<uint64_t>(end) >= CLargeFileLimit::Current()) return kMp4Ok;
    const int rc = WriteMovieInRoom(false, end, point);
    return rc < 0 ? rc : kMp4Ok;
}

// The room: [free: 8 + k*S][slot 0: S][slot 1: S][slot 2: S][mdat]. The
// leading "free" box covers the slots before the current movie box (in slot
// k), and a "free" box behind that box covers the rest of the room, whatever
// older boxes left there. A checkpoint syncs once: its box and samples
// before its switch, and with them the switch before it, so the box the card
// holds as first is always whole. The next box never goes into the slot of
// either, whichever of the two the card holds (three slots in turn). Every
// write is positioned: the file's position stays at the samples' end.
int CMP4MFPacker::WriteMovieInRoom(bool final, int64_t end, const std::function<void(const char*)>& point) {
    const int fd = m_fd;
    const int64_t mdatStart = m_mdat->Start();
    if (end < 0 || mdatStart < 0) return kMp4MediaDataFailed;
    const int64_t room = static_cast<int64_t>(m_ftypSize);
    const int target = (m_movieSlot + 1) % kCheckpointSlots;
    const int64_t slotAt = room + 8 + int64_t(target) * m_slotRoom;

    // The box is laid out in memory at its place in the file: its size
    // decides whether it fits, and it reaches the card in one write.
    std::vector<uint8_t> bytes;
    {
        CMemoryFile mem(slotAt);
        std::unique_ptr<CTrackBox::Tables> video, sound;
        if (!final) {
            if (m_video) video = m_video->SaveTables();
            if (m_sound) sound = m_sound->SaveTables();
        }
        uint64_t moovSize = 0;
        int rc = m_moov->Write(&moovSize, mem.Descriptor());
        if (rc == 0) {
            // Completing the tables moved the spans on.
            rc = PatchMovie(mem.Descriptor(), m_video ? m_video->SpanSeconds() : 0,
                            m_sound ? m_sound->SpanSeconds() : 0, false);
        } else {
            rc = (rc == -1 || rc == -6) ? kMp4MovieFailed : rc;
        }
        if (!final) {
            if (video) m_video->RestoreTables(*video);
            if (sound) m_sound->RestoreTables(*sound);
        }
        if (rc != 0) return rc;
        if (moovSize + 8 > m_slotRoom || mem.Bytes().size() != moovSize) return 1;
        const int64_t tailAt = slotAt + static_cast<int64_t>(moovSize);
        const uint32_t tail = static_cast<uint32_t>(mdatStart - tailAt);
        const uint8_t header[8] = {uint8_t(tail >> 24), uint8_t(tail >> 16), uint8_t(tail >> 8), uint8_t(tail),
                                   'f', 'r', 'e', 'e'};
        mem.Append(header, sizeof header);
        bytes = mem.Bytes();
    }

    // The media data grown over the samples, and the new box out of every
    // reader's way, become durable in one sync: a movie box never points
    // past what is on the card.
    uint8_t mdatSize[4];
    PutU32(mdatSize, static_cast<uint32_t>(end - mdatStart));
    if (::pwrite(fd, mdatSize, sizeof mdatSize, mdatStart) != static_cast<ssize_t>(sizeof mdatSize))
        return kMp4MediaDataFailed;
    if (::pwrite(fd, bytes.data(), bytes.size(), slotAt) != static_cast<ssize_t>(bytes.size()) ||
        PackerSync(fd) != 0)
        return kMp4IoFailed;
    if (point) point("checkpoint header");
    // The switch: one header in front of the slots. The next checkpoint's
    // sync makes it durable; the closed file is durable whole. A failed
    // write may still have landed: the slot counts as used either way.
    const int switched = PackerHeaderAt(fd, room, static_cast<uint32_t>(8 + int64_t(target) * m_slotRoom), "free");
    m_movieSlot = target;
    if (switched != 0 || (final && PackerSync(fd) != 0)) return kMp4IoFailed;
    ++m_checkpoints;
    return kMp4Ok;
}

}  // namespace Mp4

// The MP4 packer: the one entry into the MP4 writer. CMP4MFPacker writes
// one MP4 file (at most one video and one sound track) from samples handed
// over one by one; the recording manager makes one per file. Results are 0
// or a negative code (Mp4PackerCode). One thread uses a packer at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mp4/Mp4Box.h"

namespace Mp4 {

enum Mp4PackerCode {
    kMp4Ok = 0,
    kMp4IoFailed = -1,
    kMp4CreateFailed = -4,
    kMp4NoMemory = -5,
    kMp4BadArgument = -6,
    kMp4SplitFailed = -9,
    kMp4FileTypeFailed = -11,
    kMp4MediaDataFailed = -12,
    kMp4MovieFailed = -13,
    kMp4NoTrack = -15,
    kMp4NoTrackHeader = -16,
    kMp4ChunkOffsetFailed = -37,
    kMp4UserDataFailed = -61,
    kMp4ProfileFailed = -64,
};

// Video parameter record.
struct VideoParamRecord {
    int32_t codecId = 0;  // 2 H.264, 18 H.264 with MVC, 20 H.265 (also 1, 3, 12)
    int32_t height = 0;
    int32_t width = 0;
    int32_t unused1 = 0, unused2 = 0;
    double frameIntervalMs = 0;  // 0: not given
    int32_t unused3 = 0;
};

// Sound parameter record.
struct AudioParamRecord {
    int32_t codecId = 0;  // 4 AAC, 19 A-law, 10 IMA and 15 Microsoft ADPCM (also 5, 8, 13, 14, 16, 17)
    int32_t channels = 0;
    int32_t sampleRate = 0;
    int32_t bitsPerSample = 0;
    int32_t unused1 = 0, unused2 = 0, unused3 = 0;
    int32_t extraSize = 0;
    int32_t dataRate = 0;  // bits per second
    int16_t blockAlign = 0;
    // ADPCM: int16 words: samples per block, the coefficient count (Microsoft
    // ADPCM), then that many coefficient pairs.
    const void* adpcmExtra = nullptr;
};

// Reserved room for the movie box when nothing was estimated.
constexpr uint32_t kMp4DefaultReservedRoom = 20971520;

class CMFPacker {
public:
    virtual ~CMFPacker() = default;
    virtual int Open(const char* path) = 0;
    virtual int Close() = 0;
    virtual int SetPrivateData(const uint8_t* data16) = 0;
    virtual int SetVideoParam(const VideoParamRecord* record) = 0;
    virtual int SetAudioParam(const AudioParamRecord* record) = 0;
    virtual int WriteVideoSample(const uint8_t* data, int length, int nonSync,
                                 double presentationTime, double decodeTime) = 0;
    virtual int SetExplicitDurations(int on) = 0;
    virtual int WriteVideoSampleEx(const uint8_t* data, int length, int nonSync, double firstTime,
                                   double secondTime, double duration,
                                   double compositionOffset) = 0;
    virtual int WriteAudioSample(const uint8_t* data, int length, double time) = 0;
    virtual int SetUserData(const uint8_t* data, int length) = 0;
    virtual int Reserved() = 0;
    virtual int SetFileType(uint32_t majorBrand, uint32_t minorVersion, const uint32_t* brands,
                            int count) = 0;
    virtual int EstimateMovieSize(int64_t durationMs, int hasVideo, const VideoParamRecord* video,
                                  int hasSound, const AudioParamRecord* audio) = 0;
};

class CTrackBox;
class CMovieBox;
class CMediaDataBox;
class CFileTypeBox;

class CMP4MFPacker : public CMFPacker {
public:
    CMP4MFPacker(int profileMode, const char* movieText, int movieTextLength, int force90k,
                 uint32_t flags);
    ~CMP4MFPacker() override;
    CMP4MFPacker(const CMP4MFPacker&) = delete;
    CMP4MFPacker& operator=(const CMP4MFPacker&) = delete;

    int Open(const char* path) override;
    int Close() override;
    int SetPrivateData(const uint8_t* data16) override;
    int SetVideoParam(const VideoParamRecord* record) override;
    int SetAudioParam(const AudioParamRecord* record) override;
    int WriteVideoSample(const uint8_t* data, int length, int nonSync, double presentationTime,
                         double decodeTime) override;
    int SetExplicitDurations(int on) override;
    int WriteVideoSampleEx(const uint8_t* data, int length, int nonSync, double firstTime,
                           double secondTime, double duration, double compositionOffset) override;
    int WriteAudioSample(const uint8_t* data, int length, double time) override;
    int SetUserData(const uint8_t* data, int length) override;
    int Reserved() override { return 0; }
    int SetFileType(uint32_t majorBrand, uint32_t minorVersion, const uint32_t* brands,
                    int count) override;
    int EstimateMovieSize(int64_t durationMs, int hasVideo, const VideoParamRecord* video,
                          int hasSound, const AudioParamRecord* audio) override;

    int AddMovieHeaderBoxes(int addAipec, int width, int height, float frameRate, int addKodak);
    // SANYO "TAGS" from both blobs: the kind byte, two values and a float;
    // 0 and nothing without the first blob, -6 for a second blob that is
    // missing or longer than 16 bytes.
    int AddSanyoUserData(int kind, uint32_t first, uint32_t second, float value);
    int SetUserData2(const uint8_t* data, int length);
    int SetVideoSize(int width, int height);
    int SetDisplaySize(int width, int height);
    // information: a SdVideoInformation (Mp4Profile.h).
    int AddSdProfile(int add, const void* information);
    // thumbnail: a ThumbnailRecord or null. -6 for data over 128 bytes.
    int SetProfileExtras(const uint8_t* data, int size, const void* thumbnail);
    // The codec words of the profile box written by Open; -1 when it was
    // not written or a write fails.
    int PatchProfile();
    // Variants of the maker boxes (0 in this system); the extra value goes
    // into the kind 4 "AMBA" record.
    void SetProfileKind(int kind, uint32_t extraValue = 0) {
        m_profileKind = kind;
        m_profileExtra = extraValue;
    }
    int CloseFile();
    static const char* GetVersion() { return "1.0.0.8301"; }

    uint32_t ReservedSize() const { return m_reserved; }

    // Durable movie boxes while samples still come. Called after
    // EstimateMovieSize and before Open, it makes the reserved room three
    // slots of the estimate behind an 8-byte "free" box; each Checkpoint
    // then sets the media data's size to the samples' end, writes the movie
    // box of the samples so far, and a "free" box over the rest of the room,
    // into the next slot, syncs, and makes the new box the first after
    // "ftyp" by one 8-byte header write. A kill at any moment leaves the last
    // checkpoint's movie box whole, readable by any player; a power cut the
    // last one or, when the next sync had not run, the one before. Close
    // writes the final box the same way when it fits a slot, and syncs.
    void ReserveCheckpointRoom();
    // 0, or a negative code (nothing changed on the card that a reader of
    // the last checkpoint would see). point, when given, is called with
    // "checkpoint header" right before the switch.
    int Checkpoint(const std::function<void(const char*)>& point = nullptr);
    int CheckpointCount() const { return m_checkpoints; }

private:
    int CloseSteps();
    // Durations and chunk offsets of a movie box just written through fd.
    int PatchMovie(int fd, double videoSeconds, double soundSeconds, bool large);
    // The movie box in the next slot of the room (final: at Close, tables
    // left completed); 0, 1 when it does not fit a slot, or a code.
    int WriteMovieInRoom(bool final, int64_t end, const std::function<void(const char*)>& point);
    int AddTrack(uint32_t handler, uint32_t entry, int codecId, CTrackBox** slot);

    CFileTypeBox* m_ftyp;
    CMovieBox* m_moov;
    CMediaDataBox* m_mdat;
    CTrackBox* m_video = nullptr;
    CTrackBox* m_sound = nullptr;
    int m_fd = 0;
    uint32_t m_flags;
    int m_profileMode;
    int m_force90k;
    int m_profileKind = 0;
    uint32_t m_profileExtra = 0;
    std::string m_movieText;
    int64_t m_profileOffset = -1;
    std::unique_ptr<CBox> m_skip, m_thumbnailBox;
    uint32_t m_videoTimescale = 90000;
    uint32_t m_audioTimescale = 90000;
    uint32_t m_reserved = 0;
    static constexpr int kCheckpointSlots = 3;
    uint32_t m_slotRoom = 0;  // 0: no checkpoints
    int m_movieSlot = -1;     // the slot holding the current movie box
    int m_checkpoints = 0;
    uint64_t m_ftypSize = 0;
    std::vector<uint8_t> m_userData, m_userData2;
    VideoParamRecord m_videoParam;
    AudioParamRecord m_audioParam;
    uint8_t m_privateData[16] = {};
};

}  // namespace Mp4

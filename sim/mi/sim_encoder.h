// Picture sources behind a simulated encoder channel: a live encoder that
// compresses rendered NV12 frames with libavcodec (libx264, libx265, mjpeg),
// and a replay source that loops the access units of a pre-encoded file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace SimMi {

enum class Codec { H264, H265, Jpeg };

const char* CodecName(Codec codec);

// One NAL unit (or, for JPEG, the whole picture) inside an access unit,
// start code included.
struct EncodedNal {
    int type = 0;
    uint32_t offset = 0;
    uint32_t length = 0;
};

struct EncodedPicture {
    std::vector<uint8_t> data;  // Annex B access unit, or one JPEG picture
    bool key = false;           // IDR picture (JPEG: always)
    int vclType = 0;            // NAL type of its slices
    std::vector<EncodedNal> nals;
};

// Rate control as the encoder understands it.
enum class RateControl { Cbr, Vbr, Avbr, FixQp };

struct EncoderSettings {
    Codec codec = Codec::H264;
    int width = 0;
    int height = 0;
    int fps = 25;
    int gop = 50;           // frames between IDR pictures
    RateControl rc = RateControl::Vbr;
    uint32_t bitRate = 0;   // bits per second: CBR target, VBR/AVBR maximum
    int minQp = 0;          // 0: the encoder's default
    int maxQp = 0;
    int fixQp = 0;          // FixQp only
    int qfactor = 50;       // JPEG quality 1 to 100
    int refFrames = 1;
};

class PictureSource {
public:
    virtual ~PictureSource() = default;
    // False for sources that do not look at the rendered frames.
    virtual bool NeedsFrames() const = 0;
    // Produces the next picture from an NV12 frame (stride = width; null
    // when NeedsFrames is false). A picture may be withheld (false with an
    // empty error) while the encoder fills its pipeline.
    virtual bool Next(const uint8_t* nv12, bool forceIdr, EncodedPicture* out,
                      std::string* error) = 0;
};

std::unique_ptr<PictureSource> MakeLiveEncoder(const EncoderSettings& settings,
                                               std::string* error);
// Loops the pictures of a file: Annex B H.264 or H.265, or concatenated
// JPEG pictures. Parameter sets seen in the file are put in front of any
// IDR picture that lacks them.
std::unique_ptr<PictureSource> MakeReplaySource(Codec codec, const std::string& hostPath,
                                                std::string* error);

// Cuts an Annex B buffer into NAL units (types per codec).
std::vector<EncodedNal> SplitAnnexB(Codec codec, const uint8_t* data, size_t size);
// Cuts an Annex B stream into access units: [begin, end) byte ranges.
std::vector<std::pair<size_t, size_t>> SplitAccessUnits(Codec codec, const uint8_t* data,
                                                        size_t size);
bool IsParameterSet(Codec codec, int nalType);
bool IsIdrSlice(Codec codec, int nalType);
bool IsSlice(Codec codec, int nalType);

}  // namespace SimMi

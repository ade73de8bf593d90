#include "cloudstream/buffers/StreamConfigBuild.h"

#include <cstring>

#include "bases/common/sdk_log.h"
#include "cloudstream/relay/RelayTables.h"
#include "src/common/src/annexb.h"

namespace {

// Copies every unit `keep` accepts, with the start code in front of it
// (zero bytes before a start code are not copied), while whole units fit
// the parameter-set room.
template <class Keep>
int ConfigCollect(const uint8_t* data, int length, StreamVideoConfig* out, int (*typeOf)(const uint8_t*),
                  Keep keep) {
    out->paramLen = 0;
    const uint8_t* cursor = data;
    int left = data && length > 0 ? length : 0;
    for (;;) {
        const uint8_t* before = cursor;
        const uint8_t* unit = nullptr;
        int size = 0;
        if (AnnexbNextUnit(&cursor, &left, &unit, &size) != kAnnexbOk) break;
        if (!keep(typeOf(unit))) continue;
        // The scanner found a start code (00 00 01, or 00 00 00 01) right
        // before the unit.
        const uint8_t* start = unit - 3;
        if (start > before && start[-1] == 0) --start;
        const int span = static_cast<int>(unit + size - start);
        if (out->paramLen + span > kStreamParamSetsMax) {
            SDK_LOG(8, "parameter sets over %d bytes: kept %d, a unit of %d left out\n",
                    kStreamParamSetsMax, out->paramLen, span);
            break;
        }
        std::memcpy(out->paramSets + out->paramLen, start, static_cast<size_t>(span));
        out->paramLen += span;
    }
    return 1;
}

int ConfigSampleRateIndex(uint32_t rate) {
    static const uint32_t kRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};
    for (int i = 0; i < static_cast<int>(sizeof kRates / sizeof kRates[0]); ++i) {
        if (kRates[i] == rate) return i;
    }
    return 15;
}

}  // namespace

int ExtractH264ParamSets(const uint8_t* data, int length, StreamVideoConfig* out) {
    return ConfigCollect(data, length, out, AnnexbH264Type, [](int t) { return t == 7 || t == 8; });
}

int ExtractH265ParamSets(const uint8_t* data, int length, StreamVideoConfig* out) {
    return ConfigCollect(data, length, out, AnnexbH265Type,
                         [](int t) { return t >= 32 && t <= 34; });
}

int BuildVideoConfig(const MediaFrameHeader& frame, StreamVideoConfig* out) {
    std::memset(out, 0, sizeof *out);
    out->width = static_cast<int32_t>(frame.codecParam1);
    out->height = static_cast<int32_t>(frame.codecParam2);
    out->codec = static_cast<int32_t>(EncodeFormatToMV2(frame.codec));
    const int length = static_cast<int>(frame.length);
    if (frame.codec == kAvCodecH265) return ExtractH265ParamSets(frame.data, length, out);
    if (frame.codec == kAvCodecH264) return ExtractH264ParamSets(frame.data, length, out);
    return 0;
}

int BuildAudioConfig(const MediaFrameHeader& frame, StreamAudioConfig* out) {
    std::memset(out, 0, sizeof *out);
    const int channels = frame.frameType;
    const int index = ConfigSampleRateIndex(frame.codecParam1);
    out->config[0] = static_cast<uint8_t>(index / 2);
    out->config[1] = static_cast<uint8_t>((index % 2) * 128 + channels * 8);
    out->configLen = 2;
    out->codec = static_cast<int32_t>(EncodeFormatToMV2(frame.codec));
    out->channels = channels;
    out->sampleRateIndex = index;
    out->bitsPerSample = static_cast<int32_t>(frame.codecParam2);
    return 1;
}

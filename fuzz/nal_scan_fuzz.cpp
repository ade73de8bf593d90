// The Annex B scanner and the codec-specific data made from an encoder's
// output (src/stream/CodecSpecific.h, and the cloud library's stream
// configurations): the input is the stream. Every unit found must lie
// inside the stream, after the one before it, and every parameter-set
// collection is made of bytes of the stream; the cloud's stays within its
// room and is whole units, each behind a start code.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cloudstream/buffers/StreamConfigBuild.h"
#include "fuzz/support/fuzz_support.h"
#include "src/base/src/Buffer.h"
#include "src/stream/CodecSpecific.h"

namespace {

bool NalScanStartsWithStartCode(const uint8_t* p, int n) {
    return (n >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1) ||
           (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input's size, so a read past it is caught.
    std::vector<uint8_t> stream(data, data + size);
    const uint8_t* begin = stream.empty() ? nullptr : stream.data();
    const int length = static_cast<int>(size);
    const uint8_t* cursor = begin;
    int left = length;
    const uint8_t* previousEnd = begin;
    const uint8_t* unit = nullptr;
    int unitLength = 0;
    while (Stream::NextNalUnit(&cursor, &left, &unit, &unitLength) == Stream::kNalOk) {
        if (unitLength <= 0 || unit < previousEnd || unit + unitLength > begin + length) {
            FuzzSupport::Fail("unit outside the stream or out of order");
        }
        if (cursor && (cursor < unit + unitLength || cursor + left != begin + length)) {
            FuzzSupport::Fail("cursor out of step");
        }
        previousEnd = unit + unitLength;
    }
    Base::CBuffer csd;
    Stream::MakeVideoSpecific(begin, length, csd);
    if (csd.Size() > length) FuzzSupport::Fail("H.264 parameter sets longer than the stream");
    Stream::MakeOrderedVideoSpecific(begin, length, csd);
    if (csd.Size() > length) FuzzSupport::Fail("ordered parameter sets longer than the stream");
    Stream::MakeH265VideoSpecific(begin, length, csd);
    if (csd.Size() > length) FuzzSupport::Fail("H.265 parameter sets longer than the stream");
    Stream::IsH264KeyFrame(begin, length);

    int (*const extractors[])(const uint8_t*, int, StreamVideoConfig*) = {ExtractH264ParamSets,
                                                                          ExtractH265ParamSets};
    for (auto extract : extractors) {
        StreamVideoConfig config;
        std::memset(&config, 0, sizeof config);
        extract(begin, length, &config);
        if (config.paramLen < 0 || config.paramLen > kStreamParamSetsMax || config.paramLen > length) {
            FuzzSupport::Fail("parameter sets outside their room");
        }
        if (config.paramLen > 0 && !NalScanStartsWithStartCode(config.paramSets, config.paramLen)) {
            FuzzSupport::Fail("kept parameter sets do not begin with a start code");
        }
    }
    return 0;
}

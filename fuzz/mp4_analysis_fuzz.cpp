// The MP4 writer's H.264/H.265 analysis of an access unit (mp4/Mp4Nal.h):
// the first byte picks the mode (bit 0: H.265, bit 7: other units dropped),
// the rest is the access unit. AnalyseAccessUnit, then every SPS through
// ParseSpsForSize or the H.265 reader and every slice header. Pictures stay
// within the analyser's table; a read SPS has a size its fields allow.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "mp4/Mp4Nal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int mode = (data[0] & 1) | (data[0] & 0x80);
    // A copy of exactly the unit's size, so a read past it is caught.
    std::vector<uint8_t> unit(data + 1, data + size);
    const uint8_t* begin = unit.empty() ? nullptr : unit.data();
    const int length = static_cast<int>(unit.size());
    Mp4::AnalyserContext ctx;
    int result = Mp4::AnalyseAccessUnit(&ctx, begin, &length, mode);
    if (result < -1 || result > 63) FuzzSupport::Fail("analyser result out of range");
    if (ctx.pictureCount < 1 || ctx.pictureCount > Mp4::kMaxNalUnitsPerAccessUnit)
        FuzzSupport::Fail("picture count out of range");
    std::vector<Mp4::NalUnit> units;
    if (Mp4::SplitNalUnits(begin, length, mode & 1, &units) != 0) return 0;
    for (const Mp4::NalUnit& u : units) {
        if (u.data < begin || u.data + u.length > begin + length)
            FuzzSupport::Fail("unit outside the access unit");
        if (!(mode & 1) && u.type == 7) {
            Mp4::SpsInfo s;
            if (Mp4::ParseSpsForSize(u.data, u.length, &s) == 0 &&
                (s.width <= 0 || s.height <= 0 || s.width > 16384 || s.height > 32768))
                FuzzSupport::Fail("SPS size out of range");
        } else if (mode & 1 && u.type == 33) {
            Mp4::HevcSpsInfo s;
            Mp4::ParseHevcSps(u.data, u.length, &s);
        } else if (!(mode & 1) && (u.type == 1 || u.type == 5)) {
            Mp4::SliceHeader h;
            Mp4::ParseSliceHeader(ctx, u, &h);
        }
    }
    return 0;
}

// The MP4 writer's sample conversion (Annex B to length-prefixed units,
// parameter sets into the configuration box) through a packer on the fuzz
// board: the first byte picks H.264 or H.265 (bit 0) and the creation flags
// (bits 1-7), the rest is cut into samples at lines "----8<----". A file
// that closes cleanly must have boxes that nest.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "mp4/Mp4Io.h"
#include "mp4/Mp4Packer.h"

namespace {

bool SampleFuzzNests(const std::string& d, uint64_t from, uint64_t to, int depth) {
    uint64_t at = from;
    while (at < to) {
        if (to - at < 8) return false;
        uint64_t size = Mp4::GetU32(reinterpret_cast<const uint8_t*>(d.data() + at));
        std::string type = d.substr(at + 4, 4);
        uint64_t header = 8;
        if (size == 1) {
            if (to - at < 16) return false;
            const auto* p = reinterpret_cast<const uint8_t*>(d.data() + at + 8);
            size = (uint64_t(Mp4::GetU32(p)) << 32) | Mp4::GetU32(p + 4);
            header = 16;
        }
        if (size < header || size > to - at) return false;
        bool container = type == "moov" || type == "trak" || type == "mdia" ||
                         type == "minf" || type == "stbl" || type == "dinf";
        if (container && depth < 8 && !SampleFuzzNests(d, at + header, at + size, depth + 1))
            return false;
        at += size;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool hevc = data[0] & 1;
    const uint32_t flags = data[0] & 0xF6;  // no reserved room: files stay small
    std::vector<std::string> samples = FuzzSupport::SplitParts(data + 1, size - 1, 16);
    FuzzSupport::WriteBoardFile("/tmp/fuzz/.keep", "");
    const char* path = "/tmp/fuzz/sample.mp4";
    {
        Mp4::CMP4MFPacker packer(0, nullptr, 0, 0, flags);
        if (packer.Open(path) != 0) FuzzSupport::Fail("open on the board failed");
        Mp4::VideoParamRecord video;
        video.codecId = hevc ? 20 : 2;
        video.width = 64;
        video.height = 64;
        if (packer.SetVideoParam(&video) != 0) FuzzSupport::Fail("video track refused");
        packer.AddMovieHeaderBoxes(0, 0, 0, 0, 0);
        double t = 0;
        for (const std::string& s : samples) {
            // Exactly the sample's size, so a read past it is caught.
            std::vector<uint8_t> copy(s.begin(), s.end());
            packer.WriteVideoSample(copy.empty() ? nullptr : copy.data(),
                                    static_cast<int>(copy.size()), 0, t, t);
            t += 400000;
        }
        if (packer.Close() == 0) {
            std::string file = FuzzSupport::ReadBoardFile(path);
            if (!SampleFuzzNests(file, 0, file.size(), 0)) FuzzSupport::Fail("boxes do not nest");
        }
    }
    FuzzSupport::RemoveBoardPath(path);
    return 0;
}

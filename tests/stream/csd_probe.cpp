// Writes the codec data our functions build, for the peer tests:
//   csd_probe h264|h265|ordered IN OUT   parameter sets of an Annex B file
//   csd_probe aac RATE CHANNELS OUT      AudioSpecificConfig
// Output goes to a file: the component logger writes to standard output.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "src/stream/CodecSpecific.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: csd_probe h264|h265|ordered IN OUT | aac RATE CHANNELS OUT\n");
    return 2;
}

bool WriteAll(const char* path, const Base::CBuffer& buf) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(buf.Data()), buf.Size());
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) return Usage();
    std::string mode = argv[1];
    Base::CBuffer out;
    if (mode == "aac") {
        if (argc != 5) return Usage();
        if (!Stream::MakeAudioSpecific(std::atoi(argv[2]), std::atoi(argv[3]), out)) {
            std::fprintf(stderr, "csd_probe: unsupported rate or channel count\n");
            return 1;
        }
        return WriteAll(argv[4], out) ? 0 : 1;
    }
    if (argc != 4) return Usage();
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "csd_probe: cannot read %s\n", argv[2]);
        return 1;
    }
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int n = static_cast<int>(data.size());
    if (mode == "h264") {
        Stream::MakeVideoSpecific(data.data(), n, out);
    } else if (mode == "h265") {
        Stream::MakeH265VideoSpecific(data.data(), n, out);
    } else if (mode == "ordered") {
        Stream::MakeOrderedVideoSpecific(data.data(), n, out);
    } else {
        return Usage();
    }
    return WriteAll(argv[3], out) ? 0 : 1;
}

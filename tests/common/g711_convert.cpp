// Converts standard input to standard output with one G.711 routine, for
// the comparison with an independent implementation:
//   g711_convert alaw-enc|ulaw-enc   16-bit little-endian PCM in, codes out
//   g711_convert alaw-dec|ulaw-dec   codes in, 16-bit little-endian PCM out
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "src/common/src/g711.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: g711_convert alaw-enc|alaw-dec|ulaw-enc|ulaw-dec\n");
        return 2;
    }
    std::string mode = argv[1];
    std::vector<unsigned char> in;
    unsigned char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) in.insert(in.end(), chunk, chunk + got);

    const bool encode = mode == "alaw-enc" || mode == "ulaw-enc";
    const bool decode = mode == "alaw-dec" || mode == "ulaw-dec";
    if (!encode && !decode) {
        std::fprintf(stderr, "g711_convert: unknown mode %s\n", argv[1]);
        return 2;
    }
    const bool alaw = mode[0] == 'a';
    if (encode) {
        int n = static_cast<int>(in.size() / 2);
        std::vector<int16_t> pcm(static_cast<size_t>(n)), codes(static_cast<size_t>(n));
        std::memcpy(pcm.data(), in.data(), static_cast<size_t>(n) * 2);
        (alaw ? g711_alaw_encode : g711_ulaw_encode)(n, pcm.data(), codes.data());
        std::vector<unsigned char> out(codes.begin(), codes.end());
        std::fwrite(out.data(), 1, out.size(), stdout);
    } else {
        int n = static_cast<int>(in.size());
        std::vector<int16_t> codes(in.begin(), in.end()), pcm(static_cast<size_t>(n));
        (alaw ? g711_alaw_decode : g711_ulaw_decode)(n, codes.data(), pcm.data());
        std::fwrite(pcm.data(), 2, pcm.size(), stdout);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

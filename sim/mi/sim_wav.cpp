#include "sim/mi/sim_wav.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace SimMi {
namespace {

uint32_t WavLe32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t WavLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void WavPut32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void WavPut16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

bool ReadWav(const std::string& hostPath, WavData* out, std::string* error) {
    std::ifstream in(hostPath, std::ios::binary);
    if (!in) {
        *error = "cannot read " + hostPath;
        return false;
    }
    std::vector<uint8_t> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (d.size() < 12 || std::memcmp(d.data(), "RIFF", 4) != 0 || std::memcmp(d.data() + 8, "WAVE", 4) != 0) {
        *error = "not a WAV file: " + hostPath;
        return false;
    }
    size_t pos = 12;
    int format = 0, bits = 0;
    while (pos + 8 <= d.size()) {
        uint32_t size = WavLe32(d.data() + pos + 4);
        const uint8_t* body = d.data() + pos + 8;
        size_t avail = d.size() - pos - 8;
        if (size > avail) size = static_cast<uint32_t>(avail);
        if (std::memcmp(d.data() + pos, "fmt ", 4) == 0 && size >= 16) {
            format = WavLe16(body);
            out->channels = WavLe16(body + 2);
            out->rate = static_cast<int>(WavLe32(body + 4));
            bits = WavLe16(body + 14);
        } else if (std::memcmp(d.data() + pos, "data", 4) == 0) {
            if (format != 1 || bits != 16 || out->channels < 1 || out->rate <= 0) {
                *error = "only 16-bit PCM WAV files are played: " + hostPath;
                return false;
            }
            out->samples.resize(size / 2);
            for (size_t i = 0; i < out->samples.size(); ++i) {
                out->samples[i] = static_cast<int16_t>(WavLe16(body + 2 * i));
            }
            return true;
        }
        pos += 8 + size + (size & 1);
    }
    *error = "no sound data in " + hostPath;
    return false;
}

bool StartWav(const std::string& hostPath, int rate, int channels, int bitsPerSample) {
    uint8_t h[44] = {};
    std::memcpy(h, "RIFF", 4);
    WavPut32(h + 4, 36);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    WavPut32(h + 16, 16);
    WavPut16(h + 20, 1);
    WavPut16(h + 22, static_cast<uint16_t>(channels));
    WavPut32(h + 24, static_cast<uint32_t>(rate));
    int block = channels * bitsPerSample / 8;
    WavPut32(h + 28, static_cast<uint32_t>(rate * block));
    WavPut16(h + 32, static_cast<uint16_t>(block));
    WavPut16(h + 34, static_cast<uint16_t>(bitsPerSample));
    std::memcpy(h + 36, "data", 4);
    FILE* f = std::fopen(hostPath.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(h, 1, sizeof(h), f) == sizeof(h);
    return std::fclose(f) == 0 && ok;
}

bool AppendWav(const std::string& hostPath, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(hostPath.c_str(), "r+b");
    if (!f) return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0 && std::fwrite(data, 1, size, f) == size;
    long end = std::ftell(f);
    uint8_t v[4];
    if (ok && end >= 44) {
        WavPut32(v, static_cast<uint32_t>(end - 8));
        ok = std::fseek(f, 4, SEEK_SET) == 0 && std::fwrite(v, 1, 4, f) == 4;
        WavPut32(v, static_cast<uint32_t>(end - 44));
        ok = ok && std::fseek(f, 40, SEEK_SET) == 0 && std::fwrite(v, 1, 4, f) == 4;
    }
    return std::fclose(f) == 0 && ok;
}

}  // namespace SimMi

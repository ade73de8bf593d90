// Small WAV (RIFF, PCM) reading and appending for the simulated audio units.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace SimMi {

struct WavData {
    int rate = 0;
    int channels = 0;
    std::vector<int16_t> samples;  // interleaved
};

// Reads a 16-bit PCM WAV file.
bool ReadWav(const std::string& hostPath, WavData* out, std::string* error);

// Starts a new WAV file (any previous content is dropped).
bool StartWav(const std::string& hostPath, int rate, int channels, int bitsPerSample);
// Appends PCM bytes and updates the header's sizes.
bool AppendWav(const std::string& hostPath, const uint8_t* data, size_t size);

}  // namespace SimMi

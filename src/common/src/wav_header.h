// The RIFF/WAVE header of a prompt file: where its samples start and how
// they are laid out.
#pragma once

#include <cstdint>
#include <cstdio>

// Filled by ParseWavHeader. Identifiers are the bytes as read (not
// terminated); multi-byte values little-endian as in the file.
struct WavHeaderInfo {
    char riffId[4];
    uint32_t riffSize;
    char waveId[4];
    char fmtId[3];  // the first three characters of the fmt chunk's identifier
    uint32_t fmtSize;
    uint16_t audioFormat;
    uint16_t channels;
    uint32_t sampleRate;
    uint32_t byteRate;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    char dataId[4];
    uint32_t dataSize;
    uint32_t fileSize;    // RIFF size + 8
    uint32_t dataOffset;  // of the first data byte
    uint32_t dataLength;  // the data size again
};

// Reads the header of a file open at its start: 1 with the description
// filled and the file at the first data byte, or 0 after writing
// "error wav file (N)" to standard output (the description may then be
// partly filled; it is cleared first). A data chunk before the fmt chunk
// leaves the format fields 0. Other chunks are reported
// ("unhandled chunk: %s, size: %d") and skipped.
int ParseWavHeader(FILE* file, WavHeaderInfo* info);

// Keeps the core's CA bundle in step with the one the server list names:
// the address's last path segment is the MD5 of the current bundle; a
// different local bundle is downloaded (verified against the current one),
// checked and put in place whole.
#pragma once

#include <cstddef>

// The whole bundle never exceeds this (a larger announced size is refused).
constexpr size_t kCaBundleMaxBytes = 1024 * 1024;

// Checks and, when needed, replaces the CA file (device path). Returns 0;
// on any failure the old file stays byte for byte.
int CheckUpdateCAFile(const char* certUrl, const char* caFilePath);
// MD5 of the text's characters, 32 lower-case hex digits and a NUL.
void GetFileMd5Text(const char* text, char out[33]);

// The download buffer of one bundle: the block callback appends within
// its capacity.
struct CaBundleBuffer {
    char* data;
    size_t capacity;  // bytes the announced size allows
    size_t used;
    bool overflow;  // a block went past the capacity
};
// Appends a block: 0, or -1 without a buffer ("write_data fail") or when
// it would pass the capacity.
int GetHttpcPackageDataCallback(void* buffer, const char* block, int length);

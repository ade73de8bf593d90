// Small helpers of the camera core: UUID text, file size, WAV data offset,
// the program's own path, bounded random numbers and a number after
// "offset". The component-logger code of src/common uses the same ones.
#pragma once

#include <cstddef>
#include <cstdint>

// A random version-4 UUID (RFC 4122 variant), 36 lower-case characters
// grouped 8-4-4-4-12, written to out (37 bytes with the NUL); returns out,
// or null for a null out.
char* GenerateUuid(char* out);

// The size of a file opened for reading through the runtime's file layer
// (device paths resolve under the board root); 0 for a null or empty path
// or a file that cannot be opened.
int64_t GetLocalFileSize(const char* path);

// The offset of the first sample of a RIFF/WAVE buffer (just past the
// "data" chunk's header); -1 when the buffer is missing, not RIFF/WAVE or
// holds no complete data chunk header within length.
int GetWaveHeaderOffset(const void* data, int length);

// Splits the running program's path ("/proc/self/exe") at its last "/":
// the directory without the "/" and the file name, each NUL-terminated in
// its buffer (either may be null). 0, or -1 when the link cannot be read,
// has no "/" or a part does not fit (the outputs are then empty).
int GetExePath(char* directory, size_t directorySize, char* name, size_t nameSize);

// The atoi of the text after the first "offset" (clamped to int); 0 when
// there is none.
int GetOffsetValue(const char* text);

namespace Utils {
// a + (int)(b * u) with u uniform in [0, 1), or a when that lies outside
// a..b (so b is both the span and the upper bound). One generator for the
// process, seeded once from the system.
int getrandom(int a, int b);
}  // namespace Utils

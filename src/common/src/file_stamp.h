// The integrity stamp of the cloud configuration files: after the first
// "key" in the file and the first "=" that follows it, 16 characters: the
// check value as 8 lowercase hexadecimal digits and the file length as 8
// decimal digits ("%08x%08d"), with at least one more byte after them. The
// check value covers the whole file with those 16 characters counted as
// zero bytes (constants in src/common/src/stamp_crc.h). Paths are device paths;
// messages go to standard output.
#pragma once

#include <cstdint>

// 1 when the stored hexadecimal digits equal the recomputed value ("file
// not changed."), else 0 ("file changed."; also for a missing file or one
// without a stamp).
int file_stamp_check(const char* path);

// The check value and the file length; 1, or 0.
int file_stamp_compute(const char* path, uint32_t* value, long* length);

// The first 8 stamp characters as stored, NUL-terminated (9 bytes); 1, or 0.
int file_stamp_read(const char* path, char digits[9]);

// Writes the stamp text over the stamp in place; 1, or 0.
int file_stamp_write(const char* path);

// The check value of a buffer, both halves as they are.
uint32_t buffer_stamp_value(long length, const uint8_t* data);

// Static file helpers of the class-based code. Paths are device paths
// ("/etc/conf/x"); they are resolved under the board root here.
#pragma once

#include <cstdint>

namespace Base {

class CFile {
public:
    static bool Exists(const char* path);
    // False for a null or empty name or when rename fails.
    static bool Rename(const char* from, const char* to);
    static bool Remove(const char* path);
    // Size in bytes, -1 when the file cannot be examined.
    static int64_t GetSize(const char* path);
    // Keeps a growing text log small: when the file is longer than
    // maxbytes, replaces it whole (Board::ReplaceFile, same permission bits)
    // by the whole lines within its last minbytes bytes. minbytes must be
    // smaller than maxbytes. False when the file cannot be read or the
    // replacing fails (the file is then as it was).
    static bool TruncateText(const char* path, int maxbytes, int minbytes);
};

}  // namespace Base

// Whole-file helpers of the uploaders: a file's size and the removal of a
// folder with its entries. Paths are device paths (resolved under the
// board root); entries are never followed through links.
#pragma once

#include <cstdint>

// Bytes of the file; 0 (logged) when it cannot be opened.
int64_t GetFileSize(const char* path);
// Removes every entry of the folder (a link itself, not its target), then
// the folder, and syncs the disks. False when it is not a folder or an
// entry stays.
bool RemoveDir(const char* path);

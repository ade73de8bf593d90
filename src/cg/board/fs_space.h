// Size and free space of the file system that holds a device path.
//
// On the device this is statvfs(3). On a simulated board a path below a
// mount of the board's mount table ("/proc/mounts") whose device is a card
// image in the board's "/dev" answers the card's own figures: the image's
// size, less the space the files below the mount point take. So a test sees
// the card it inserted, whatever the host's disk holds. Other paths answer
// statvfs of their host path.
#pragma once

#include <cstdint>
#include <string>

namespace Board {

struct FileSystemSpace {
    uint64_t total = 0;
    uint64_t free = 0;
};

// False (and errno set) when neither can be found.
bool GetFileSystemSpace(const std::string& devicePath, FileSystemSpace* out);

}  // namespace Board

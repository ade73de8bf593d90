#include "src/cg/board/fs_space.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "src/cg/board/board_root.h"

namespace Board {
namespace {

namespace fs = std::filesystem;

// A mount table field with its octal escapes ("\040" for a blank) undone.
std::string MountField(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && field.size() - i > 3) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

bool Below(const std::string& path, const std::string& dir) {
    if (dir == "/") return true;
    return path.compare(0, dir.size(), dir) == 0 && (path.size() == dir.size() || path[dir.size()] == '/');
}

// The card mount of the board holding the path: its device and mount point.
bool CardMount(const std::string& devicePath, std::string* device, std::string* mountPoint) {
    std::ifstream table(Path("/proc/mounts"));
    std::string line;
    bool found = false;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string dev, dir;
        if (!(fields >> dev >> dir)) continue;
        dev = MountField(dev);
        dir = MountField(dir);
        if (dev.compare(0, 5, "/dev/") != 0 || dir.empty() || dir[0] != '/') continue;
        if (!Below(devicePath, dir) || (found && dir.size() <= mountPoint->size())) continue;
        *device = dev;
        *mountPoint = dir;
        found = true;
    }
    return found;
}

// Space the files below a host directory take (allocated blocks).
uint64_t UsedBelow(const std::string& hostDir) {
    uint64_t used = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(hostDir, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        struct stat st;
        if (::lstat(it->path().c_str(), &st) == 0) used += static_cast<uint64_t>(st.st_blocks) * 512u;
    }
    return used;
}

bool CardSpace(const std::string& devicePath, FileSystemSpace* out) {
    std::string device, mountPoint;
    if (!CardMount(devicePath, &device, &mountPoint)) return false;
    // Only a card image inside the board's own /dev counts.
    std::error_code ec;
    const fs::path image = fs::weakly_canonical(Path(device), ec);
    const fs::path devDir = fs::weakly_canonical(Path("/dev"), ec);
    if (ec) return false;
    const std::string imageText = image.string();
    if (!Below(imageText, devDir.string()) || imageText == devDir.string()) return false;
    struct stat st;
    if (::stat(imageText.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    out->total = static_cast<uint64_t>(st.st_size);
    const uint64_t used = UsedBelow(Path(mountPoint));
    out->free = used < out->total ? out->total - used : 0;
    return true;
}

}  // namespace

bool GetFileSystemSpace(const std::string& devicePath, FileSystemSpace* out) {
    if (!out) {
        errno = EINVAL;
        return false;
    }
    *out = FileSystemSpace();
    if (IsSimulated() && CardSpace(devicePath, out)) return true;
    struct statvfs st;
    if (::statvfs(Path(devicePath).c_str(), &st) != 0) return false;
    // f_blocks and f_bfree count fragments of f_frsize bytes.
    out->total = static_cast<uint64_t>(st.f_frsize) * st.f_blocks;
    out->free = static_cast<uint64_t>(st.f_frsize) * st.f_bfree;
    return true;
}

}  // namespace Board

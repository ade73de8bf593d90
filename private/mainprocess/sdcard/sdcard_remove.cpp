#include "private/mainprocess/sdcard/sdcard_remove.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "bases/common/sdk_log.h"
#include "src/cg/board/board_root.h"

namespace {

// Deeper trees than this are not the recorder's; stop rather than recurse on.
constexpr int kRemoveMaxDepth = 32;

// Empties the directory open as dirFd (which this call closes).
bool RemoveContents(int dirFd, int depth) {
    if (depth > kRemoveMaxDepth) {
        ::close(dirFd);
        return false;
    }
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        return false;
    }
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    bool ok = true;
    const int fd = ::dirfd(dir);
    for (const std::string& name : names) {
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            const int child = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0 || !RemoveContents(child, depth + 1)) ok = false;
            if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) ok = false;
        } else if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) {
            ok = false;
        }
    }
    ::closedir(dir);
    return ok;
}

}  // namespace

bool SDCardRemoveTree(const std::string& devicePath) {
    if (devicePath.empty()) return false;
    const std::string path = Board::Path(devicePath);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool emptied = RemoveContents(fd, 0);
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) {
        SDK_LOG(8, "remove folder failed, path:%s.\n", devicePath.c_str());
        return false;
    }
    return emptied;
}

bool SDCardListFolder(const std::string& devicePath, std::vector<std::string>* names) {
    DIR* dir = ::opendir(Board::Path(devicePath).c_str());
    if (!dir) return false;
    while (struct dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names->push_back(name);
    }
    ::closedir(dir);
    return true;
}

int SDCardMakeFolder(const std::string& devicePath) {
    const std::string path = Board::Path(devicePath);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    if (::mkdir(path.c_str(), 0775) != 0 && !(::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) return -1;
    ::chmod(path.c_str(), 0775);
    return 1;
}

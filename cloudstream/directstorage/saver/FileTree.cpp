#include "cloudstream/directstorage/saver/FileTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "bases/common/sdk_log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/host_calls.h"

int64_t GetFileSize(const char* path) {
    const int fd = path ? ::open(Board::Path(path).c_str(), O_RDONLY | O_CLOEXEC) : -1;
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        SDK_LOG(8, "open file failed,path:%s\n", path ? path : "");
        if (fd >= 0) ::close(fd);
        return 0;
    }
    ::close(fd);
    return static_cast<int64_t>(st.st_size);
}

bool RemoveDir(const char* path) {
    if (!path || !*path) return false;
    const std::string host = Board::Path(path);
    const int fd = ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* folder = ::fdopendir(fd);
    if (!folder) {
        ::close(fd);
        return false;
    }
    SDK_LOG(3, "start to remove files under dir:%s\n", path);
    bool whole = true;
    while (dirent* entry = ::readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        // unlinkat removes a link, never what it points to.
        if (::unlinkat(::dirfd(folder), entry->d_name, 0) != 0 &&
            ::unlinkat(::dirfd(folder), entry->d_name, AT_REMOVEDIR) != 0) {
            whole = false;
            continue;
        }
        SDK_LOG(2, "file:%s/%s is removed.\n", path, entry->d_name);
    }
    ::closedir(folder);
    whole = ::rmdir(host.c_str()) == 0 && whole;
    Board::SyncDisks();
    return whole;
}

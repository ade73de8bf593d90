#include "src/cg/board/file_write.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "src/cg/board/board_root.h"

namespace Board {
namespace {

ReplaceResult ReplaceFailed(ReplaceStep step, int error) {
    ReplaceResult r;
    r.failed = step;
    r.error = error;
    return r;
}

// Opens the temporary file and takes its lock. The lock belongs to the
// file, not the name: a writer that waited while another renamed the file
// away finds another file (or none) under the name and opens again.
int ReplaceOpenTemp(const std::string& temp) {
    for (;;) {
        // Non-blocking: a FIFO planted under the name must not hang us.
        int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                        0600);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        int rc;
        do {
            rc = ::flock(fd, LOCK_EX);
        } while (rc != 0 && errno == EINTR);
        struct stat held, named;
        if (rc != 0 || ::fstat(fd, &held) != 0) {
            int err = errno;
            ::close(fd);
            errno = err;
            return -1;
        }
        if (!S_ISREG(held.st_mode)) {
            ::close(fd);
            errno = EINVAL;
            return -1;
        }
        if (::lstat(temp.c_str(), &named) == 0) {
            if (named.st_dev == held.st_dev && named.st_ino == held.st_ino) return fd;
        } else if (errno != ENOENT) {
            int err = errno;
            ::close(fd);
            errno = err;
            return -1;
        }
        ::close(fd);
    }
}

// fsync of the folder that holds the host path, so the rename itself
// survives a power cut. File systems that cannot sync a folder say EINVAL.
int ReplaceSyncFolder(const std::string& host) {
    size_t slash = host.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : host.substr(0, slash);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    return err;
}

}  // namespace

bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

const char* ReplaceStepName(ReplaceStep step) {
    switch (step) {
        case ReplaceStep::kNone: return "";
        case ReplaceStep::kOpen: return "open";
        case ReplaceStep::kWrite: return "write";
        case ReplaceStep::kSync: return "fsync";
        case ReplaceStep::kRename: return "rename";
        case ReplaceStep::kSyncFolder: return "fsync folder";
    }
    return "";
}

ReplaceResult ReplaceFile(const std::string& devicePath, const void* data, size_t size,
                          mode_t mode) {
    if (devicePath.empty() || (!data && size > 0)) return ReplaceFailed(ReplaceStep::kOpen, EINVAL);
    const std::string host = Path(devicePath);
    const std::string temp = host + "$$$$";
    int fd = ReplaceOpenTemp(temp);
    if (fd < 0) return ReplaceFailed(ReplaceStep::kOpen, errno);
    // A temporary file left by a writer that died may hold anything.
    ReplaceStep step = ReplaceStep::kNone;
    if (::fchmod(fd, mode & 07777) != 0) {
        step = ReplaceStep::kOpen;
    } else if (::ftruncate(fd, 0) != 0 || !WriteAll(fd, data, size)) {
        step = ReplaceStep::kWrite;
    } else if (::fsync(fd) != 0) {
        step = ReplaceStep::kSync;
    } else if (::rename(temp.c_str(), host.c_str()) != 0) {
        // Still under the lock: the next writer finds no stale name.
        step = ReplaceStep::kRename;
    }
    const int err = errno;
    if (step != ReplaceStep::kNone) ::unlink(temp.c_str());
    // Closing drops the lock; after fsync it can lose nothing.
    ::close(fd);
    if (step != ReplaceStep::kNone) return ReplaceFailed(step, err);
    int folderErr = ReplaceSyncFolder(host);
    if (folderErr != 0) return ReplaceFailed(ReplaceStep::kSyncFolder, folderErr);
    return ReplaceResult();
}

}  // namespace Board

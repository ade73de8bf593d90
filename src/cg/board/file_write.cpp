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

std::string ReplaceTempPath(const std::string& devicePath) { return devicePath + "$$$$"; }

ReplaceResult ReplaceFile(const std::string& devicePath, const void* data, size_t size,
                          mode_t mode) {
    if (!data && size > 0) return ReplaceFailed(ReplaceStep::kOpen, EINVAL);
    FileReplacer file;
    if (!file.Open(devicePath, mode) || !file.Write(data, size)) return file.result();
    return file.Commit();
}

FileReplacer::~FileReplacer() { Abandon(); }

bool FileReplacer::Open(const std::string& devicePath, mode_t mode) {
    Abandon();
    result_ = ReplaceResult();
    if (devicePath.empty()) return Fail(ReplaceStep::kOpen, EINVAL).ok();
    host_ = Path(devicePath);
    temp_ = host_ + "$$$$";
    fd_ = ReplaceOpenTemp(temp_);
    if (fd_ < 0) {
        const int err = errno;
        temp_.clear();
        return Fail(ReplaceStep::kOpen, err).ok();
    }
    // A temporary file left by a writer that died may hold anything.
    if (::fchmod(fd_, mode & 07777) != 0) return Fail(ReplaceStep::kOpen, errno).ok();
    if (::ftruncate(fd_, 0) != 0) return Fail(ReplaceStep::kWrite, errno).ok();
    return true;
}

bool FileReplacer::Write(const void* data, size_t size) {
    if (fd_ < 0) return false;
    if (size > 0 && (!data || !WriteAll(fd_, data, size))) {
        return Fail(ReplaceStep::kWrite, data ? errno : EINVAL).ok();
    }
    return true;
}

ReplaceResult FileReplacer::Commit() {
    if (fd_ < 0) return result_.ok() ? ReplaceFailed(ReplaceStep::kOpen, EBADF) : result_;
    if (::fsync(fd_) != 0) return Fail(ReplaceStep::kSync, errno);
    // Still under the lock: the next writer finds no stale name.
    if (::rename(temp_.c_str(), host_.c_str()) != 0) return Fail(ReplaceStep::kRename, errno);
    // Closing drops the lock; after fsync it can lose nothing.
    ::close(fd_);
    fd_ = -1;
    temp_.clear();
    const int folderErr = ReplaceSyncFolder(host_);
    result_ = folderErr != 0 ? ReplaceFailed(ReplaceStep::kSyncFolder, folderErr) : ReplaceResult();
    return result_;
}

void FileReplacer::Abandon() {
    if (fd_ < 0) return;
    // Removed while the lock is held, so no other writer's file goes.
    ::unlink(temp_.c_str());
    ::close(fd_);
    fd_ = -1;
    temp_.clear();
}

ReplaceResult FileReplacer::Fail(ReplaceStep step, int error) {
    Abandon();
    result_ = ReplaceFailed(step, error);
    return result_;
}

}  // namespace Board

#include "src/cg/unix/cg_file.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"
#include "src/cg/board/file_write.h"

namespace {

cg_file g_cgStdin{stdin};
cg_file g_cgStdout{stdout};
cg_file g_cgStderr{stderr};

bool CgFileIsStandard(const cg_file* f) {
    return f == &g_cgStdin || f == &g_cgStdout || f == &g_cgStderr;
}

bool CgFileEmpty(const char* s) { return !s || !*s; }

std::string CgFileHostPath(const char* devicePath) { return Board::Path(devicePath); }

bool CgFileStat(const char* path, struct stat* st) {
    if (CgFileEmpty(path)) return false;
    return ::stat(CgFileHostPath(path).c_str(), st) == 0;
}

int64_t CgFileFstatField(cg_file* f, int64_t (*pick)(const struct stat&)) {
    if (!f || !f->stream) return -1;
    struct stat st;
    if (::fstat(::fileno(f->stream), &st) != 0) return -1;
    return pick(st);
}

}  // namespace

// --- paths and file information -------------------------------------------

bool cg_path_exists(const char* path) {
    struct stat st;
    return CgFileStat(path, &st);
}

bool cg_file_exists(const char* path) {
    struct stat st;
    return CgFileStat(path, &st) && !S_ISDIR(st.st_mode);
}

bool cg_dir_exists(const char* path) {
    struct stat st;
    return CgFileStat(path, &st) && S_ISDIR(st.st_mode);
}

cg_result cg_stat(const char* path, struct stat** out) {
    if (CgFileEmpty(path) || !out) return CG_ERR_BAD_ARG;
    struct stat st;
    if (!CgFileStat(path, &st)) return CG_ERR_FAIL;
    auto* record = static_cast<struct stat*>(cg_malloc(sizeof st));
    if (!record) return CG_ERR_NO_MEMORY;
    *record = st;
    *out = record;
    return CG_OK;
}

cg_result cg_stat_free(struct stat* record) {
    if (!record) return CG_ERR_BAD_ARG;
    cg_free(record);
    return CG_OK;
}

bool cg_stat_is_file(const struct stat* record) { return record && S_ISREG(record->st_mode); }
bool cg_stat_is_dir(const struct stat* record) { return record && S_ISDIR(record->st_mode); }
int64_t cg_stat_size(const struct stat* record) { return record ? record->st_size : -1; }
int64_t cg_stat_atime(const struct stat* record) { return record ? record->st_atime : -1; }
int64_t cg_stat_mtime(const struct stat* record) { return record ? record->st_mtime : -1; }
int64_t cg_stat_ctime(const struct stat* record) { return record ? record->st_ctime : -1; }

cg_result cg_file_copy(const char* source, const char* target) {
    if (CgFileEmpty(source) || CgFileEmpty(target)) return CG_ERR_BAD_ARG;
    cg_file* in = nullptr;
    cg_result rc = cg_file_open(&in, source, CG_FILE_MODE_READ);
    if (rc != CG_OK) return rc;
    struct stat st;
    const mode_t mode = ::fstat(::fileno(in->stream), &st) == 0 ? (st.st_mode & 0777) : 0644;
    // The copy is made beside the target and renamed over it once whole: a
    // full disk or a power cut leaves the old target, never a cut one.
    Board::FileReplacer out;
    if (!out.Open(target, mode)) {
        cg_file_close(in);
        return cg_errno_value(out.result().error);
    }
    char block[1024];
    for (;;) {
        size_t n = std::fread(block, 1, sizeof block, in->stream);
        if (n > 0 && !out.Write(block, n)) {
            rc = CG_ERR_FAIL;
            break;
        }
        if (n < sizeof block) {
            if (std::ferror(in->stream)) rc = CG_ERR_FAIL;
            break;
        }
    }
    cg_file_close(in);
    if (rc != CG_OK) return rc;  // the temporary file goes with `out`
    return out.Commit().ok() ? CG_OK : CG_ERR_FAIL;
}

cg_result cg_file_rename(const char* from, const char* to) {
    if (CgFileEmpty(from) || CgFileEmpty(to)) return CG_ERR_BAD_ARG;
    return ::rename(CgFileHostPath(from).c_str(), CgFileHostPath(to).c_str()) == 0 ? CG_OK : CG_ERR_FAIL;
}

cg_result cg_file_remove(const char* path) {
    if (CgFileEmpty(path)) return CG_ERR_BAD_ARG;
    return ::remove(CgFileHostPath(path).c_str()) == 0 ? CG_OK : CG_ERR_FAIL;
}

cg_result cg_dir_create(const char* path, int mode) {
    if (CgFileEmpty(path)) return CG_ERR_BAD_ARG;
    mode_t bits = (mode == 2 || mode == 3) ? 0775 : static_cast<mode_t>(mode);
    return ::mkdir(CgFileHostPath(path).c_str(), bits) == 0 ? CG_OK : CG_ERR_FAIL;
}

// --- streams ----------------------------------------------------------------

cg_result cg_file_open(cg_file** out, const char* path, int mode) {
    if (!out || CgFileEmpty(path)) return CG_ERR_BAD_ARG;
    // "e": the descriptor is close-on-exec from the start, so a command run
    // by another thread meanwhile never inherits it.
    static const char* const kModes[] = {"re", "r+e", "we", "w+e", "ae", "a+e"};
    if (mode < CG_FILE_MODE_READ || mode > CG_FILE_MODE_APPEND_READ) return CG_ERR_FAIL;
    FILE* stream = std::fopen(CgFileHostPath(path).c_str(), kModes[mode - 1]);
    if (!stream) {
        cg_result rc = cg_errno_code();
        *out = nullptr;
        return rc;
    }
    auto* f = static_cast<cg_file*>(cg_malloc(sizeof(cg_file)));
    if (!f) {
        std::fclose(stream);
        *out = nullptr;
        return CG_ERR_NO_MEMORY;
    }
    f->stream = stream;
    *out = f;
    return CG_OK;
}

cg_result cg_file_close(cg_file* file) {
    if (!file || !file->stream) return CG_ERR_BAD_ARG;
    if (CgFileIsStandard(file)) {
        std::fflush(file->stream);
        return CG_OK;
    }
    int rc = std::fclose(file->stream);
    cg_free(file);
    return rc == 0 ? CG_OK : CG_ERR_FAIL;
}

cg_result cg_file_set_line_buffered(cg_file* file) {
    if (!file || !file->stream) return CG_ERR_BAD_ARG;
    ::setlinebuf(file->stream);
    return CG_OK;
}

cg_result cg_file_truncate(cg_file* file, int64_t length) {
    if (!file || !file->stream) return CG_ERR_BAD_ARG;
    return ::ftruncate(::fileno(file->stream), static_cast<off_t>(length)) == 0 ? CG_OK
                                                                               : CG_ERR_FAIL;
}

cg_result cg_file_sync(cg_file* file) {
    if (!file || !file->stream) return CG_ERR_BAD_ARG;
    if (std::fflush(file->stream) != 0) return CG_ERR_FAIL;
    return ::fsync(::fileno(file->stream)) == 0 ? CG_OK : CG_ERR_FAIL;
}

int64_t cg_file_size(cg_file* file) {
    return CgFileFstatField(file, [](const struct stat& st) -> int64_t { return st.st_size; });
}
int64_t cg_file_atime(cg_file* file) {
    return CgFileFstatField(file, [](const struct stat& st) -> int64_t { return st.st_atime; });
}
int64_t cg_file_mtime(cg_file* file) {
    return CgFileFstatField(file, [](const struct stat& st) -> int64_t { return st.st_mtime; });
}
int64_t cg_file_ctime(cg_file* file) {
    return CgFileFstatField(file, [](const struct stat& st) -> int64_t { return st.st_ctime; });
}

bool cg_file_is_tty(cg_file* file) {
    return file && file->stream && ::isatty(::fileno(file->stream)) == 1;
}

bool cg_file_is_writable(cg_file* file) {
    if (!file || !file->stream) return false;
    int flags = ::fcntl(::fileno(file->stream), F_GETFL);
    if (flags < 0) return false;
    int access = flags & O_ACCMODE;
    return access == O_WRONLY || access == O_RDWR;
}

bool cg_file_is_seekable(cg_file* file) {
    if (!file || !file->stream) return false;
    struct stat st;
    if (::fstat(::fileno(file->stream), &st) != 0) return false;
    return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode);
}

int cg_file_fd(cg_file* file) { return file && file->stream ? ::fileno(file->stream) : -1; }

int64_t cg_file_read(cg_file* file, void* buffer, size_t length) {
    if (!file || !file->stream || !buffer) return -1;
    size_t n = std::fread(buffer, 1, length, file->stream);
    if (n < length && std::ferror(file->stream)) return -1;
    return static_cast<int64_t>(n);
}

int64_t cg_file_write(cg_file* file, const void* data, size_t length) {
    if (!file || !file->stream || !data) return -1;
    size_t n = std::fwrite(data, 1, length, file->stream);
    if (n < length) return -1;
    return static_cast<int64_t>(n);
}

cg_result cg_file_seek(cg_file* file, int64_t offset, int whence) {
    if (!file || !file->stream) return CG_ERR_BAD_ARG;
    int w;
    switch (whence) {
        case CG_SEEK_START: w = SEEK_SET; break;
        case CG_SEEK_CURRENT: w = SEEK_CUR; break;
        case CG_SEEK_END: w = SEEK_END; break;
        default: return CG_ERR_FAIL;
    }
    return ::fseeko(file->stream, static_cast<off_t>(offset), w) == 0 ? CG_OK : CG_ERR_FAIL;
}

char* cg_file_gets(cg_file* file, char* buffer, int size) {
    if (!file || !file->stream || !buffer || size <= 0) return nullptr;
    return std::fgets(buffer, size, file->stream);
}

cg_result cg_file_puts(cg_file* file, const char* text) {
    if (!file || !file->stream || !text) return CG_ERR_BAD_ARG;
    return std::fputs(text, file->stream) >= 0 ? CG_OK : CG_ERR_FAIL;
}

int cg_file_scanf(cg_file* file, const char* format, ...) {
    if (!file || !file->stream || !format) return -1;
    va_list args;
    va_start(args, format);
    int n = std::vfscanf(file->stream, format, args);
    va_end(args);
    return n;
}

int cg_file_printf(cg_file* file, const char* format, ...) {
    if (!file || !file->stream || !format) return -1;
    va_list args;
    va_start(args, format);
    int n = std::vfprintf(file->stream, format, args);
    va_end(args);
    return n;
}

int cg_file_vprintf(cg_file* file, const char* format, va_list args) {
    if (!file || !file->stream || !format) return -1;
    return std::vfprintf(file->stream, format, args);
}

cg_result cg_file_lock(cg_file* file, int flags) {
    if (!file || !file->stream) return CG_ERR_BAD_ARG;
    struct flock lk = {};
    lk.l_type = (flags & CG_FILE_LOCK_SHARED) ? F_RDLCK : F_WRLCK;
    lk.l_whence = SEEK_SET;
    int cmd = (flags & CG_FILE_LOCK_NOWAIT) ? F_SETLK : F_SETLKW;
    int fd = ::fileno(file->stream);
    int rc;
    do {
        rc = ::fcntl(fd, cmd, &lk);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? CG_OK : CG_ERR_FAIL;
}

cg_result cg_file_unlock(cg_file* file) {
    if (!file || !file->stream) return CG_ERR_BAD_ARG;
    struct flock lk = {};
    lk.l_type = F_UNLCK;
    lk.l_whence = SEEK_SET;
    int fd = ::fileno(file->stream);
    int rc;
    do {
        rc = ::fcntl(fd, F_SETLK, &lk);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? CG_OK : CG_ERR_FAIL;
}

cg_file* cg_stdin(void) { return &g_cgStdin; }
cg_file* cg_stdout(void) { return &g_cgStdout; }
cg_file* cg_stderr(void) { return &g_cgStderr; }

// --- descriptors -----------------------------------------------------------

int cg_fd_poll(struct pollfd* fds, size_t count, int64_t timeout_us, bool retry_interrupted) {
    // The limit is applied in whole milliseconds of the clock seam.
    int64_t deadline = timeout_us < 0 ? -1 : Board::Clock::MonotonicUs() + timeout_us / 1000 * 1000;
    return Board::Clock::Poll(fds, count, deadline, retry_interrupted);
}

cg_result cg_fd_wait(int fd, bool for_read, int64_t timeout_us) {
    if (fd < 0) return CG_ERR_BAD_ARG;
    struct pollfd p = {};
    p.fd = fd;
    p.events = for_read ? POLLIN : POLLOUT;
    int n = cg_fd_poll(&p, 1, timeout_us, true);
    if (n < 0) return cg_errno_code();
    if (n == 0) return CG_ERR_TIMEOUT;
    if (p.revents & POLLNVAL) return cg_errno_value(EBADF);
    return CG_OK;
}

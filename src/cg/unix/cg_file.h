// The runtime's file layer: path tests, file information, whole-file
// operations and a thin stream handle over the C library's FILE.
//
// Callers pass device paths ("/etc/conf/x.ini"); this layer is where they
// become host paths (the board root), once, for every file the runtime
// opens.
#pragma once

#include <sys/stat.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "src/cg/unix/cg_base.h"

// A runtime file handle: one stream of the C library.
struct cg_file {
    FILE* stream;
};

// --- paths and file information -------------------------------------------

// True when the path is non-empty and stat succeeds.
bool cg_path_exists(const char* path);
// True when the path exists and is not a directory.
bool cg_file_exists(const char* path);
bool cg_dir_exists(const char* path);

// Allocates a stat record for the path into *out (free with cg_stat_free).
// 0; 0xC0000002 for a null or empty path or a null out; 0xC0000001 when
// stat fails.
cg_result cg_stat(const char* path, struct stat** out);
cg_result cg_stat_free(struct stat* record);
bool cg_stat_is_file(const struct stat* record);
bool cg_stat_is_dir(const struct stat* record);
// The field as a 64-bit value; -1 for a null record.
int64_t cg_stat_size(const struct stat* record);
int64_t cg_stat_atime(const struct stat* record);
int64_t cg_stat_mtime(const struct stat* record);
int64_t cg_stat_ctime(const struct stat* record);

// Copies in 1024-byte blocks into a temporary file beside the target, which
// replaces the target once whole and synced (Board::FileReplacer) with the
// source's permission bits. 0xC0000002 for a missing or empty name; the
// system error when a file cannot be opened; 0xC0000001 when reading,
// writing or the replacing fails (the target is then as it was).
cg_result cg_file_copy(const char* source, const char* target);
cg_result cg_file_rename(const char* from, const char* to);
cg_result cg_file_remove(const char* path);
// mkdir; modes 2 and 3 both mean 0775, any other value is the permission
// bits themselves.
cg_result cg_dir_create(const char* path, int mode);

// --- streams ----------------------------------------------------------------

enum {
    CG_FILE_MODE_READ = 1,         // "r"
    CG_FILE_MODE_READ_WRITE = 2,   // "r+"
    CG_FILE_MODE_WRITE = 3,        // "w"
    CG_FILE_MODE_WRITE_READ = 4,   // "w+"
    CG_FILE_MODE_APPEND = 5,       // "a"
    CG_FILE_MODE_APPEND_READ = 6,  // "a+"
};

enum {
    CG_SEEK_START = 1,
    CG_SEEK_CURRENT = 2,
    CG_SEEK_END = 3,
};

// Flags of cg_file_lock.
enum {
    CG_FILE_LOCK_SHARED = 1,  // clear: exclusive (write) lock
    CG_FILE_LOCK_NOWAIT = 4,  // fail instead of waiting
};

// Opens the file with the given mode; the descriptor is close-on-exec. An
// unknown mode gives 0xC0000001 and leaves *out as it was; a failed open
// sets *out to null and returns the system error.
cg_result cg_file_open(cg_file** out, const char* path, int mode);
// fclose and free; 0xC0000001 when fclose fails. The three standard handles
// are only flushed.
cg_result cg_file_close(cg_file* file);

// Functions below return 0xC0000002 for a null handle unless said otherwise.
cg_result cg_file_set_line_buffered(cg_file* file);
cg_result cg_file_truncate(cg_file* file, int64_t length);
// fflush, then fsync.
cg_result cg_file_sync(cg_file* file);
// From fstat; -1 on failure or for a null handle.
int64_t cg_file_size(cg_file* file);
int64_t cg_file_atime(cg_file* file);
int64_t cg_file_mtime(cg_file* file);
int64_t cg_file_ctime(cg_file* file);
// False for a null handle.
bool cg_file_is_tty(cg_file* file);
bool cg_file_is_writable(cg_file* file);
bool cg_file_is_seekable(cg_file* file);
// The descriptor, -1 for a null handle.
int cg_file_fd(cg_file* file);

// Bytes read or written; -1 for bad arguments or an I/O error.
int64_t cg_file_read(cg_file* file, void* buffer, size_t length);
int64_t cg_file_write(cg_file* file, const void* data, size_t length);
// whence: CG_SEEK_*; another value gives 0xC0000001.
cg_result cg_file_seek(cg_file* file, int64_t offset, int whence);
// fgets; null for bad arguments, at the end or on error.
char* cg_file_gets(cg_file* file, char* buffer, int size);
cg_result cg_file_puts(cg_file* file, const char* text);
// The standard library's results; -1 for bad arguments.
int cg_file_scanf(cg_file* file, const char* format, ...) __attribute__((format(scanf, 2, 3)));
int cg_file_printf(cg_file* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
int cg_file_vprintf(cg_file* file, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

// Whole-file record lock (fcntl). Interrupted waits are retried.
// 0, or 0xC0000001 (also at once with CG_FILE_LOCK_NOWAIT when another
// process holds a conflicting lock).
cg_result cg_file_lock(cg_file* file, int flags);
cg_result cg_file_unlock(cg_file* file);

// The handles of standard input, output and error.
cg_file* cg_stdin(void);
cg_file* cg_stdout(void);
cg_file* cg_stderr(void);

// --- descriptors -----------------------------------------------------------

struct pollfd;

// poll(2) with the limit in microseconds of the clock seam, applied in
// whole milliseconds; negative waits without limit. poll's result, 0 only
// once the limit has passed. An interrupted poll is retried, or gives -1
// with errno EINTR when retry_interrupted is false.
int cg_fd_poll(struct pollfd* fds, size_t count, int64_t timeout_us, bool retry_interrupted);

// Waits until the descriptor is ready for reading (or writing when
// for_read is false). The limit is in microseconds of the clock seam,
// applied in whole milliseconds; negative waits without limit. Interrupted
// waits are retried. 0 when ready, 0xC0000005 on time-out, the system
// error otherwise, 0xC0000002 for a negative descriptor.
cg_result cg_fd_wait(int fd, bool for_read, int64_t timeout_us);

// Whole-file writes: a file is replaced, never truncated in place, so a
// power cut or a kill at any moment leaves the old file or the new one,
// never a cut one. Paths are device paths (resolved with Board::Path).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace Board {

// Writes all size bytes, retrying short and interrupted writes. False with
// errno set when a write fails (a write that takes nothing counts as EIO).
// Async-signal-safe: fatal-signal handlers use it.
bool WriteAll(int fd, const void* data, size_t size);

// The step of ReplaceFile that failed, so callers keep their own log texts.
enum class ReplaceStep {
    kNone,        // the new file is in place and on the disk
    kOpen,        // the temporary file could not be made
    kWrite,       // writing it failed (a full disk, a file size limit)
    kSync,        // fsync of the temporary file
    kRename,      // moving it over the file
    kSyncFolder,  // fsync of the folder: the new file is in place, maybe not on the disk
};

struct ReplaceResult {
    ReplaceStep failed = ReplaceStep::kNone;
    int error = 0;  // errno of the failed step
    bool ok() const { return failed == ReplaceStep::kNone; }
};

// "open", "write", "fsync", "rename", "fsync folder"; "" for kNone.
const char* ReplaceStepName(ReplaceStep step);

// The temporary file beside a file being replaced: the path followed by
// "$$$$" (device path in, device path out).
std::string ReplaceTempPath(const std::string& devicePath);

// Replaces the file by size bytes of data with exactly the permission bits
// mode (the umask does not apply): the data goes to a temporary file beside
// it (the path followed by "$$$$"), which is synced and renamed over the
// file; then the folder is synced. A link at the path is replaced, never
// followed. Before the rename nothing of the old file changes; on failure
// the temporary file is removed. Writers of one file, in any thread or
// process, take turns on the temporary file.
ReplaceResult ReplaceFile(const std::string& devicePath, const void* data, size_t size,
                          mode_t mode);

// ReplaceFile for a writer that makes the file in pieces: Open makes the
// temporary file (taking its turn as ReplaceFile does), Write appends,
// Commit syncs it, renames it over the file and syncs the folder. Until
// Commit nothing of the old file changes; a failed step, Abandon or the
// destructor removes the temporary file. One thread uses an object.
class FileReplacer {
public:
    FileReplacer() = default;
    ~FileReplacer();
    FileReplacer(const FileReplacer&) = delete;
    FileReplacer& operator=(const FileReplacer&) = delete;

    // False when the temporary file cannot be made (result() says why).
    bool Open(const std::string& devicePath, mode_t mode);
    // All size bytes; false after any failed step (the file is abandoned).
    bool Write(const void* data, size_t size);
    ReplaceResult Commit();
    void Abandon();
    const ReplaceResult& result() const { return result_; }

private:
    ReplaceResult Fail(ReplaceStep step, int error);

    std::string host_;
    std::string temp_;
    int fd_ = -1;
    ReplaceResult result_;
};

}  // namespace Board

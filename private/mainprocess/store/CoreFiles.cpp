#include "private/mainprocess/store/CoreFiles.h"

#include "src/cg/board/file_write.h"
#include "src/cg/unix/cg_file.h"

std::string CorePath(const std::string& dir, const char* name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

CoreRead CoreReadFile(const std::string& path, size_t maxBytes, std::string* out) {
    out->clear();
    if (!cg_file_exists(path.c_str())) return CoreRead::kNoFile;
    cg_file* file = nullptr;
    if (cg_file_open(&file, path.c_str(), CG_FILE_MODE_READ) != CG_OK || !file) {
        return CoreRead::kFailed;
    }
    cg_file_lock(file, CG_FILE_LOCK_SHARED);
    CoreRead result = CoreRead::kOk;
    const int64_t size = cg_file_size(file);
    if (size < 0) {
        result = CoreRead::kFailed;
    } else if (static_cast<uint64_t>(size) > maxBytes) {
        result = CoreRead::kTooLong;
    } else {
        out->resize(static_cast<size_t>(size));
        const int64_t got = size > 0 ? cg_file_read(file, &(*out)[0], out->size()) : 0;
        if (got != size) {
            out->clear();
            result = CoreRead::kFailed;
        }
    }
    cg_file_unlock(file);
    cg_file_close(file);
    return result;
}

bool CoreCopyFile(const std::string& source, const std::string& target, size_t maxBytes) {
    std::string data;
    if (CoreReadFile(source, maxBytes, &data) != CoreRead::kOk) return false;
    return Board::ReplaceFile(target, data.data(), data.size(), kCorePrivateFileMode).ok();
}

#include "src/base/src/File.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/file_write.h"

namespace Base {
namespace {

bool FileNameGiven(const char* path) { return path && *path; }

}  // namespace

bool CFile::Exists(const char* path) {
    if (!FileNameGiven(path)) return false;
    struct stat st;
    return ::stat(Board::Path(path).c_str(), &st) == 0;
}

bool CFile::Rename(const char* from, const char* to) {
    if (!FileNameGiven(from) || !FileNameGiven(to)) return false;
    return std::rename(Board::Path(from).c_str(), Board::Path(to).c_str()) == 0;
}

bool CFile::Remove(const char* path) {
    if (!FileNameGiven(path)) return false;
    return ::unlink(Board::Path(path).c_str()) == 0;
}

int64_t CFile::GetSize(const char* path) {
    if (!FileNameGiven(path)) return -1;
    struct stat st;
    if (::stat(Board::Path(path).c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool CFile::TruncateText(const char* path, int maxbytes, int minbytes) {
    assert(minbytes < maxbytes);
    if (minbytes < 0) minbytes = 0;
    const char* name = path ? path : "";
    int64_t length = GetSize(path);
    if (length < 0) {
        BASE_LOG(2, "get size of file(%s) failed!\n", name);
        return false;
    }
    BASE_LOG(2, "file length(%d)\n", static_cast<int>(length));
    if (length <= maxbytes) {
        BASE_LOG(2, "file length(%d) is allowed!\n", static_cast<int>(length));
        return true;
    }
    if (minbytes > length) minbytes = static_cast<int>(length);  // never drop the whole file
    FILE* file = std::fopen(Board::Path(name).c_str(), "re");
    if (!file) {
        BASE_LOG(2, "open file failed! filename(%s)\n", name);
        return false;
    }
    struct stat st;
    const mode_t mode = ::fstat(::fileno(file), &st) == 0 ? (st.st_mode & 07777) : 0644;
    std::vector<char> tail(static_cast<size_t>(minbytes));
    size_t got = 0;
    if (minbytes > 0 && std::fseek(file, -static_cast<long>(minbytes), SEEK_END) == 0) {
        got = std::fread(tail.data(), 1, tail.size(), file);
    }
    std::fclose(file);
    if (got != tail.size()) BASE_LOG(2, "read num not equal request!\n");
    // Start the kept text at a line boundary.
    size_t start = 0;
    const void* newline = got ? std::memchr(tail.data(), '\n', got) : nullptr;
    if (newline) start = static_cast<size_t>(static_cast<const char*>(newline) - tail.data()) + 1;
    // The kept lines replace the file whole: a cut or a full disk leaves
    // the whole log, never its head overwritten by its tail.
    const Board::ReplaceResult r = Board::ReplaceFile(name, tail.data() + start, got - start, mode);
    if (!r.ok()) {
        BASE_LOG(8, "cut file(%s) failed at %s! errno(%d)\n", name, Board::ReplaceStepName(r.failed), r.error);
        return false;
    }
    return true;
}

}  // namespace Base

#include "src/common/src/pack_extractor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>
#include <new>

#include "src/base/src/Log.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/file_write.h"

namespace {

constexpr char kPackMarker[] = "PAK\n";
constexpr int kPackHeaderLines = 3;

// A member name may only name a file beneath the output directory.
bool PackNameAllowed(const std::string& name) {
    if (name.empty() || name[0] == '/' || name.back() == '/') return false;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7f) return false;
    }
    size_t start = 0;
    while (start <= name.size()) {
        size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        if (name.compare(start, end - start, "..") == 0 && end - start == 2) return false;
        start = end + 1;
    }
    return true;
}

// Strict decimal 0 to 2^31 - 1.
bool PackParseSize(const std::string& text, int64_t* size) {
    if (text.empty() || text.size() > 10) return false;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value > 0x7fffffff) return false;
    *size = value;
    return true;
}

}  // namespace

PackExtractor::~PackExtractor() {
    DropMember();
    if (dirFd_ >= 0) ::close(dirFd_);
}

bool PackExtractor::Create(PackExtractor** out) {
    if (!out) return false;
    *out = new (std::nothrow) PackExtractor();
    return *out != nullptr;
}

bool PackExtractor::Open(PackExtractor* extractor, const char* outputDir) {
    if (!extractor) return false;
    Close(extractor);
    if (extractor->dirFd_ >= 0) ::close(extractor->dirFd_);
    extractor->dirFd_ = -1;
    extractor->written_names_.clear();
    extractor->dir_ = outputDir ? outputDir : "";
    if (!outputDir || !*outputDir) return false;
    extractor->dirFd_ =
        ::open(Board::Path(outputDir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (extractor->dirFd_ < 0) {
        BASE_LOG(8, "open dir failed! %s\n", outputDir);
        return false;
    }
    return true;
}

void PackExtractor::ResetIdle() {
    header_.clear();
    linesToGo_ = kPackHeaderLines;
    name_.clear();
    size_ = 0;
    written_ = 0;
}

bool PackExtractor::ParseHeader() {
    if (header_.compare(0, 4, kPackMarker) != 0) {
        BASE_LOG(8, "check PAK header failed!\n");
        BASE_LOG(8, "parse header failed!\n");
        return false;
    }
    // Three lines, so both line feeds below exist.
    size_t nameEnd = header_.find('\n', 4);
    std::string name = header_.substr(4, nameEnd - 4);
    std::string sizeText = header_.substr(nameEnd + 1, header_.size() - nameEnd - 2);
    if (!PackNameAllowed(name)) {
        BASE_LOG(8, "file name refused!\n");
        BASE_LOG(8, "parse header failed!\n");
        return false;
    }
    if (!PackParseSize(sizeText, &size_)) {
        BASE_LOG(8, "parse header failed!\n");
        return false;
    }
    name_ = name;
    return true;
}

int PackExtractor::OpenParent(const std::string& name, size_t* leaf) const {
    // Walk the name one component at a time beneath the output directory,
    // refusing symbolic links at every step.
    int cur = ::fcntl(dirFd_, F_DUPFD_CLOEXEC, 0);
    size_t start = 0;
    for (;;) {
        size_t end = name.find('/', start);
        if (cur < 0 || end == std::string::npos) break;
        std::string component = name.substr(start, end - start);
        start = end + 1;
        if (component.empty() || component == ".") continue;
        int next = ::openat(cur, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(cur);
        cur = next;
    }
    *leaf = start;
    return cur;
}

bool PackExtractor::OpenFile() {
    BASE_LOG(3, "filename(%s) filesize(%d)\n", name_.c_str(), static_cast<int>(size_));
    // The member's folder stays open until the member takes its name.
    size_t leaf = 0;
    int cur = OpenParent(name_, &leaf);
    bool ok = cur >= 0;
    if (ok) {
        leaf_ = name_.substr(leaf);
        temp_ = Board::ReplaceTempPath(leaf_);
        // Only a regular file (or none) is replaced: a link or a folder
        // under the name is refused, as the member's own open would be.
        struct stat st;
        ok = ::fstatat(cur, leaf_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ? errno == ENOENT
                                                                           : S_ISREG(st.st_mode);
    }
    if (ok) {
        // The member goes to a temporary name beside it and takes its own
        // name only once whole: a cut download leaves the member before it.
        ::unlinkat(cur, temp_.c_str(), 0);
        fd_ = ::openat(cur, temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        ok = fd_ >= 0;
    }
    if (!ok) {
        if (cur >= 0) ::close(cur);
        BASE_LOG(8, "open file failed! %s/%s\n", dir_.c_str(), name_.c_str());
        return false;
    }
    memberDirFd_ = cur;
    written_ = 0;
    return true;
}

void PackExtractor::DropMember() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (memberDirFd_ >= 0) {
        ::unlinkat(memberDirFd_, temp_.c_str(), 0);
        ::close(memberDirFd_);
    }
    memberDirFd_ = -1;
    ResetIdle();
}

bool PackExtractor::FinishFile() {
    BASE_LOG(2, "fd(%d)\n", fd_);
    int ret1 = ::fsync(fd_);
    int ret2 = ::fdatasync(fd_);
    BASE_LOG(2, "sync ret1(%d) ret2(%d)!\n", ret1, ret2);
    int closed = ::close(fd_);
    fd_ = -1;
    if (ret1 != 0 || ret2 != 0 || closed != 0) {
        BASE_LOG(8, "sync file failed!\n");
        DropMember();
        return false;
    }
    if (::renameat(memberDirFd_, temp_.c_str(), memberDirFd_, leaf_.c_str()) != 0) {
        BASE_LOG(8, "rename file failed! %s/%s\n", dir_.c_str(), name_.c_str());
        DropMember();
        return false;
    }
    written_names_.push_back(name_);
    // The rename itself survives a power cut (a folder that cannot be
    // synced says EINVAL).
    const bool synced = ::fsync(memberDirFd_) == 0 || errno == EINVAL;
    ::close(memberDirFd_);
    memberDirFd_ = -1;
    ResetIdle();
    if (!synced) BASE_LOG(8, "sync folder failed! %s\n", dir_.c_str());
    return synced;
}

bool PackExtractor::Extract(PackExtractor* extractor, const void* data, int length) {
    if (!extractor || !data || length < 1) return false;
    PackExtractor& x = *extractor;
    if (x.failed_ || x.dirFd_ < 0) return false;
    const char* p = static_cast<const char*>(data);
    size_t n = static_cast<size_t>(length);
    while (n > 0) {
        if (x.linesToGo_ > 0) {
            while (n > 0 && x.linesToGo_ > 0) {
                const char* nl = static_cast<const char*>(std::memchr(p, '\n', n));
                size_t chunk = nl ? static_cast<size_t>(nl - p) + 1 : n;
                if (x.header_.size() + chunk > kMaxHeader) {
                    BASE_LOG(8, "header longer than %d bytes\n", static_cast<int>(kMaxHeader));
                    BASE_LOG(8, "parse header failed!\n");
                    x.failed_ = true;
                    return false;
                }
                x.header_.append(p, chunk);
                p += chunk;
                n -= chunk;
                if (nl) --x.linesToGo_;
            }
            if (x.linesToGo_ > 0) return true;
            // The file exists as soon as its header is complete, so an
            // empty last entry still gives its (empty) file.
            if (!x.ParseHeader() || !x.OpenFile()) {
                x.failed_ = true;
                return false;
            }
            if (x.size_ == 0 && !x.FinishFile()) {
                x.failed_ = true;
                return false;
            }
            continue;
        }
        size_t left = static_cast<size_t>(x.size_ - x.written_);
        size_t chunk = n < left ? n : left;
        if (!Board::WriteAll(x.fd_, p, chunk)) {
            BASE_LOG(8, "write failed!\n");
            x.DropMember();
            x.failed_ = true;
            return false;
        }
        x.written_ += static_cast<int64_t>(chunk);
        p += chunk;
        n -= chunk;
        if (x.written_ == x.size_ && !x.FinishFile()) {
            x.failed_ = true;
            return false;
        }
    }
    return true;
}

bool PackExtractor::Close(PackExtractor* extractor) {
    if (!extractor) return false;
    PackExtractor& x = *extractor;
    BASE_LOG(2, "tracepoint\n");
    bool ok = !x.failed_;
    if (x.fd_ >= 0) {
        // A file still open has not had all its bytes: it never takes the
        // member's name.
        BASE_LOG(8, "package ends inside %s (%lld of %lld bytes)\n", x.name_.c_str(),
                 static_cast<long long>(x.written_), static_cast<long long>(x.size_));
        ok = false;
        x.DropMember();
    } else if (!x.header_.empty()) {
        BASE_LOG(8, "package ends inside a header\n");
        ok = false;
    }
    x.ResetIdle();
    x.failed_ = false;
    return ok;
}

void PackExtractor::Discard(PackExtractor* extractor) {
    if (!extractor) return;
    PackExtractor& x = *extractor;
    Close(extractor);
    if (x.dirFd_ >= 0) {
        for (const std::string& name : x.written_names_) {
            size_t leaf = 0;
            const int parent = x.OpenParent(name, &leaf);
            if (parent < 0) continue;
            if (::unlinkat(parent, name.c_str() + leaf, 0) == 0) {
                BASE_LOG(3, "removed %s/%s\n", x.dir_.c_str(), name.c_str());
            }
            ::close(parent);
        }
        ::close(x.dirFd_);
        x.dirFd_ = -1;
    }
    x.written_names_.clear();
}

void PackExtractor::Destroy(PackExtractor* extractor) {
    if (!extractor) return;
    Close(extractor);
    delete extractor;
}

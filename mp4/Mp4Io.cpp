#include "mp4/Mp4Io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "src/base/src/TestSeam.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/file_write.h"

namespace Mp4 {

namespace {
std::atomic<uint64_t> g_mp4IoAllocations{0};
std::atomic<uint64_t> g_mp4IoReallocations{0};
std::atomic<uint64_t> g_mp4IoBytes{0};

// No descriptor of a process reaches it (RLIMIT_NOFILE is far lower).
constexpr int kMp4IoMemoryDescriptor = INT_MAX;
thread_local CMemoryFile* t_mp4IoMemory = nullptr;
}  // namespace

struct CMemoryFileAccess {
    static CMemoryFile* Of(int fd) { return fd == kMp4IoMemoryDescriptor ? t_mp4IoMemory : nullptr; }
    static int Write(CMemoryFile& m, const void* data, size_t n) {
        if (m.m_position < m.m_base) return -1;
        const size_t at = static_cast<size_t>(m.m_position - m.m_base);
        if (m.m_bytes.size() < at + n) m.m_bytes.resize(at + n);
        if (n) std::memcpy(m.m_bytes.data() + at, data, n);
        m.m_position += static_cast<int64_t>(n);
        return 0;
    }
    static int64_t Read(CMemoryFile& m, void* data, size_t n) {
        const int64_t end = m.m_base + static_cast<int64_t>(m.m_bytes.size());
        if (m.m_position < m.m_base || m.m_position >= end) return 0;
        const size_t got = std::min<size_t>(n, static_cast<size_t>(end - m.m_position));
        std::memcpy(data, m.m_bytes.data() + (m.m_position - m.m_base), got);
        m.m_position += static_cast<int64_t>(got);
        return static_cast<int64_t>(got);
    }
    static void Seek(CMemoryFile& m, int whence, int64_t offset) {
        const int64_t from = whence == SEEK_SET ? 0
                             : whence == SEEK_END ? m.m_base + static_cast<int64_t>(m.m_bytes.size())
                                                  : m.m_position;
        m.m_position = from + offset;
    }
    static int64_t Tell(const CMemoryFile& m) { return m.m_position; }
};

namespace {
int Mp4IoWriteAll(int fd, const uint8_t* p, size_t n) {
    if (CMemoryFile* m = CMemoryFileAccess::Of(fd)) return CMemoryFileAccess::Write(*m, p, n);
    return Board::WriteAll(fd, p, n) ? 0 : -1;
}
}  // namespace

CMemoryFile::CMemoryFile(int64_t base) : m_base(base), m_position(base) {
    if (t_mp4IoMemory) return;
    t_mp4IoMemory = this;
    m_live = true;
}

CMemoryFile::~CMemoryFile() {
    if (m_live) t_mp4IoMemory = nullptr;
}

int CMemoryFile::Descriptor() const { return m_live ? kMp4IoMemoryDescriptor : 0; }

void CMemoryFile::Append(const void* data, size_t n) {
    m_position = m_base + static_cast<int64_t>(m_bytes.size());
    CMemoryFileAccess::Write(*this, data, n);
}

void PutU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
void PutU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
uint32_t GetU32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

int WriteU8(int fd, uint8_t v) { return Mp4IoWriteAll(fd, &v, 1); }
int WriteU16(int fd, uint16_t v) {
    uint8_t b[2];
    PutU16(b, v);
    return Mp4IoWriteAll(fd, b, 2);
}
int WriteU32(int fd, uint32_t v) {
    uint8_t b[4];
    PutU32(b, v);
    return Mp4IoWriteAll(fd, b, 4);
}
int WriteU64(int fd, uint64_t v) {
    uint8_t b[8];
    PutU32(b, static_cast<uint32_t>(v >> 32));
    PutU32(b + 4, static_cast<uint32_t>(v));
    return Mp4IoWriteAll(fd, b, 8);
}

int64_t WriteBytes(int fd, const void* data, size_t n) {
    if (CMemoryFile* m = CMemoryFileAccess::Of(fd))
        return CMemoryFileAccess::Write(*m, data, n) == 0 ? static_cast<int64_t>(n) : -1;
    return Board::WriteAll(fd, data, n) ? static_cast<int64_t>(n) : -1;
}

int64_t WriteGather(int fd, iovec* pieces, int count) {
    size_t total = 0;
    for (int i = 0; i < count; ++i) total += pieces[i].iov_len;
    if (CMemoryFile* m = CMemoryFileAccess::Of(fd)) {
        for (int i = 0; i < count; ++i)
            if (CMemoryFileAccess::Write(*m, pieces[i].iov_base, pieces[i].iov_len) != 0) return -1;
        return static_cast<int64_t>(total);
    }
    int at = 0;
    while (at < count) {
        const ssize_t n = ::writev(fd, pieces + at, std::min(count - at, IOV_MAX));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) {
            errno = EIO;
            return -1;
        }
        // A short write stops anywhere: go on from the first byte not written.
        size_t done = static_cast<size_t>(n);
        while (at < count && done >= pieces[at].iov_len) done -= pieces[at++].iov_len;
        if (done) {
            pieces[at].iov_base = static_cast<uint8_t*>(pieces[at].iov_base) + done;
            pieces[at].iov_len -= done;
        }
    }
    return static_cast<int64_t>(total);
}

int64_t ReadBytes(int fd, void* data, size_t n) {
    if (CMemoryFile* m = CMemoryFileAccess::Of(fd)) return CMemoryFileAccess::Read(*m, data, n);
    ssize_t r = ::read(fd, data, n);
    return r < 0 ? 0 : r;
}

int64_t Tell(int fd) {
    if (CMemoryFile* m = CMemoryFileAccess::Of(fd)) return CMemoryFileAccess::Tell(*m);
    return ::lseek(fd, 0, SEEK_CUR);
}

int Seek(int fd, int code, int64_t offset) {
    int whence = code == 0 ? SEEK_SET : code == 1 ? SEEK_END : SEEK_CUR;
    if (CMemoryFile* m = CMemoryFileAccess::Of(fd)) {
        CMemoryFileAccess::Seek(*m, whence, offset);
        return 0;
    }
    ::lseek(fd, offset, whence);
    return 0;
}

int OpenFile(const std::string& devicePath, int mode) {
    int flags = O_CREAT | O_TRUNC | O_CLOEXEC;
    if (mode == 2) {
        flags |= O_WRONLY;
    } else if (mode == 5) {
        flags |= O_RDWR;
    } else {
        return 0;
    }
    int fd = ::open(Board::Path(devicePath).c_str(), flags, 0666);
    return fd > 0 ? fd : 0;
}

int CloseDescriptor(int fd) {
    if (fd > 0 && !CMemoryFileAccess::Of(fd)) return ::close(fd) == 0 ? 0 : -1;
    return 0;
}

void* Allocate(size_t n) {
    ++g_mp4IoAllocations;
    g_mp4IoBytes += n;
    return std::malloc(n ? n : 1);
}
void* Reallocate(void* p, size_t n) {
    ++g_mp4IoReallocations;
    g_mp4IoBytes += n;
    return std::realloc(p, n ? n : 1);
}
void Release(void* p) { std::free(p); }
HeapCounters Counters() { return {g_mp4IoAllocations, g_mp4IoReallocations, g_mp4IoBytes}; }
void ResetCounters() {
    g_mp4IoReallocations = 0;
    g_mp4IoBytes = 0;
}

uint64_t CLargeFileLimit::Current() {
    if (CLargeFileLimit* seam = Base::TestSeam<CLargeFileLimit>::Current()) return seam->bytes;
    return CLargeFileLimit().bytes;
}

}  // namespace Mp4

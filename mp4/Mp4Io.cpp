#include "mp4/Mp4Io.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include "src/base/src/TestSeam.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/file_write.h"

namespace Mp4 {

namespace {
std::atomic<uint64_t> g_mp4IoAllocations{0};
std::atomic<uint64_t> g_mp4IoReallocations{0};
std::atomic<uint64_t> g_mp4IoBytes{0};

int Mp4IoWriteAll(int fd, const uint8_t* p, size_t n) { return Board::WriteAll(fd, p, n) ? 0 : -1; }
}  // namespace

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
    return Board::WriteAll(fd, data, n) ? static_cast<int64_t>(n) : -1;
}

int64_t ReadBytes(int fd, void* data, size_t n) {
    ssize_t r = ::read(fd, data, n);
    return r < 0 ? 0 : r;
}

int64_t Tell(int fd) { return ::lseek(fd, 0, SEEK_CUR); }

int Seek(int fd, int code, int64_t offset) {
    int whence = code == 0 ? SEEK_SET : code == 1 ? SEEK_END : SEEK_CUR;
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
    if (fd > 0) ::close(fd);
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

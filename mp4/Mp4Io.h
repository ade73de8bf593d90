// The MP4 writer's file and memory primitives: big-endian integer writes on
// a plain descriptor, 64-bit seeks, the one file creation, and the counted
// heap every table of the writer grows in.
// Results: 0 or -1 (short write), as the box writers expect.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Mp4 {

int WriteU8(int fd, uint8_t v);
int WriteU16(int fd, uint16_t v);
int WriteU32(int fd, uint32_t v);
int WriteU64(int fd, uint64_t v);
// n once every byte is written (interrupted and short writes go on), -1
// when a write fails.
int64_t WriteBytes(int fd, const void* data, size_t n);
// The pieces in order as one write (writev); the same results as
// WriteBytes for their total. The pieces are used up: a short write moves
// their starts on.
int64_t WriteGather(int fd, iovec* pieces, int count);
int64_t ReadBytes(int fd, void* data, size_t n);
int64_t Tell(int fd);
// code 0 from the start, 1 from the end, 2 from the current position.
int Seek(int fd, int code, int64_t offset);
// mode 2 write-only, 5 read-write; device path resolved on the board. A
// descriptor of 0 or below, or another mode, gives 0. Files are made 0666
// under the umask: recordings are data, never programs.
int OpenFile(const std::string& devicePath, int mode);
// -1 when close reports a write the card lost.
int CloseDescriptor(int fd);

// A box tree laid out in memory before it goes to the card in one write: while
// a CMemoryFile lives, the functions above given its Descriptor() write,
// seek and read in its buffer, which starts at file offset `base` (the place
// the bytes will have in the file), so offsets remembered while writing stay
// the file's. One at a time per thread; it never touches a descriptor.
class CMemoryFile {
public:
    explicit CMemoryFile(int64_t base);
    ~CMemoryFile();
    CMemoryFile(const CMemoryFile&) = delete;
    CMemoryFile& operator=(const CMemoryFile&) = delete;

    // 0 when another memory file is live on this thread.
    int Descriptor() const;
    int64_t Base() const { return m_base; }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    // Appends after everything written so far.
    void Append(const void* data, size_t n);

private:
    friend struct CMemoryFileAccess;
    int64_t m_base;
    int64_t m_position;
    std::vector<uint8_t> m_bytes;
    bool m_live = false;
};

// Big-endian stores into memory (tables are kept ready to write).
void PutU16(uint8_t* p, uint16_t v);
void PutU32(uint8_t* p, uint32_t v);
uint32_t GetU32(const uint8_t* p);

// The counted heap: every table allocation of the writer goes through it.
void* Allocate(size_t n);
void* Reallocate(void* p, size_t n);
void Release(void* p);
struct HeapCounters {
    uint64_t allocations;
    uint64_t reallocations;
    uint64_t bytes;
};
HeapCounters Counters();
void ResetCounters();

// Where 32-bit sizes and offsets end: media data reaching it get a 64-bit
// size, chunk offsets reaching it "co64". Tests lower it through
// Base::TestSeam<Mp4::CLargeFileLimit> instead of writing 4 GiB.
struct CLargeFileLimit {
    uint64_t bytes = 1ull << 32;
    static uint64_t Current();
};

}  // namespace Mp4

#include "bases/common/sdk_util.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

#include "bases/common/sdk_log.h"
#include "src/cg/unix/cg_file.h"
#include "src/common/src/riff_chunks.h"

namespace {

// The process-wide generator, seeded once from the system.
std::mutex g_utilRandomLock;
std::mt19937_64* g_utilRandom = nullptr;

uint64_t UtilRandomNext() {
    std::lock_guard<std::mutex> lock(g_utilRandomLock);
    if (!g_utilRandom) {
        uint64_t seed[4] = {0, 0, 0, 0};
        if (::getrandom(seed, sizeof(seed), 0) != static_cast<ssize_t>(sizeof(seed))) {
            std::random_device device;
            for (auto& s : seed) s = (static_cast<uint64_t>(device()) << 32) ^ device();
        }
        std::seed_seq seq{seed[0], seed[1], seed[2], seed[3]};
        static std::mt19937_64 generator(seq);  // lives for the process
        g_utilRandom = &generator;
    }
    return (*g_utilRandom)();
}

// Fills the buffer with bytes of the system's random source.
void UtilRandomBytes(uint8_t* out, size_t length) {
    size_t got = 0;
    while (got < length) {
        ssize_t n = ::getrandom(out + got, length - got, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            break;
        }
    }
    while (got < length) {  // no system source: the seeded generator
        uint64_t v = UtilRandomNext();
        for (int i = 0; i < 8 && got < length; ++i, v >>= 8) out[got++] = static_cast<uint8_t>(v);
    }
}

void UtilClear(char* out, size_t size) {
    if (out && size > 0) out[0] = '\0';
}

}  // namespace

char* GenerateUuid(char* out) {
    if (!out) return nullptr;
    uint8_t b[16];
    UtilRandomBytes(b, sizeof(b));
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);  // variant 10
    static const char kHex[] = "0123456789abcdef";
    char* p = out;
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
        *p++ = kHex[b[i] >> 4];
        *p++ = kHex[b[i] & 0x0F];
    }
    *p = '\0';
    return out;
}

int64_t GetLocalFileSize(const char* path) {
    if (!path || !*path) return 0;
    cg_file* file = nullptr;
    if (cg_file_open(&file, path, CG_FILE_MODE_READ) != CG_OK || !file) return 0;
    // A directory opens for reading too, but has no size of its own here.
    struct stat st;
    int64_t size = ::fstat(cg_file_fd(file), &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : 0;
    cg_file_close(file);
    return size > 0 ? size : 0;
}

int GetWaveHeaderOffset(const void* data, int length) {
    if (!data || length <= 0) {
        SDK_LOG(8, "error audio buf:0x%x, audio len:%d\n",
                static_cast<unsigned>(reinterpret_cast<uintptr_t>(data)), length);
        return -1;
    }
    Riff::BufferSource source(data, static_cast<size_t>(length));
    Riff::Header header;
    if (Riff::ReadHeader(source, &header) != Riff::HeaderResult::Ok) {
        SDK_LOG(8, "error wav file\n");
        return -1;
    }
    Riff::Walker walker(source);
    Riff::Chunk chunk;
    while (walker.Next(&chunk)) {
        if (Riff::IdIs(chunk.id, "DATA")) {
            int offset = static_cast<int>(chunk.BodyOffset());
            SDK_LOG(2, "offset:%d\n", offset);
            return offset;
        }
        if (!walker.SkipBody(chunk)) break;
    }
    return -1;
}

int GetExePath(char* directory, size_t directorySize, char* name, size_t nameSize) {
    UtilClear(directory, directorySize);
    UtilClear(name, nameSize);
    // The running program itself, not a file of the board.
    char link[PATH_MAX + 1];
    ssize_t n = ::readlink("/proc/self/exe", link, PATH_MAX);
    if (n <= 0 || n >= PATH_MAX) return -1;
    link[n] = '\0';
    char* slash = std::strrchr(link, '/');
    if (!slash) return -1;
    size_t dirLen = static_cast<size_t>(slash - link);
    size_t nameLen = static_cast<size_t>(n) - dirLen - 1;
    if ((directory && dirLen >= directorySize) || (name && nameLen >= nameSize)) return -1;
    if (directory) {
        std::memcpy(directory, link, dirLen);
        directory[dirLen] = '\0';
    }
    if (name) {
        std::memcpy(name, slash + 1, nameLen);
        name[nameLen] = '\0';
    }
    return 0;
}

int GetOffsetValue(const char* text) {
    if (!text) return 0;
    const char* at = std::strstr(text, "offset");
    if (!at) return 0;
    long long v = std::strtoll(at + 6, nullptr, 10);
    return static_cast<int>(v < INT_MIN ? INT_MIN : (v > INT_MAX ? INT_MAX : v));
}

namespace Utils {

int getrandom(int a, int b) {
    // 53 random bits give u in [0, 1) exactly.
    double u = static_cast<double>(UtilRandomNext() >> 11) * (1.0 / 9007199254740992.0);
    int64_t r = static_cast<int64_t>(a) + static_cast<int64_t>(static_cast<double>(b) * u);
    return r < a || r > b ? a : static_cast<int>(r);
}

}  // namespace Utils

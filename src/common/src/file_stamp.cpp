#include "src/common/src/file_stamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "src/cg/board/board_root.h"
#include "src/common/src/stamp_crc.h"

namespace {

constexpr size_t kStampChars = 16;
constexpr long kStampMaxLength = 99999999;   // the 8 length digits

constexpr Stamp::Crc16Table kStampTableA = Stamp::MakeReflectedTable(Stamp::kConfigCrcAPoly);
constexpr Stamp::Crc16Table kStampTableB = Stamp::MakeReflectedTable(Stamp::kConfigCrcBPoly);

// Reads the whole file behind fd (its size from fstat).
bool StampReadAll(int fd, std::vector<uint8_t>* data) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        std::printf("Can not open file.\n");
        return false;
    }
    try {
        data->assign(static_cast<size_t>(st.st_size), 0);
    } catch (const std::exception&) {
        std::printf("can not new memery.\n");
        return false;
    }
    size_t got = 0;
    while (got < data->size()) {
        ssize_t n = ::pread(fd, data->data() + got, data->size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    if (got != data->size()) {
        std::printf("read size(%d) is not equal to fileSize(%d).\n", static_cast<int>(got),
                    static_cast<int>(data->size()));
        return false;
    }
    return true;
}

bool StampLoad(const char* path, int flags, int* fdOut, std::vector<uint8_t>* data) {
    if (!path) return false;
    int fd = ::open(Board::Path(path).c_str(), flags | O_CLOEXEC);
    if (fd < 0) {
        std::printf("Can not open file %s.\n", path);
        return false;
    }
    if (!StampReadAll(fd, data)) {
        ::close(fd);
        return false;
    }
    if (fdOut) {
        *fdOut = fd;
    } else {
        ::close(fd);
    }
    return true;
}

// Offset of the 16 stamp characters, or -1: after the first "key", the
// first "=" after it, and at least one byte must follow the stamp.
long StampLocate(const std::vector<uint8_t>& data) {
    const uint8_t* begin = data.data();
    const uint8_t* end = begin + data.size();
    const void* key = data.size() >= 3 ? ::memmem(begin, data.size(), "key", 3) : nullptr;
    if (key) {
        const uint8_t* from = static_cast<const uint8_t*>(key) + 3;
        const void* eq = std::memchr(from, '=', static_cast<size_t>(end - from));
        if (eq) {
            const uint8_t* stamp = static_cast<const uint8_t*>(eq) + 1;
            if (static_cast<size_t>(end - stamp) > kStampChars) return stamp - begin;
        }
    }
    std::printf("getKeyPos failed.\n");
    return -1;
}

// The check value with the stamp's own characters counted as zero bytes.
uint32_t StampValueOf(std::vector<uint8_t> data, long pos) {
    std::memset(data.data() + pos, 0, kStampChars);
    return buffer_stamp_value(static_cast<long>(data.size()), data.data());
}

}  // namespace

uint32_t buffer_stamp_value(long length, const uint8_t* data) {
    if (!data || length < 0) length = 0;
    size_t n = static_cast<size_t>(length);
    size_t half = n / 2;
    uint16_t a = Stamp::Crc16Reflected(kStampTableA, Stamp::kConfigCrcInit, data, half);
    uint16_t b = Stamp::Crc16Reflected(kStampTableB, Stamp::kConfigCrcInit, data + half, n - half);
    std::printf("%ld------%ld\n", static_cast<long>(a), static_cast<long>(b));
    return static_cast<uint32_t>(a) << 16 | b;
}

int file_stamp_compute(const char* path, uint32_t* value, long* length) {
    std::vector<uint8_t> data;
    if (!StampLoad(path, O_RDONLY, nullptr, &data)) return 0;
    long pos = StampLocate(data);
    if (pos < 0) return 0;
    long size = static_cast<long>(data.size());
    uint32_t v = StampValueOf(std::move(data), pos);
    if (value) *value = v;
    if (length) *length = size;
    return 1;
}

int file_stamp_read(const char* path, char digits[9]) {
    std::vector<uint8_t> data;
    if (!digits || !StampLoad(path, O_RDONLY, nullptr, &data)) return 0;
    long pos = StampLocate(data);
    if (pos < 0) return 0;
    std::memcpy(digits, data.data() + pos, 8);
    digits[8] = '\0';
    return 1;
}

int file_stamp_check(const char* path) {
    std::vector<uint8_t> data;
    long pos = -1;
    if (StampLoad(path, O_RDONLY, nullptr, &data)) pos = StampLocate(data);
    bool same = false;
    if (pos >= 0) {
        char stored[9];
        std::memcpy(stored, data.data() + pos, 8);
        stored[8] = '\0';
        char computed[9];
        std::snprintf(computed, sizeof(computed), "%08x", StampValueOf(data, pos));
        same = std::memcmp(stored, computed, 8) == 0;
    }
    std::printf(same ? "file not changed.\n" : "file changed.\n");
    return same ? 1 : 0;
}

int file_stamp_write(const char* path) {
    int fd = -1;
    std::vector<uint8_t> data;
    if (!StampLoad(path, O_RDWR, &fd, &data)) {
        std::printf("getKey error.\n");
        return 0;
    }
    long pos = StampLocate(data);
    long length = static_cast<long>(data.size());
    int result = 0;
    if (pos < 0) {
        std::printf("getKey error.\n");
    } else if (length > kStampMaxLength) {
        // Nine length digits would overwrite the byte after the stamp.
        std::printf("file too long for a stamp: %ld bytes\n", length);
    } else {
        uint32_t value = StampValueOf(data, pos);
        std::printf("key:%d\n", static_cast<int>(value));
        char text[kStampChars + 1];
        std::snprintf(text, sizeof(text), "%08x%08d", value, static_cast<int>(length));
        std::printf("kkkkk:%s\n", text);
        ssize_t n;
        do {
            n = ::pwrite(fd, text, kStampChars, static_cast<off_t>(pos));
        } while (n < 0 && errno == EINTR);
        result = n == static_cast<ssize_t>(kStampChars) && ::fsync(fd) == 0 ? 1 : 0;
    }
    if (::close(fd) != 0) result = 0;
    return result;
}

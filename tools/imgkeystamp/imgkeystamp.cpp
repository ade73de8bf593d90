// imgkeystamp: writes, prints and verifies the "KEY=" integrity stamp of
// update images and prepares their headers. Options run in the order
// given, each on the file it names:
//
//   -r FILE  print the stamp FILE should carry
//   -w FILE  write the stamp into FILE
//   -t FILE  verify it ("file changed." ends the run with status 1)
//   -u FILE  prepend the masked 24-byte "KEY=" header
//   -a FILE  mask the first 256 bytes, prepend the package header, add "\n"
//   -n FILE  prepend the board name line taken from ./sd_updata_tmp.txt
//   -e FILE  mask the first and the middle 100-byte blocks; -d undoes it
//
// Exit status 0, 1 after "file changed.", 2 when any operation failed.
// The file format is described in docs/update-image-stamp.md.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "src/common/stamp_crc.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr Stamp::Crc16Table kCrcA = Stamp::MakeReflectedTable(Stamp::kImageCrcAPoly);
constexpr Stamp::Crc16Table kCrcB = Stamp::MakeReflectedTable(Stamp::kImageCrcBPoly);

constexpr size_t kStampChars = 16;
constexpr size_t kKeyHeaderSize = 24;
constexpr size_t kPackHeaderSize = 15;
constexpr size_t kMaxKeyHeaderLength = 99999999;  // 8 digits in the -u header
constexpr size_t kMaxPackHeaderLength = 9999999;  // 7 digits in the -a header
constexpr size_t kBlockSize = 100;
constexpr size_t kBoardNameMax = 50;
constexpr const char* kBoardNameFile = "sd_updata_tmp.txt";

bool ReadWholeFile(const char* path, Bytes* out) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        std::printf("Can not open file %s.\n", path);
        return false;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    out->assign(size, 0);
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, out->data() + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    if (done != size) {
        std::printf("read size(%d) is not equal to fileSize(%d).\n", static_cast<int>(done),
                    static_cast<int>(size));
        return false;
    }
    return true;
}

// Rewrites the file in place with the given parts, one after the other.
bool RewriteFile(const char* path, std::initializer_list<std::pair<const void*, size_t>> parts) {
    int fd = ::open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = true;
    for (const auto& part : parts) {
        const char* p = static_cast<const char*>(part.first);
        size_t done = 0;
        while (ok && done < part.second) {
            ssize_t n = ::write(fd, p + done, part.second - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ok = false;
            else done += static_cast<size_t>(n);
        }
    }
    if (::close(fd) != 0) ok = false;
    return ok;
}

bool RewriteFile(const char* path, const Bytes& data) {
    return RewriteFile(path, {{data.data(), data.size()}});
}

// Offset of the 16 stamp characters: after the first "=" that follows the
// first "KEY", both before the first zero byte, with more than 16 bytes
// after the "=". -1 when there is no such stamp.
long FindStamp(const Bytes& data) {
    const uint8_t* begin = data.data();
    const uint8_t* zero = static_cast<const uint8_t*>(std::memchr(begin, 0, data.size()));
    const size_t textEnd = zero ? static_cast<size_t>(zero - begin) : data.size();
    static const char kMarker[] = "KEY";
    for (size_t i = 0; i + 3 <= textEnd; ++i) {
        if (std::memcmp(begin + i, kMarker, 3) != 0) continue;
        for (size_t j = i + 3; j < textEnd; ++j) {
            if (begin[j] != '=') continue;
            const size_t start = j + 1;
            if (data.size() - start <= kStampChars) return -1;
            return static_cast<long>(start);
        }
        return -1;
    }
    return -1;
}

uint32_t StampValue(const uint8_t* data, size_t length) {
    const size_t half = length / 2;
    const uint16_t a = Stamp::Crc16Reflected(kCrcA, Stamp::kImageCrcInit, data, half);
    const uint16_t b = Stamp::Crc16Reflected(kCrcB, Stamp::kImageCrcInit, data + half, length - half);
    return (static_cast<uint32_t>(a) << 16) | b;
}

// The value with the stamp's own characters counted as zero bytes, and the
// stamp's offset. The data is as it was on return: the stamp characters
// are set aside instead of copying a whole image.
bool ComputeStamped(Bytes& data, uint32_t* value, size_t* stampPos) {
    long pos = FindStamp(data);
    if (pos < 0) {
        std::puts("getKeyPos failed...");
        return false;
    }
    uint8_t* stamp = data.data() + pos;
    uint8_t saved[kStampChars];
    std::memcpy(saved, stamp, kStampChars);
    std::memset(stamp, 0, kStampChars);
    *value = StampValue(data.data(), data.size());
    std::memcpy(stamp, saved, kStampChars);
    *stampPos = static_cast<size_t>(pos);
    return true;
}

bool OpRead(const char* path) {
    std::printf("getKey %s\n", path);
    Bytes data;
    uint32_t value = 0;
    size_t pos = 0;
    if (!ReadWholeFile(path, &data) || !ComputeStamped(data, &value, &pos)) {
        std::puts("getKeyByData error.");
        return false;
    }
    std::printf("KEY=%08x%08d\n", value, static_cast<int>(data.size()));
    return true;
}

bool OpWrite(const char* path) {
    Bytes data;
    uint32_t value = 0;
    size_t pos = 0;
    if (!ReadWholeFile(path, &data) || !ComputeStamped(data, &value, &pos)) {
        std::puts("getKey error.");
        std::puts("write key error.");
        return false;
    }
    char text[32];
    std::snprintf(text, sizeof(text), "%08x%08d", value, static_cast<int>(data.size()));
    // Never more than the stamp's 16 characters, whatever the length's digits.
    std::memcpy(data.data() + pos, text, kStampChars);
    if (!RewriteFile(path, data)) {
        std::puts("write key error.");
        return false;
    }
    std::printf("write key into %s succeed.\n", path);
    return true;
}

// Returns false for a changed file (or one that cannot be checked).
bool OpTest(const char* path) {
    Bytes data;
    uint32_t value = 0;
    size_t pos = 0;
    bool same = false;
    if (ReadWholeFile(path, &data) && ComputeStamped(data, &value, &pos)) {
        char text[16];
        std::snprintf(text, sizeof(text), "%08x", value);
        same = std::memcmp(data.data() + pos, text, 8) == 0;
    }
    std::puts(same ? "file not changed." : "file changed.");
    return same;
}

bool OpKeyHeader(const char* path) {
    Bytes data;
    if (!ReadWholeFile(path, &data)) {
        std::puts("getKey error.");
        std::puts("write key error.");
        return false;
    }
    // The header covers exactly the bytes that follow it, as they are.
    const uint32_t value = StampValue(data.data(), data.size());
    std::printf("key:%d filenum:%d\n", static_cast<int32_t>(value), static_cast<int>(data.size()));
    if (data.size() > kMaxKeyHeaderLength) {
        std::printf("file %s is too long for the key header (%zu bytes, at most %zu).\n", path,
                    data.size(), kMaxKeyHeaderLength);
        std::puts("write key error.");
        return false;
    }
    char header[kKeyHeaderSize + 1];
    std::snprintf(header, sizeof(header), "KEY=%12d%08d", static_cast<int32_t>(value),
                  static_cast<int>(data.size()));
    for (size_t i = 0; i < kKeyHeaderSize; ++i) header[i] ^= Stamp::kImageKeyHeaderMask;
    if (!RewriteFile(path, {{header, kKeyHeaderSize}, {data.data(), data.size()}})) {
        std::puts("write key error.");
        return false;
    }
    std::printf("write key into %s succeed.\n", path);
    return true;
}

const char* KindTag(const char* path) {
    const char* slash = std::strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    static const struct {
        const char* name;
        const char* tag;
    } kKinds[] = {
        {"u-boot.bin", "c1"},
        {"uImage", "c2"},
        {"rootfs.squashfs.img", "c3"},
        {"user.squashfs.img", "c4"},
    };
    for (const auto& k : kKinds) {
        if (std::strcmp(name, k.name) == 0) return k.tag;
    }
    return nullptr;
}

bool OpPackHeader(const char* path) {
    Bytes data;
    if (!ReadWholeFile(path, &data)) return false;
    // The whole masked lead block must exist, and the length must fit the
    // header's seven digits; either way the file stays as it is.
    if (data.size() < Stamp::kImageLeadMaskedBytes) {
        std::printf("file %s is too short for a package header (%zu bytes, at least %zu).\n",
                    path, data.size(), Stamp::kImageLeadMaskedBytes);
        return false;
    }
    if (data.size() > kMaxPackHeaderLength) {
        std::printf("file %s is too long for a package header (%zu bytes, at most %zu).\n", path,
                    data.size(), kMaxPackHeaderLength);
        return false;
    }
    for (size_t i = 0; i < Stamp::kImageLeadMaskedBytes; ++i) data[i] ^= Stamp::kImageLeadMask;
    uint8_t header[kPackHeaderSize] = {};
    std::memcpy(header, "PAK\n", 4);
    if (const char* tag = KindTag(path)) {
        header[4] = static_cast<uint8_t>(tag[0]);
        header[5] = static_cast<uint8_t>(tag[1]);
        header[6] = '\n';
    }
    char digits[16];
    const int n = std::snprintf(digits, sizeof(digits), "%zu", data.size());
    std::memcpy(header + 7, digits, static_cast<size_t>(n));
    header[14] = '\n';
    for (size_t i = 4; i < kPackHeaderSize; ++i) header[i] ^= Stamp::kImagePackHeaderMask;
    static const char kTail = '\n';
    if (!RewriteFile(path, {{header, sizeof(header)}, {data.data(), data.size()}, {&kTail, 1}})) {
        std::printf("write %s failed.\n", path);
        return false;
    }
    return true;
}

// The board name: the start of ./sd_updata_tmp.txt up to its first "_"
// (or line end). The file is rewritten as that name and "\n".
bool BoardNameLine(std::string* line) {
    int fd = ::open(kBoardNameFile, O_RDONLY | O_CLOEXEC);
    char buf[kBoardNameMax + 1];
    ssize_t n = -1;
    if (fd >= 0) {
        do {
            n = ::read(fd, buf, sizeof(buf));
        } while (n < 0 && errno == EINTR);
        ::close(fd);
    }
    if (n < 0) {
        std::puts("getBoardName1");
        return false;
    }
    size_t cut = 0;
    const size_t limit = static_cast<size_t>(n) < kBoardNameMax ? static_cast<size_t>(n) : kBoardNameMax;
    while (cut < limit && buf[cut] != '_' && buf[cut] != '\n' && buf[cut] != '\r' &&
           buf[cut] != '\0') {
        ++cut;
    }
    // An empty name, or one longer than the read buffer, is no board name.
    if (cut == 0 || (cut == kBoardNameMax && static_cast<size_t>(n) > kBoardNameMax)) {
        std::puts("getBoardName1");
        return false;
    }
    line->assign(buf, cut);
    line->push_back('\n');
    if (!RewriteFile(kBoardNameFile, {{line->data(), line->size()}})) {
        std::puts("getBoardName2");
        return false;
    }
    return true;
}

bool OpBoardName(const char* path) {
    std::printf("filename is %s\n", path);
    std::string line;
    if (!BoardNameLine(&line)) return false;
    std::printf("length1:%d\n", static_cast<int>(line.size()));
    Bytes data;
    if (!ReadWholeFile(path, &data)) return false;
    std::printf("length:%d\n", static_cast<int>(line.size() + data.size()));
    if (!RewriteFile(path, {{line.data(), line.size()}, {data.data(), data.size()}})) {
        std::printf("write %s failed.\n", path);
        return false;
    }
    return true;
}

// -e: M = middle block, H = head block; head := M, middle := M ^ H.
// -d: A = head, B = middle; head := A ^ B, middle := A.
bool OpBlocks(const char* path, bool encode) {
    Bytes data;
    if (!ReadWholeFile(path, &data)) return false;
    const size_t length = data.size();
    std::printf("file_len %d\n", static_cast<int>(length));
    if (length <= 2 * kBlockSize) return true;  // too small: left as it is
    uint8_t* head = data.data();
    uint8_t* middle = data.data() + length / 2;
    for (size_t i = 0; i < kBlockSize; ++i) {
        const uint8_t a = head[i];
        const uint8_t b = middle[i];
        if (encode) {
            head[i] = b;
            middle[i] = static_cast<uint8_t>(a ^ b);
        } else {
            head[i] = static_cast<uint8_t>(a ^ b);
            middle[i] = a;
        }
    }
    const bool ok = RewriteFile(path, data);
    std::printf("wlen %d \n", ok ? static_cast<int>(length) : -1);
    return ok;
}

void PrintUsage() {
    std::puts("use:\n  -w filename\n  -t filename\n  -u filename\n  -a filename\n  -n filename\n"
              "  -r filename");
}

bool RunOne(int opt, const char* file, bool* changed) {
    switch (opt) {
    case 'r':
        return OpRead(file);
    case 'w':
        return OpWrite(file);
    case 't':
        if (OpTest(file)) return true;
        *changed = true;
        return false;
    case 'u':
        return OpKeyHeader(file);
    case 'a':
        return OpPackHeader(file);
    case 'n':
        return OpBoardName(file);
    case 'e':
        return OpBlocks(file, true);
    case 'd':
        return OpBlocks(file, false);
    default:
        return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool failed = false;
    bool usage = argc < 2;
    int opt;
    while ((opt = ::getopt(argc, argv, "r:w:t:e:d:u:a:n:")) != -1) {
        if (opt == '?') {
            usage = true;
            continue;
        }
        bool changed = false;
        bool ok = false;
        try {
            ok = RunOne(opt, optarg, &changed);
        } catch (const std::exception& e) {
            // A file too large for memory, or the like: this operation fails.
            std::printf("%s: %s\n", optarg ? optarg : "", e.what());
        }
        std::fflush(stdout);
        if (changed) return 1;
        if (!ok) failed = true;
    }
    if (usage || optind < argc) {
        PrintUsage();
        failed = true;
    }
    return failed ? 2 : 0;
}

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
// Files are read in blocks, never whole, and replaced, never rewritten in
// place: a failed write leaves the file as it was. The file format is
// described in docs/update-image-stamp.md.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <string>
#include <vector>

#include "src/common/src/stamp_crc.h"
#include "tools/imgkeystamp/imgkeystamp.h"

namespace {

constexpr Stamp::Crc16Table kCrcA = Stamp::MakeReflectedTable(Stamp::kImageCrcAPoly);
constexpr Stamp::Crc16Table kCrcB = Stamp::MakeReflectedTable(Stamp::kImageCrcBPoly);

constexpr size_t kStampChars = 16;
constexpr size_t kKeyHeaderSize = 24;
constexpr size_t kPackHeaderSize = 15;
constexpr uint64_t kMaxKeyHeaderLength = 99999999;  // 8 digits in the -u header
constexpr uint64_t kMaxPackHeaderLength = 9999999;  // 7 digits in the -a header
constexpr size_t kBlockSize = 100;
constexpr size_t kBoardNameMax = 50;
constexpr const char* kBoardNameFile = "sd_updata_tmp.txt";
// Images are read in blocks of this size, never whole.
constexpr size_t kStreamBlock = 64 * 1024;

// An image opened for reading, with the length it had when opened.
class Image {
public:
    ~Image() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool Open(const char* path) {
        fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
        struct stat st;
        if (fd_ < 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
            std::printf("Can not open file %s.\n", path);
            return false;
        }
        size_ = static_cast<uint64_t>(st.st_size);
        mode_ = st.st_mode & 07777;
        return true;
    }
    int fd() const { return fd_; }
    uint64_t size() const { return size_; }
    mode_t mode() const { return mode_; }

    // Exactly n bytes at offset; false when the file ended early.
    bool ReadAt(uint64_t offset, uint8_t* out, size_t n) const {
        size_t done = 0;
        while (done < n) {
            ssize_t r = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            done += static_cast<size_t>(r);
        }
        return true;
    }

    // Calls fn(block, length, offset) over the whole file, block by block,
    // until fn returns false. A file that ends before its length prints
    // the short-read line. fn may change the block's bytes.
    template <class Fn>
    bool ForEachBlock(Fn fn) const {
        std::vector<uint8_t> block(kStreamBlock);
        uint64_t offset = 0;
        while (offset < size_) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(kStreamBlock, size_ - offset));
            ssize_t r = ::pread(fd_, block.data(), n, static_cast<off_t>(offset));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) {
                std::printf("read size(%d) is not equal to fileSize(%d).\n",
                            static_cast<int>(offset), static_cast<int>(size_));
                return false;
            }
            if (!fn(block.data(), static_cast<size_t>(r), offset)) return false;
            offset += static_cast<uint64_t>(r);
        }
        return true;
    }

private:
    int fd_ = -1;
    uint64_t size_ = 0;
    mode_t mode_ = 0644;
};

// One piece of a rewritten file: bytes from memory, or (data null) a range
// of the image being replaced.
struct Piece {
    const void* data;
    uint64_t offset;
    uint64_t length;
};

Piece Bytes(const void* data, size_t length) { return Piece{data, 0, length}; }
Piece Range(uint64_t offset, uint64_t length) { return Piece{nullptr, offset, length}; }

bool WriteAll(int fd, const void* data, size_t length) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t n = ::write(fd, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Replaces the file at path by the pieces. They are written to a new file
// in the same folder, which then takes the original's name and mode: a
// failed write (full storage, a file-size limit) leaves the original as it
// was. source may be null when no piece is a range.
bool ReplaceWith(const char* path, const Image* source, mode_t mode,
                 std::initializer_list<Piece> pieces) {
    std::string temp = std::string(path) + ".XXXXXX";
    int fd = ::mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, mode) == 0;
    std::vector<uint8_t> block;
    for (const Piece& piece : pieces) {
        if (!ok) break;
        if (piece.data) {
            ok = WriteAll(fd, piece.data, static_cast<size_t>(piece.length));
            continue;
        }
        if (!source) {
            ok = false;
            break;
        }
        block.resize(kStreamBlock);
        for (uint64_t done = 0; ok && done < piece.length;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(kStreamBlock, piece.length - done));
            ok = source->ReadAt(piece.offset + done, block.data(), n) && WriteAll(fd, block.data(), n);
            done += n;
        }
    }
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok && ::rename(temp.c_str(), path) != 0) ok = false;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

// Offset of the 16 stamp characters: after the first "=" that follows the
// first "KEY", both before the first zero byte, with more than 16 bytes
// after the "=". -1 when there is no such stamp (an empty file has none).
int64_t FindStamp(const Image& image) {
    enum { kSeekKey, kSeekEquals } state = kSeekKey;
    uint8_t last[2] = {0, 0};
    int64_t found = -1;
    bool stop = false;
    const bool read = image.ForEachBlock([&](uint8_t* block, size_t n, uint64_t offset) {
        for (size_t i = 0; i < n && !stop; ++i) {
            const uint8_t c = block[i];
            if (c == 0) {
                stop = true;  // the stamp's text ends at the first zero byte
            } else if (state == kSeekKey) {
                if (last[0] == 'K' && last[1] == 'E' && c == 'Y') state = kSeekEquals;
                last[0] = last[1];
                last[1] = c;
            } else if (c == '=') {
                found = static_cast<int64_t>(offset + i + 1);
                stop = true;
            }
        }
        return !stop;
    });
    if (!read && !stop) return -1;
    if (found < 0 || image.size() - static_cast<uint64_t>(found) <= kStampChars) return -1;
    return found;
}

// The stamp value over the file, with the bytes in [zeroFrom, zeroFrom +
// zeroLength) counted as zero.
bool StampValue(const Image& image, uint64_t zeroFrom, uint64_t zeroLength, uint32_t* value) {
    const uint64_t half = image.size() / 2;
    uint16_t a = Stamp::kImageCrcInit;
    uint16_t b = Stamp::kImageCrcInit;
    const bool ok = image.ForEachBlock([&](uint8_t* block, size_t n, uint64_t offset) {
        uint8_t* bytes = block;
        const uint64_t end = offset + n;
        const uint64_t z0 = std::max(offset, zeroFrom);
        const uint64_t z1 = std::min(end, zeroFrom + zeroLength);
        if (z0 < z1) std::memset(bytes + (z0 - offset), 0, static_cast<size_t>(z1 - z0));
        const size_t inA = offset < half ? static_cast<size_t>(std::min<uint64_t>(n, half - offset)) : 0;
        a = Stamp::Crc16Reflected(kCrcA, a, bytes, inA);
        b = Stamp::Crc16Reflected(kCrcB, b, bytes + inA, n - inA);
        return true;
    });
    *value = (static_cast<uint32_t>(a) << 16) | b;
    return ok;
}

// The value with the stamp's own characters counted as zero bytes, and
// the stamp's offset.
bool ComputeStamped(const Image& image, uint32_t* value, uint64_t* stampPos) {
    const int64_t pos = FindStamp(image);
    if (pos < 0) {
        std::puts("getKeyPos failed...");
        return false;
    }
    *stampPos = static_cast<uint64_t>(pos);
    return StampValue(image, *stampPos, kStampChars, value);
}

bool OpRead(const char* path) {
    std::printf("getKey %s\n", path);
    Image image;
    uint32_t value = 0;
    uint64_t pos = 0;
    if (!image.Open(path) || !ComputeStamped(image, &value, &pos)) {
        std::puts("getKeyByData error.");
        return false;
    }
    std::printf("KEY=%08x%08d\n", value, static_cast<int>(image.size()));
    return true;
}

bool OpWrite(const char* path) {
    Image image;
    uint32_t value = 0;
    uint64_t pos = 0;
    if (!image.Open(path) || !ComputeStamped(image, &value, &pos)) {
        std::puts("getKey error.");
        std::puts("write key error.");
        return false;
    }
    char text[32];
    std::snprintf(text, sizeof(text), "%08x%08d", value, static_cast<int>(image.size()));
    // Never more than the stamp's 16 characters, whatever the length's digits.
    const uint64_t after = pos + kStampChars;
    if (!ReplaceWith(path, &image, image.mode(),
                     {Range(0, pos), Bytes(text, kStampChars), Range(after, image.size() - after)})) {
        std::puts("write key error.");
        return false;
    }
    std::printf("write key into %s succeed.\n", path);
    return true;
}

// Returns false for a changed file (or one that cannot be checked).
bool OpTest(const char* path) {
    Image image;
    uint32_t value = 0;
    uint64_t pos = 0;
    bool same = false;
    if (image.Open(path) && ComputeStamped(image, &value, &pos)) {
        char text[16];
        uint8_t stored[8];
        std::snprintf(text, sizeof(text), "%08x", value);
        same = image.ReadAt(pos, stored, sizeof stored) && std::memcmp(stored, text, 8) == 0;
    }
    std::puts(same ? "file not changed." : "file changed.");
    return same;
}

bool OpKeyHeader(const char* path) {
    Image image;
    uint32_t value = 0;
    // The header covers exactly the bytes that follow it, as they are.
    if (!image.Open(path) || !StampValue(image, 0, 0, &value)) {
        std::puts("getKey error.");
        std::puts("write key error.");
        return false;
    }
    std::printf("key:%d filenum:%d\n", static_cast<int32_t>(value), static_cast<int>(image.size()));
    if (image.size() > kMaxKeyHeaderLength) {
        std::printf("file %s is too long for the key header (%llu bytes, at most %llu).\n", path,
                    static_cast<unsigned long long>(image.size()),
                    static_cast<unsigned long long>(kMaxKeyHeaderLength));
        std::puts("write key error.");
        return false;
    }
    char header[kKeyHeaderSize + 1];
    std::snprintf(header, sizeof(header), "KEY=%12d%08d", static_cast<int32_t>(value),
                  static_cast<int>(image.size()));
    for (size_t i = 0; i < kKeyHeaderSize; ++i) header[i] ^= Stamp::kImageKeyHeaderMask;
    if (!ReplaceWith(path, &image, image.mode(),
                     {Bytes(header, kKeyHeaderSize), Range(0, image.size())})) {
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
    Image image;
    if (!image.Open(path)) return false;
    // The whole masked lead block must exist, and the length must fit the
    // header's seven digits; either way the file stays as it is.
    if (image.size() < Stamp::kImageLeadMaskedBytes) {
        std::printf("file %s is too short for a package header (%llu bytes, at least %zu).\n",
                    path, static_cast<unsigned long long>(image.size()),
                    Stamp::kImageLeadMaskedBytes);
        return false;
    }
    if (image.size() > kMaxPackHeaderLength) {
        std::printf("file %s is too long for a package header (%llu bytes, at most %llu).\n", path,
                    static_cast<unsigned long long>(image.size()),
                    static_cast<unsigned long long>(kMaxPackHeaderLength));
        return false;
    }
    uint8_t lead[Stamp::kImageLeadMaskedBytes];
    if (!image.ReadAt(0, lead, sizeof lead)) {
        std::printf("write %s failed.\n", path);
        return false;
    }
    for (uint8_t& b : lead) b ^= Stamp::kImageLeadMask;
    uint8_t header[kPackHeaderSize] = {};
    std::memcpy(header, "PAK\n", 4);
    if (const char* tag = KindTag(path)) {
        header[4] = static_cast<uint8_t>(tag[0]);
        header[5] = static_cast<uint8_t>(tag[1]);
        header[6] = '\n';
    }
    char digits[24];
    const int n = std::snprintf(digits, sizeof(digits), "%llu",
                                static_cast<unsigned long long>(image.size()));
    std::memcpy(header + 7, digits, static_cast<size_t>(n));
    header[14] = '\n';
    for (size_t i = 4; i < kPackHeaderSize; ++i) header[i] ^= Stamp::kImagePackHeaderMask;
    static const char kTail = '\n';
    const uint64_t rest = image.size() - sizeof lead;
    if (!ReplaceWith(path, &image, image.mode(),
                     {Bytes(header, sizeof header), Bytes(lead, sizeof lead),
                      Range(sizeof lead, rest), Bytes(&kTail, 1)})) {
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
    struct stat st;
    mode_t mode = 0644;
    if (fd >= 0) {
        if (::fstat(fd, &st) == 0) mode = st.st_mode & 07777;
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
    if (!ReplaceWith(kBoardNameFile, nullptr, mode, {Bytes(line->data(), line->size())})) {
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
    Image image;
    if (!image.Open(path)) return false;
    std::printf("length:%d\n", static_cast<int>(line.size() + image.size()));
    if (!ReplaceWith(path, &image, image.mode(),
                     {Bytes(line.data(), line.size()), Range(0, image.size())})) {
        std::printf("write %s failed.\n", path);
        return false;
    }
    return true;
}

// -e: M = middle block, H = head block; head := M, middle := M ^ H.
// -d: A = head, B = middle; head := A ^ B, middle := A.
bool OpBlocks(const char* path, bool encode) {
    Image image;
    if (!image.Open(path)) return false;
    const uint64_t length = image.size();
    std::printf("file_len %d\n", static_cast<int>(length));
    if (length <= 2 * kBlockSize) return true;  // too small: left as it is
    const uint64_t middleAt = length / 2;
    uint8_t head[kBlockSize];
    uint8_t middle[kBlockSize];
    bool ok = image.ReadAt(0, head, kBlockSize) && image.ReadAt(middleAt, middle, kBlockSize);
    for (size_t i = 0; ok && i < kBlockSize; ++i) {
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
    const uint64_t afterMiddle = middleAt + kBlockSize;
    ok = ok && ReplaceWith(path, &image, image.mode(),
                           {Bytes(head, kBlockSize), Range(kBlockSize, middleAt - kBlockSize),
                            Bytes(middle, kBlockSize), Range(afterMiddle, length - afterMiddle)});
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

int ImgKeyStampRun(int argc, char** argv) {
    // A file-size limit makes a write fail, reported and cleaned up like a
    // full storage, instead of ending the program half-way.
    ::signal(SIGXFSZ, SIG_IGN);
    optind = 0;  // a fresh scan of these arguments, also on a second run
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

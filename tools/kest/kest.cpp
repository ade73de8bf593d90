// kest: the firmware image's package tool.
//
//   kest [OPTIONS] ACTION
//     unpack <input file> <output dir>        decrypt a firmware package with
//                                             the device's product secret and
//                                             unpack its files
//     download <download url> <output file>   fetch a file over HTTP or HTTPS
//
// Messages go to standard output, also those of the shared extractor,
// crypto and HTTP code. The exit status is main's result: -1 ends with 255,
// a package that could not be unpacked whole with 249.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "bases/httpc/src/Httpc.h"
#include "bases/httpc/src/HttpcApi.h"
#include "bases/httpc/src/HttpcDomain.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/product_settings.h"
#include "src/cg/unix/cg_log.h"
#include "src/common/crypto_evp.h"
#include "src/main/PackageDecrypt.h"
#include "src/main/secret/ProductSecret.h"

namespace {

constexpr size_t kReadChunk = 1024;
constexpr int kKeyRounds = 3;
constexpr int kKeyLength = 16;
constexpr char kCipher[] = "AES-128-CBC";
// Some packages carry a 33-byte preamble before their first entry.
constexpr size_t kHeaderAltOffset = 33;
constexpr char kPakMarker[] = "PAK\n";
constexpr size_t kPakMarkerLength = 4;
// The CA bundle that https downloads are verified against; without the
// setting the HTTP client's default, the one the main program uses.
constexpr char kCaBundleSetting[] = "ca_bundle";

const char* BaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

int Usage(const char* program) {
    std::printf("usage: %s [OPTIONS] ACTION\n", program);
    return -1;
}

void Wipe(void* data, size_t size) {
    volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) p[i] = 0;
}

// ---------------------------------------------------------------------------
// Unpack

// Finds the first entry of the plain text: "PAK\n" at its start, or after
// the 33-byte preamble. Bytes are held until enough have arrived to tell
// (the first decrypted output of a tiny package may be shorter).
class HeaderGate {
public:
    // Feeds one decrypted output; whatever may reach the extractor goes to
    // write. False when write failed or the header is missing.
    template <typename Write>
    bool Feed(const uint8_t* data, size_t length, Write write) {
        if (state_ == kPassing) return write(data, length);
        if (state_ == kMissing) return false;
        size_t take = std::min(length, sizeof held_ - heldLength_);
        std::memcpy(held_ + heldLength_, data, take);
        heldLength_ += take;
        if (heldLength_ < sizeof held_) return true;
        if (!Decide()) return false;
        return write(held_ + skip_, heldLength_ - skip_) && write(data + take, length - take);
    }

    // At the end of the stream: decides on what arrived and passes it on.
    template <typename Write>
    bool Finish(Write write) {
        if (state_ != kUndecided) return state_ == kPassing;
        if (heldLength_ == 0) return true;  // an empty package
        if (!Decide()) return false;
        return write(held_ + skip_, heldLength_ - skip_);
    }

    ~HeaderGate() { Wipe(held_, sizeof held_); }

private:
    bool Decide() {
        if (Marker(0)) {
            skip_ = 0;
        } else if (Marker(kHeaderAltOffset)) {
            skip_ = kHeaderAltOffset;
        } else {
            std::puts("can not find header");
            state_ = kMissing;
            return false;
        }
        state_ = kPassing;
        return true;
    }

    bool Marker(size_t at) const {
        return heldLength_ >= at + kPakMarkerLength &&
               std::memcmp(held_ + at, kPakMarker, kPakMarkerLength) == 0;
    }

    enum State { kUndecided, kPassing, kMissing };

    uint8_t held_[kHeaderAltOffset + kPakMarkerLength];
    size_t heldLength_ = 0;
    size_t skip_ = 0;
    State state_ = kUndecided;
};

bool DeriveKey(const char* passphrase, uint8_t key[16], uint8_t iv[16]) {
    uint8_t salt[8];
    if (!Crypto::PackageSalt(salt)) return false;
    int got = Crypto::EVP_BytesToKey_ex(kCipher, "SHA", salt,
                                        reinterpret_cast<const uint8_t*>(passphrase),
                                        static_cast<int>(std::strlen(passphrase)), kKeyRounds, key,
                                        iv);
    Wipe(salt, sizeof salt);
    return got == kKeyLength;
}

// Decrypts the package and unpacks it into the output directory. 0 only
// when every member was written whole; -7 when no header was found, the
// extractor stopped, or the cipher text was damaged.
int DecryptAndUnpack(const char* method, const char* passphrase, const char* input,
                     const char* outputDir) {
    if (std::strcmp(method, "encrypt") != 0 && std::strcmp(method, "decrypt") != 0) {
        std::fprintf(stderr, "Wrong method: %s.\n", method);
        return kDecryptWrongMethod;
    }
    const std::string inputPath = Board::Path(input);
    struct stat st;
    if (::stat(inputPath.c_str(), &st) != 0) {
        std::fprintf(stderr, "src %s is invalid!\n", input);
        return kDecryptNoInput;
    }
    int fd = ::open(inputPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "failed to open %s!\n", input);
        return kDecryptOpenInput;
    }
    PackExtractor* extractor = pack_open(outputDir);
    if (!extractor) {
        std::fprintf(stderr, "failed to open %s!\n", outputDir);
        ::close(fd);
        return kDecryptOpenOutput;
    }
    uint8_t key[16];
    uint8_t iv[16];
    if (!DeriveKey(passphrase, key, iv)) {
        std::fprintf(stderr, "failed to generate key and iv!\n");
        ::close(fd);
        pack_close(extractor);
        return kDecryptKey;
    }

    std::printf("decrypt...");
    std::fflush(stdout);
    Crypto::EvpDecryptContext ctx;
    bool ok = Crypto::EVP_DecryptInit_ex(&ctx, kCipher, nullptr, key, iv) == 1;
    Wipe(key, sizeof key);
    Wipe(iv, sizeof iv);

    auto write = [extractor](const uint8_t* data, size_t length) {
        return length == 0 || pack_write(extractor, data, static_cast<int>(length)) == 0;
    };
    HeaderGate gate;
    uint8_t in[kReadChunk];
    uint8_t out[kReadChunk + 16];
    while (ok) {
        ssize_t n = ::read(fd, in, sizeof in);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        int produced = 0;
        // A failed step would leave a hole in the stream.
        if (Crypto::EVP_DecryptUpdate(&ctx, out, &produced, in, static_cast<int>(n)) != 1) {
            ok = false;
            break;
        }
        if (produced > 0 && !gate.Feed(out, static_cast<size_t>(produced), write)) ok = false;
    }
    if (ok) {
        int produced = 0;
        // A damaged or cut package shows here: the last block's padding is
        // not a count of 1 to 16.
        if (Crypto::EVP_DecryptFinal_ex(&ctx, out, &produced) != 1) {
            ok = false;
        } else if (produced > 0) {
            std::printf("final decrypt %d ... ", produced);
            std::fflush(stdout);
            ok = gate.Feed(out, static_cast<size_t>(produced), write);
        }
        if (ok) ok = gate.Finish(write);
    } else {
        int ignored = 0;
        Crypto::EVP_DecryptFinal_ex(&ctx, out, &ignored);  // ends the context
    }
    Wipe(out, sizeof out);
    Wipe(in, sizeof in);
    ::close(fd);
    // A package that stops inside a member is not a whole package.
    if (pack_close(extractor) != 1) ok = false;
    if (!ok) {
        std::fprintf(stderr, "failed to decrypt %s!\n", input);
        return kDecryptFailed;
    }
    return kDecryptOk;
}

// Reads the scrambled secret: the file's first whitespace-free word.
bool ReadSecretFile(char word[kSecretFileSize]) {
    FILE* f = std::fopen(Board::Path(kSecretFilePath).c_str(), "re");
    if (!f) return false;
    // %63s: the word and its terminator fit the 64-byte buffer.
    static_assert(kSecretFileSize == 64, "the scan width follows the file size");
    if (std::fscanf(f, "%63s", word) != 1) word[0] = '\0';
    std::fclose(f);
    return true;
}

int ActionUnpack(const char* program, int argc, char** argv) {
    if (argc < 2) {
        std::printf("usage: %s <input file> <output dir>\n", program);
        return -1;
    }
    const char* input = argv[0];
    const char* outputDir = argv[1];
    std::printf("unpack %s...\n", input);
    char scrambled[kSecretFileSize] = {};
    if (!ReadSecretFile(scrambled)) {
        std::puts("GetDeviceProductSecret failed...");
        return -1;
    }
    // The scrambled text reveals the secret to anyone who knows the
    // routine: it is never printed.
    std::puts("kest:[***]");
    char secret[kSecretFileSize] = {};
    if (secret_unscramble(scrambled, secret) != 0) secret[0] = '\0';
    Wipe(scrambled, sizeof scrambled);
    std::fflush(stdout);
    int rc = DecryptAndUnpack("decrypt", secret, input, outputDir);
    Wipe(secret, sizeof secret);
    std::printf("kest(ret) = %d...\n", rc);
    return rc;
}

// ---------------------------------------------------------------------------
// Download

// The product's CA bundle (a device path), or null for the client's default.
const char* CaBundle(std::string* holder) {
    *holder = Board::ProductSetting(kCaBundleSetting);
    return holder->empty() ? nullptr : holder->c_str();
}

// The size the server announces: HEAD, and only a 200 or 304 answer that
// is not chunked counts. -1 when the size is unknown.
int64_t AskSize(const char* url, const char* caFile) {
    HttpcSession* session = nullptr;
    int ret = http_open_session(&session, url, caFile, 0, nullptr);
    if (ret != 0) {
        // Query and user information may carry credentials.
        char safe[512];
        httpc_url_for_log(url, safe, sizeof safe);
        std::printf("Open session failed: %s (%d)\n", safe, ret);
        return -1;
    }
    HttpcRequest req;
    std::memset(&req, 0, sizeof req);
    req.method = HTTPC_HEAD;
    req.version = HTTPC_VERSION_1_1;
    req.resource = url;
    req.ca_file = caFile;
    HttpcResponseHeader header;
    int64_t size = -1;
    if ((ret = http_prepare_req(session, &req, HTTPC_FLAG_KEEP_ALIVE)) != 0) {
        std::printf("Prepare request failed: %d\n", ret);
    } else if ((ret = http_send_request(session, &req)) != 0) {
        std::printf("Send request failed: %d\n", ret);
    } else if ((ret = http_get_response_hdr(session, &header)) != 0) {
        std::printf("Get resp header failed: %d\n", ret);
    } else if ((header.status_code == 200 || header.status_code == 304) && !header.chunked &&
               header.has_content_length) {
        size = header.content_length;
    }
    http_close_session(&session);
    return size;
}

int WriteBlock(void* context, const char* data, int length) {
    FILE* f = static_cast<FILE*>(context);
    if (length <= 0) return 0;
    // A block that did not reach the file ends the download: a short file
    // must not be reported as a finished one.
    return std::fwrite(data, 1, static_cast<size_t>(length), f) == static_cast<size_t>(length) ? 0
                                                                                              : -1;
}

int Download(const char* url, const char* outputPath) {
    if (!outputPath) {
        std::puts("pdownloadfile is NULL");
        return -1;
    }
    if (!url) {
        std::printf("download_total_size:%d\n", 0);
        return -1;
    }
    std::string caHolder;
    const char* caFile = CaBundle(&caHolder);
    int64_t size = AskSize(url, caFile);
    if (size < 0) {
        std::printf("download_total_size:%d\n", 0);
        return -1;
    }
    std::printf("download_total_size:%lld\n", static_cast<long long>(size));
    std::fflush(stdout);
    if (size <= 0 || size > INT_MAX) return -1;
    FILE* f = std::fopen(Board::Path(outputPath).c_str(), "wbe");
    if (!f) {
        std::fprintf(stderr, "failed to open %s!\n", outputPath);
        return -1;
    }
    int ret = GetPackageDataByHttpc(url, caFile, WriteBlock, f, static_cast<uint32_t>(size),
                                    nullptr);
    if (std::fclose(f) != 0 && ret == 0) ret = -1;
    return ret;
}

int ActionDownload(const char* program, int argc, char** argv) {
    std::puts("downlod begin");
    if (argc < 2) {
        std::printf("usage: %s <download url> <output file>\n", program);
        return -1;
    }
    return Download(argv[0], argv[1]);
}

}  // namespace

int main(int argc, char** argv) {
    const char* program = BaseName(argc > 0 && argv[0] ? argv[0] : "kest");
    // The shared code's messages, down to its trace lines, are this tool's
    // output; no log file is opened.
    cg_log_set_level(CG_LOG_LEVEL_TRACE);
    // One download per run: names are resolved directly, with no cache thread.
    httpc_set_direct_lookup(true);
    opterr = 0;
    if (getopt(argc, argv, "+h") != -1) return Usage(program);
    if (optind >= argc) return Usage(program);
    const char* action = argv[optind];
    int rest = argc - optind - 1;
    char** args = argv + optind + 1;
    int rc;
    if (std::strcmp(action, "unpack") == 0) {
        rc = ActionUnpack(program, rest, args);
    } else if (std::strcmp(action, "download") == 0) {
        rc = ActionDownload(program, rest, args);
    } else {
        rc = Usage(program);
    }
    std::fflush(stdout);
    return rc;
}

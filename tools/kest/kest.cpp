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
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "bases/httpc/include/Httpc.h"
#include "bases/httpc/include/HttpcApi.h"
#include "bases/httpc/include/HttpcDomain.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/product_settings.h"
#include "src/cg/unix/cg_log.h"
#include "src/common/src/crypto_core.h"
#include "src/main/PackageDecrypt.h"
#include "src/main/secret/ProductSecret.h"

namespace {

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

// ---------------------------------------------------------------------------
// Unpack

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
    Crypto::Core::SecureZero(scrambled, sizeof scrambled);
    std::fflush(stdout);
    int rc = decrypt_file_ex("decrypt", secret, input, outputDir, true);
    Crypto::Core::SecureZero(secret, sizeof secret);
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

// The output file and the size the server announced for it.
struct DownloadOutput {
    FILE* file;
    int64_t announced;
    int64_t written;
};

int WriteBlock(void* context, const char* data, int length) {
    auto* out = static_cast<DownloadOutput*>(context);
    if (length <= 0) return 0;
    // The file ends at the announced size: a body that runs past it is not
    // the file that was asked for, and may not fill the storage.
    const int64_t room = out->announced - out->written;
    const size_t take = static_cast<size_t>(std::min<int64_t>(length, room));
    // A block that did not reach the file ends the download: a short file
    // must not be reported as a finished one.
    if (take > 0 && std::fwrite(data, 1, take, out->file) != take) return -1;
    out->written += static_cast<int64_t>(take);
    if (static_cast<int64_t>(length) > room) {
        std::printf("body runs past the announced %lld bytes\n",
                    static_cast<long long>(out->announced));
        return -1;
    }
    return 0;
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
    DownloadOutput out = {f, size, 0};
    // A body that stalls ends the download: every wait of the HTTP client
    // for body bytes is bounded on the clock seam.
    int ret = GetPackageDataByHttpc(url, caFile, WriteBlock, &out, static_cast<uint32_t>(size),
                                    nullptr);
    if (ret == 0 && out.written != size) {
        std::printf("body ended after %lld of the announced %lld bytes\n",
                    static_cast<long long>(out.written), static_cast<long long>(size));
        ret = -1;
    }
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

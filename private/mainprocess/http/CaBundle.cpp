#include "private/mainprocess/http/CaBundle.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bases/common/crypto_wrappers.h"
#include "bases/common/sdk_log.h"
#include "bases/httpc/include/HttpcApi.h"
#include "bases/httpc/include/HttpcTls.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/file_write.h"

namespace {

constexpr size_t kCaMd5TextMax = 63;

bool CaReadFile(const char* devicePath, std::string* out) {
    FILE* f = std::fopen(Board::Path(devicePath).c_str(), "rb");
    if (!f) return false;
    std::string text;
    char block[4096];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) {
        text.append(block, n);
        if (text.size() > kCaBundleMaxBytes) break;
    }
    const bool ok = !std::ferror(f);
    std::fclose(f);
    if (ok) out->swap(text);
    return ok;
}

}  // namespace

void GetFileMd5Text(const char* text, char out[33]) {
    out[0] = '\0';
    if (!text) return;
    Crypto::Md5Hex(text, std::strlen(text), out);
}

int GetHttpcPackageDataCallback(void* buffer, const char* block, int length) {
    CaBundleBuffer* bundle = static_cast<CaBundleBuffer*>(buffer);
    if (!bundle || !bundle->data) {
        SDK_LOG(8, "write_data fail\n");
        return -1;
    }
    if (length < 0 || static_cast<size_t>(length) > bundle->capacity - bundle->used) {
        bundle->overflow = true;
        SDK_LOG(8, "cert longer than announced\n");
        return -1;
    }
    std::memcpy(bundle->data + bundle->used, block, static_cast<size_t>(length));
    bundle->used += static_cast<size_t>(length);
    return 0;
}

int CheckUpdateCAFile(const char* certUrl, const char* caFilePath) {
    if (!certUrl || !caFilePath || !*caFilePath) return 0;
    SDK_LOG(3, "cert_url:%s\n", certUrl);
    const char* slash = std::strrchr(certUrl, '/');
    std::string expected = slash ? std::string(slash + 1) : std::string();
    if (expected.size() > kCaMd5TextMax) expected.resize(kCaMd5TextMax);

    std::string local;
    if (CaReadFile(caFilePath, &local) && !local.empty()) {
        char md5[33];
        Crypto::Md5Hex(local.data(), local.size(), md5);
        if (expected.compare(0, 32, md5) == 0) {
            SDK_LOG(3, "md5 check success\n");
            return 0;
        }
        SDK_LOG(3, "cert md5 diffrent, server:%s, local:%s, need to download cert now.\n",
                expected.c_str(), md5);
    }

    uint32_t size = 0;
    const int head = http_inf_head(certUrl, nullptr, nullptr, &size);
    SDK_LOG(3, "download file size: %d ret:%d\n", static_cast<int>(size), head);
    if (head != 0 || size == 0 || size > kCaBundleMaxBytes) {
        if (size > kCaBundleMaxBytes) SDK_LOG(8, "cert size %u over the limit\n", size);
        SDK_LOG(3, "ret:%d\n", 0);
        return 0;
    }
    std::vector<char> text(static_cast<size_t>(size) + 1, '\0');
    CaBundleBuffer bundle{text.data(), size, 0, false};
    const int get = GetPackageDataByHttpc(certUrl, nullptr, GetHttpcPackageDataCallback, &bundle,
                                          size, nullptr);
    SDK_LOG(3, "GetPackageDataByHttpc ret:%d\n", get);
    if (get != 0 || bundle.overflow || bundle.used != size) {
        SDK_LOG(8, "download cafile fail\n");
    } else {
        char md5[33];
        Crypto::Md5Hex(text.data(), bundle.used, md5);
        if (expected != md5) {
            SDK_LOG(3, "md5 check fail\n");
        } else if (!HttpcTlsCaTextLoads(text.data(), bundle.used)) {
            SDK_LOG(8, "cert holds no certificate, old file kept\n");
        } else {
            const Board::ReplaceResult written =
                Board::ReplaceFile(caFilePath, text.data(), bundle.used, 0644);
            if (!written.ok()) SDK_LOG(8, "cg_file_write fail\n");
        }
    }
    SDK_LOG(3, "ret:%d\n", 0);
    return 0;
}

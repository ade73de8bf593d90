#include "private/mainprocess/basics/HttpDownload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "bases/common/sdk_log.h"
#include "bases/httpc/include/HttpcApi.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/file_write.h"
#include "src/cg/unix/cg_base.h"

namespace {
constexpr uint32_t kHttpDownloadMax = 2097152;
}

int HttpDownloadCallback(void* context, const char* data, int length) {
    auto* ctx = static_cast<HttpDownloadContext*>(context);
    if (!ctx || !ctx->buffer || !data || length < 0) {
        SDK_LOG(8, "write_data fail");
        return -1;
    }
    if (static_cast<uint32_t>(length) > ctx->capacity - ctx->used) {
        SDK_LOG(8, "download buf not enough");
        return -1;
    }
    std::memcpy(ctx->buffer + ctx->used, data, static_cast<size_t>(length));
    ctx->used += static_cast<uint32_t>(length);
    return 0;
}

int HttpDownloadFile(const char* url, char** buffer_out, uint32_t* length_out) {
    if (buffer_out) *buffer_out = nullptr;
    if (!url || !buffer_out || !length_out) return -1;
    char safe[512];
    httpc_url_for_log(url, safe, sizeof(safe));
    SDK_LOG(2, "start download file: %s", safe);
    uint32_t size = 0;
    int ret = http_inf_head(url, nullptr, nullptr, &size);
    if (ret < 0 || size == 0 || size > kHttpDownloadMax) {
        SDK_LOG(8, "ret = %d, file size:%d", ret, static_cast<int>(size));
        return -1;
    }
    auto* buffer = static_cast<char*>(cg_malloc(size));
    if (!buffer) {
        SDK_LOG(8, "malloc failed");
        return -1;
    }
    HttpDownloadContext ctx = {buffer, size, 0};
    ret = GetPackageDataByHttpc(url, nullptr, HttpDownloadCallback, &ctx, size, nullptr);
    if (ret != 0 || ctx.used != size) {
        SDK_LOG(8, "download fail, ret=%d, file_size:%d, buf offset:%d", ret,
                static_cast<int>(size), static_cast<int>(ctx.used));
        cg_free(buffer);
        // A shorter body that ended normally gives 0 from the download;
        // no buffer handed out is always a failure here.
        return -1;
    }
    SDK_LOG(2, "download success ret:%d, size:%d", ret, static_cast<int>(size));
    *buffer_out = buffer;
    *length_out = size;
    return 0;
}

namespace {

constexpr uint32_t kHttpDownloadFileMax = 16u << 20;

int HttpDownloadToFd(void* context, const char* data, int length) {
    const int fd = *static_cast<int*>(context);
    if (!data || length < 0 || !Board::WriteAll(fd, data, static_cast<size_t>(length))) {
        SDK_LOG(8, "cg_file_write fail\n");
        return -1;
    }
    return 0;
}

}  // namespace

int DownloadFileByHttpc(const char* url, const char* devicePath) {
    if (!url || !devicePath || !devicePath[0]) return -1;
    char safe[512];
    httpc_url_for_log(url, safe, sizeof(safe));
    SDK_LOG(3, "start download logo: %s, local path:%s\n", safe, devicePath);
    uint32_t size = 0;
    int ret = http_inf_head(url, nullptr, nullptr, &size);
    if (ret < 0 || size == 0 || size > kHttpDownloadFileMax) {
        SDK_LOG(8, "ret = %d, file size:%d\n", ret, static_cast<int>(size));
        return ret < 0 ? ret : -1;
    }
    const std::string path = Board::Path(devicePath);
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        SDK_LOG(8, "can not open file:%s.\n", devicePath);
        return -1;
    }
    ret = GetPackageDataByHttpc(url, nullptr, HttpDownloadToFd, &fd, size, nullptr);
    struct stat st {};
    const bool whole = fstat(fd, &st) == 0 && st.st_size == static_cast<off_t>(size);
    SDK_LOG(3, "GetPackageDataByHttpc ret:%d, size:%lld\n", ret,
            static_cast<long long>(st.st_size));
    close(fd);
    if (ret == 0 && whole) return 0;
    unlink(path.c_str());
    return ret != 0 ? ret : -1;
}

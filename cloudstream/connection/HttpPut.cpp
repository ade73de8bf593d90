#include "cloudstream/connection/HttpPut.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bases/common/sdk_log.h"
#include "bases/httpc/include/Httpc.h"
#include "bases/httpc/include/HttpcApi.h"

namespace {

struct HttpPutBody {
    const char* data;
    uint32_t length;
    uint32_t sent;
    char lengthText[16];
};

int HttpPutHeaders(HttpcSession* session, void* context) {
    auto* body = static_cast<HttpPutBody*>(context);
    int ret = http_add_header(session, 0, "Content-Type", "application/octet-stream");
    if (ret == 0) ret = http_add_header(session, 0, "Content-Length", body->lengthText);
    return ret;
}

int HttpPutProduce(HttpcSession*, char* buffer, int size, void* context) {
    auto* body = static_cast<HttpPutBody*>(context);
    uint32_t n = std::min<uint32_t>(body->length - body->sent, static_cast<uint32_t>(size));
    if (n > 0) {
        std::memcpy(buffer, body->data + body->sent, n);
        body->sent += n;
        if (body->sent == body->length)
            SDK_LOGLN(2, "upload finish, size:%d", static_cast<int>(body->sent));
    }
    return static_cast<int>(n);
}

int HttpPutAnswer(HttpcBodyInfo* info) {
    if (info->status == 200) return 0;
    SDK_LOGLN(8, "hand->status_code:%d", info->status);
    return -1;
}

}  // namespace

int PutDataByHttpc(const char* url, const void* data, uint32_t length) {
    if (!url || (!data && length > 0)) return -1;
    HttpPutBody body{static_cast<const char*>(data), length, 0, {}};
    std::snprintf(body.lengthText, sizeof(body.lengthText), "%u", length);
    int ret = http_inf_put(url, nullptr, HttpPutAnswer, HttpPutHeaders, &body, HttpPutProduce,
                           &body, nullptr);
    return ret == 0 ? 0 : (ret < 0 ? ret : -1);
}

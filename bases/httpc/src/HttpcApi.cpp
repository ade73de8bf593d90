#include "bases/httpc/include/HttpcApi.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bases/common/sdk_log.h"
#include "bases/httpc/src/HttpcInternal.h"
#include "src/cg/board/clock.h"

namespace {

constexpr int kApiLogTrace = 2;
constexpr int kApiLogWarning = 7;
constexpr int kApiLogError = 8;
// The longest response text handed to a caller, without its NUL.
constexpr size_t kApiResponseTextMax = HTTPC_BUFFER_SIZE - 1;

void ApiInitRequest(HttpcRequest* req, int method, const char* url) {
    std::memset(req, 0, sizeof(*req));
    req->method = method;
    req->version = HTTPC_VERSION_1_1;
    req->resource = url;
}

// A POST with its body and header callback.
void ApiInitPost(HttpcRequest* req, const char* url, const char* body, uint32_t length,
                 HttpcHeaderCallback header_callback, void* header_context) {
    ApiInitRequest(req, HTTPC_POST, url);
    req->body = body;
    req->body_len = length;
    req->header_callback = header_callback;
    req->header_context = header_context;
}

// One download attempt, allocated with its block.
struct ApiDownload {
    HttpcDataCallback callback;
    uint32_t block_size;
    char block[1];
};

int ApiGetfileCallback(HttpcBodyInfo* info) {
    auto* dl = static_cast<ApiDownload*>(info->context);
    // An error page is not file data: nothing but a 200 or 206 body may
    // reach the data callback.
    if (info->status != 200 && info->status != 206) {
        SDK_LOGLN(kApiLogError, "download http status %d", info->status);
        SDK_LOGLN(kApiLogError, "download error this time %d", HTTPC_ERR_FAIL);
        return HTTPC_ERR_FAIL;
    }
    SDK_LOGLN(kApiLogTrace, "content_len:%d", static_cast<int>(info->length));
    uint32_t got = 0;
    int result = 0;
    while (got < info->length) {
        int want = static_cast<int>(std::min<uint32_t>(dl->block_size, info->length - got));
        int r = info->read(info->session, dl->block, want);
        if (r < 0) {
            SDK_LOGLN(kApiLogError, "socket rev error %d", r);
            result = HTTPC_ERR_FAIL;
            break;
        }
        if (r == 0) {
            SDK_LOGLN(kApiLogTrace, "socket rev empty this time");
            break;
        }
        got += static_cast<uint32_t>(r);
        result = dl->callback(info->value, dl->block, r);
        if (result < 0) {
            SDK_LOGLN(kApiLogError, "data handle error %d", result);
            break;
        }
    }
    if (result != 0) {
        SDK_LOGLN(kApiLogError, "download error this time %d", result);
        return result;
    }
    if (got < info->length) {
        SDK_LOGLN(kApiLogError, "download finish this time.But Content Is Not Enough %u %u", got,
                info->length);
        return HTTPC_ERR_FAIL;
    }
    SDK_LOGLN(kApiLogTrace, "download success!");
    return 0;
}

// The whole body as text, however TCP and TLS cut the stream: up to the
// Content-Length, the end of a chunked body or the end of the connection,
// cut at the buffer, within one receive budget of the clock seam. A body
// that breaks off gives an empty text: half a reply is no reply.
void ApiReadResponseText(HttpcSession* s, char* out, size_t size) {
    out[0] = '\0';
    if (s->state != HTTPC_STATE_HEADER) return;  // the header said: no body
    const size_t cap = std::min(size - 1, kApiResponseTextMax);
    s->recv_deadline_us = Board::Clock::MonotonicUs() + kHttpcBudgetUs;
    size_t n = 0;
    int r = 1;
    while (n < cap) {
        r = http_read_content(s, out + n, static_cast<int>(cap - n));
        if (r <= 0) break;
        n += static_cast<size_t>(r);
    }
    if (r < 0) {
        SDK_LOGLN(kApiLogError, "Read resp body failed: %d (%zu bytes in)", r, n);
        out[0] = '\0';
        s->recv_deadline_us = 0;
        return;
    }
    out[n] = '\0';
    if (n == cap) {
        char more;
        if (http_read_content(s, &more, 1) != 0) {
            SDK_LOGLN(kApiLogWarning, "Resp body cut to %zu bytes", n);
        }
    }
    s->recv_deadline_us = 0;
}

}  // namespace

int __http_inf_com_hanle(HttpcRequest* request, const char* url, int flags,
                         HttpcBodyCallback body_callback, void* body_context, char* response,
                         size_t response_size, uint32_t* length_out, void* value,
                         uint8_t* ipv6_used, void*) {
    if (!request || !url) return HTTPC_ERR_API_ARGS;
    HttpcSession* session = nullptr;
    int ret = http_open_session(&session, url, request->ca_file, 0, ipv6_used);
    if (ret != 0) {
        char safe[512];
        httpc_url_for_log(url, safe, sizeof(safe));
        SDK_LOGLN(kApiLogError, "Open session failed: %s (%d)", safe, ret);
        return ret;
    }
    ret = http_prepare_req(session, request, flags);
    if (ret != 0) {
        http_close_session(&session);
        SDK_LOGLN(kApiLogError, "Prepare request failed: %d", ret);
        return HTTPC_ERR_API_PREPARE;
    }
    ret = http_send_request(session, request);
    if (ret != 0) {
        http_close_session(&session);
        SDK_LOGLN(kApiLogError, "Send request failed: %d", ret);
        return HTTPC_ERR_API_SEND;
    }
    HttpcResponseHeader header;
    ret = http_get_response_hdr(session, &header);
    if (ret != 0) {
        http_close_session(&session);
        SDK_LOGLN(kApiLogError, "Get resp header failed: %d", ret);
        return HTTPC_ERR_API_HEADER;
    }
    SDK_LOGLN(kApiLogTrace, "resp code:%d", header.status_code);
    HttpcBodyInfo info;
    info.chunked = header.chunked;
    info.length = header.chunked ? request->range_len : header.content_length;
    info.session = session;
    info.read = http_read_content;
    info.context = body_context;
    info.status = header.status_code;
    info.value = value;
    if (response && response_size > 0) {
        // With a body callback the body is the callback's to read.
        if (body_callback) {
            response[0] = '\0';
        } else {
            ApiReadResponseText(session, response, response_size);
        }
    }
    if (length_out && (header.status_code == 200 || header.status_code == 304) && !header.chunked) {
        *length_out = header.content_length;
    }
    ret = body_callback ? body_callback(&info) : 0;
    http_close_session(&session);
    return ret;
}

int http_inf_get_range(const char* url, const char* ca_file, HttpcBodyCallback body_callback,
                       void* body_context, uint32_t range_start, uint32_t range_len, void* value,
                       void* reserved) {
    if (!url || !body_callback || range_len == 0) return HTTPC_ERR_API_ARGS;
    HttpcRequest req;
    ApiInitRequest(&req, HTTPC_GET, url);
    req.ca_file = ca_file;
    req.range_start = range_start;
    req.range_len = range_len;
    return __http_inf_com_hanle(&req, url, HTTPC_FLAG_CC_UA | HTTPC_FLAG_KEEP_ALIVE, body_callback,
                                body_context, nullptr, 0, nullptr, value, nullptr, reserved);
}

int http_inf_get(const char* url, const char* body, uint32_t length,
                 HttpcHeaderCallback header_callback, void* header_context, char* response,
                 size_t response_size, uint8_t* ipv6_used) {
    if (!url) return HTTPC_ERR_API_ARGS;
    HttpcRequest req;
    ApiInitRequest(&req, HTTPC_GET, url);
    req.body = body;  // not sent with a GET
    req.body_len = length;
    req.header_callback = header_callback;
    req.header_context = header_context;
    return __http_inf_com_hanle(&req, url, 0, nullptr, nullptr, response, response_size, nullptr,
                                nullptr, ipv6_used, nullptr);
}

int http_inf_head(const char* url, const char* ca_file, HttpcBodyCallback body_callback,
                  uint32_t* length_out) {
    if (!url) return HTTPC_ERR_API_ARGS;
    HttpcRequest req;
    ApiInitRequest(&req, HTTPC_HEAD, url);
    req.ca_file = ca_file;
    return __http_inf_com_hanle(&req, url, 0, body_callback, nullptr, nullptr, 0, length_out,
                                nullptr, nullptr, nullptr);
}

namespace {

int ApiPost(const char* url, int flags, const char* body, uint32_t length,
            HttpcHeaderCallback header_callback, void* header_context, char* response,
            size_t response_size, uint8_t* ipv6_used) {
    if (!url) return HTTPC_ERR_API_ARGS;
    HttpcRequest req;
    ApiInitPost(&req, url, body, length, header_callback, header_context);
    return __http_inf_com_hanle(&req, url, flags, nullptr, nullptr, response, response_size, nullptr,
                                nullptr, ipv6_used, nullptr);
}

}  // namespace

int http_inf_post(const char* url, const char* body, uint32_t length,
                  HttpcHeaderCallback header_callback, void* header_context, char* response,
                  size_t response_size) {
    return ApiPost(url, 0, body, length, header_callback, header_context, response, response_size,
                   nullptr);
}

int http_inf_post_ex(const char* url, const char* body, uint32_t length,
                     HttpcHeaderCallback header_callback, void* header_context, char* response,
                     size_t response_size, uint8_t* ipv6_used) {
    return ApiPost(url, 0, body, length, header_callback, header_context, response, response_size,
                   ipv6_used);
}

int http_inf_post_json(const char* url, const char* body, uint32_t length,
                       HttpcHeaderCallback header_callback, void* header_context, char* response,
                       size_t response_size, uint8_t* ipv6_used) {
    return ApiPost(url, HTTPC_FLAG_JSON, body, length, header_callback, header_context, response,
                   response_size, ipv6_used);
}

int http_inf_post_form(const char* url, const char* body, uint32_t length, char* response,
                       size_t response_size, uint8_t* ipv6_used) {
    return ApiPost(url, HTTPC_FLAG_FORM, body, length, nullptr, nullptr, response, response_size,
                   ipv6_used);
}

int http_inf_post_keepalive(const char* url, HttpcBodyCallback body_callback, const char* body,
                            uint32_t length, HttpcHeaderCallback header_callback,
                            void* header_context, void* body_context) {
    if (!url || !body_callback) return HTTPC_ERR_API_ARGS;
    HttpcRequest req;
    ApiInitPost(&req, url, body, length, header_callback, header_context);
    return __http_inf_com_hanle(&req, url, HTTPC_FLAG_KEEP_ALIVE, body_callback, body_context,
                                nullptr, 0, nullptr, nullptr, nullptr, nullptr);
}

int http_inf_post_multipart(const char* url, const char* body, uint32_t length,
                            HttpcHeaderCallback header_callback, void* header_context,
                            HttpcBodyProducer producer, void* producer_context, char* response,
                            size_t response_size, uint8_t* ipv6_used) {
    if (!url) return HTTPC_ERR_API_ARGS;
    HttpcRequest req;
    ApiInitPost(&req, url, body, length, header_callback, header_context);
    req.producer = producer;
    req.producer_context = producer_context;
    return __http_inf_com_hanle(&req, url, HTTPC_FLAG_MULTIPART, nullptr, nullptr, response,
                                response_size, nullptr, nullptr, ipv6_used, nullptr);
}

int http_inf_put(const char* url, const char* ca_file, HttpcBodyCallback body_callback,
                 HttpcHeaderCallback header_callback, void* header_context,
                 HttpcBodyProducer producer, void* producer_context, uint8_t* ipv6_used) {
    if (!url) return HTTPC_ERR_API_ARGS;
    HttpcRequest req;
    ApiInitRequest(&req, HTTPC_PUT, url);
    req.ca_file = ca_file;
    req.header_callback = header_callback;
    req.header_context = header_context;
    req.producer = producer;
    req.producer_context = producer_context;
    return __http_inf_com_hanle(&req, url, 0, body_callback, header_context, nullptr, 0, nullptr,
                                nullptr, ipv6_used, nullptr);
}

int GetPackageDataByHttpc(const char* url, const char* ca_file, HttpcDataCallback data_callback,
                          void* context, uint32_t total_len, void* reserved) {
    if (!url || !data_callback) {
        SDK_LOGLN(kApiLogError, "invalid param");
        return HTTPC_ERR_FAIL;
    }
    uint32_t block;
    if (total_len >= 3145728) {
        block = 8192;
    } else if (total_len <= 1024) {
        block = 1024;
    } else {
        block = total_len / 300;
    }
    size_t size = sizeof(ApiDownload) + block;
    auto* dl = static_cast<ApiDownload*>(std::malloc(size));
    if (!dl) {
        SDK_LOGLN(kApiLogError, "malloc fails %d", static_cast<int>(size));
        return HTTPC_ERR_FAIL;
    }
    dl->callback = data_callback;
    dl->block_size = block;
    char safe[512];
    httpc_url_for_log(url, safe, sizeof(safe));
    SDK_LOGLN(kApiLogTrace, "begin to download file. total_len:%d url:%s", static_cast<int>(total_len),
            safe);
    // One attempt, from the start.
    SDK_LOGLN(kApiLogTrace, "try:%d offset:%u total_size:%u", 0, 0u, total_len);
    int ret = http_inf_get_range(url, ca_file, ApiGetfileCallback, dl, 0, total_len, context,
                                 reserved);
    if (ret == 0) SDK_LOGLN(kApiLogTrace, "download file finish");
    std::free(dl);
    return ret;
}

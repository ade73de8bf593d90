// The request writer of the HTTP client: request line and headers in the
// session buffer, then the header text and the body (from memory, from a
// producer, or chunk by chunk) on the connection.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "bases/httpc/include/Httpc.h"
#include "bases/httpc/src/HttpcInternal.h"

namespace {

bool HttpcRequestAppend(HttpcSession* s, const char* text, size_t len) {
    if (static_cast<size_t>(s->fill) + len > static_cast<size_t>(kHttpcHeaderMax)) return false;
    std::memcpy(s->buffer + s->fill, text, len);
    s->fill += static_cast<int>(len);
    s->buffer[s->fill] = '\0';
    return true;
}

// name, separator, value, CRLF. HTTPC_ERR_FAIL for bad arguments or state,
// HTTPC_ERR_INVALID when there is no room.
int HttpcRequestHeaderLine(HttpcSession* s, const char* name, const char* value, const char* sep) {
    if (!s || !name || !value || s->state != HTTPC_STATE_PREPARED || !s->buffer) {
        HTTPC_ERROR("Cannot add header");
        return HTTPC_ERR_FAIL;
    }
    size_t nameLen = std::strlen(name);
    size_t valueLen = std::strlen(value);
    if (nameLen == 0 || HttpcHasControl(name, nameLen, false) ||
        HttpcHasControl(value, valueLen, true)) {
        HTTPC_ERROR("Cannot add header");
        return HTTPC_ERR_FAIL;
    }
    if (static_cast<size_t>(s->fill) + nameLen + valueLen + 4 > static_cast<size_t>(kHttpcHeaderMax)) {
        HTTPC_ERROR("Cannot add header, no room for %s", name);
        return HTTPC_ERR_INVALID;
    }
    HttpcRequestAppend(s, name, nameLen);
    HttpcRequestAppend(s, sep, std::strlen(sep));
    HttpcRequestAppend(s, value, valueLen);
    HttpcRequestAppend(s, "\r\n", 2);
    return 0;
}

// A chunk of the request body: "%x\r\n", data, "\r\n".
int HttpcRequestChunk(HttpcSession* s, const char* data, int length) {
    char head[16];
    int headLen = std::snprintf(head, sizeof(head), "%x\r\n", static_cast<unsigned>(length));
    if (_http_raw_send(s, head, headLen) != headLen) return HTTPC_ERR_SEND;
    if (length > 0 && _http_raw_send(s, data, length) != length) return HTTPC_ERR_SEND;
    if (_http_raw_send(s, "\r\n", 2) != 2) return HTTPC_ERR_SEND;
    return 0;
}

// A piece of the request body: a chunk when the request is chunked. 0 or
// HTTPC_ERR_SEND.
int HttpcRequestBody(HttpcSession* s, bool chunked, const char* data, int length) {
    if (chunked) return HttpcRequestChunk(s, data, length);
    return _http_raw_send(s, data, length) == length ? 0 : HTTPC_ERR_SEND;
}

}  // namespace

int http_prepare_req(HttpcSession* s, const HttpcRequest* req, int flags) {
    HTTPC_TRACE("Enter: http_prepare_req");
    if (!s || !req || !s->buffer) {
        HTTPC_ERROR("Cannot prepare request, invalid parameters. State: %d", s ? s->state : -1);
        return HTTPC_ERR_FAIL;
    }
    if (s->state != HTTPC_STATE_IDLE && s->state != HTTPC_STATE_SENT) {
        HTTPC_ERROR("Cannot prepare request, invalid session state. State: %d", s->state);
        return HTTPC_ERR_FAIL;
    }
    if ((flags & HTTPC_FLAG_KEEP_ALIVE) && (flags & HTTPC_FLAG_CLOSE)) {
        HTTPC_ERROR("Cannot prepare request, keep-alive and close both asked");
        return HTTPC_ERR_INVALID;
    }
    s->chunk_state = HTTPC_CHUNK_NONE;
    s->chunk_len = 0;
    s->bytes_read = 0;

    static const char* const kMethods[] = {nullptr, "GET", "HEAD", "POST", "PUT"};
    if (req->method < HTTPC_GET || req->method > HTTPC_PUT) {
        HTTPC_ERROR(req->method >= 0 && req->method <= 7 ? "Method not yet supported."
                                                         : "Unknown method given.");
        HTTPC_ERROR("HTTPC: Method invalid");
        s->state = HTTPC_STATE_ERROR;
        return HTTPC_ERR_FAIL;
    }
    if (req->version != HTTPC_VERSION_1_0 && req->version != HTTPC_VERSION_1_1) {
        HTTPC_ERROR("Unknown version given");
        HTTPC_ERROR("HTTPC: version invalid");
        s->state = HTTPC_STATE_ERROR;
        return HTTPC_ERR_FAIL;
    }
    const char* path = "/";
    size_t pathLen = 1;
    bool slashFirst = false;  // a query-only URL path gets its "/"
    if (req->resource && req->resource[0] == '/') {
        path = req->resource;
        pathLen = std::strlen(path);
    } else if (req->resource) {
        HttpcUrlSplit split;
        int r = HttpcSplitUrl(req->resource, &split);
        if (r != HTTPC_OK) {
            HTTPC_ERROR("Resource extraction error: %d", r);
            HTTPC_ERROR("HTTPC: resource invalid");
            s->state = HTTPC_STATE_ERROR;
            return HTTPC_ERR_FAIL;
        }
        if (split.path) {
            path = split.path;
            pathLen = split.pathLen;
            slashFirst = *path == '?';
        }
    }
    if (HttpcHasControl(path, pathLen, false)) {
        HTTPC_ERROR("HTTPC: resource invalid");
        s->state = HTTPC_STATE_ERROR;
        return HTTPC_ERR_FAIL;
    }

    s->fill = 0;
    const char* method = kMethods[req->method];
    const char* version = req->version == HTTPC_VERSION_1_1 ? "1.1" : "1.0";
    bool ok = HttpcRequestAppend(s, method, std::strlen(method)) && HttpcRequestAppend(s, " ", 1) &&
              (!slashFirst || HttpcRequestAppend(s, "/", 1)) && HttpcRequestAppend(s, path, pathLen) &&
              HttpcRequestAppend(s, " HTTP/", 6) && HttpcRequestAppend(s, version, 3) && HttpcRequestAppend(s, "\r\n", 2);
    if (!ok) {
        HTTPC_ERROR("HTTPC: resource invalid");
        s->state = HTTPC_STATE_ERROR;
        return HTTPC_ERR_FAIL;
    }
    s->state = HTTPC_STATE_PREPARED;

    char hostValue[HTTPC_HOST_MAX + 3];
    if (std::strchr(s->host, ':')) {
        std::snprintf(hostValue, sizeof(hostValue), "[%s]", s->host);
    } else {
        std::snprintf(hostValue, sizeof(hostValue), "%s", s->host);
    }
    bool post = req->method == HTTPC_POST || req->method == HTTPC_PUT;
    char number[16];
    int r = http_add_header(s, 0, "Host", hostValue);
    if (r == 0 && (flags & HTTPC_FLAG_CC_UA)) r = http_add_header(s, 0, "CC-UA", "HW");
    if (r == 0 && (flags & HTTPC_FLAG_KEEP_ALIVE)) r = http_add_header(s, 0, "Connection", "keep-alive");
    if (r == 0 && (flags & HTTPC_FLAG_CLOSE)) r = http_add_header(s, 0, "Connection", "close");
    if (r == 0 && (flags & HTTPC_FLAG_JSON)) {
        r = http_add_header(s, 0, "Content-Type", "application/json");
    } else if (r == 0 && (flags & HTTPC_FLAG_FORM)) {
        r = http_add_header(s, 0, "Content-Type",
                            "application/x-www-form-urlencoded; charset=UTF-8");
    } else if (r == 0 && (flags & HTTPC_FLAG_MULTIPART)) {
        std::string type = std::string("multipart/form-data; boundary=") + kHttpcMultipartBoundary;
        r = http_add_header(s, 0, "Content-Type", type.c_str());
    }
    if (r == 0 && (flags & HTTPC_FLAG_CHUNKED)) {
        r = http_add_header(s, 0, "Transfer-Encoding", "chunked");
        s->chunk_state = HTTPC_CHUNK_LENGTH;
    } else if (r == 0 && post && req->body_len > 0) {
        std::snprintf(number, sizeof(number), "%u", req->body_len);
        r = http_add_header(s, 0, "Content-Length", number);
    }
    if (r == 0 && (flags & HTTPC_FLAG_RANGE)) {
        // Per session: concurrent requests must not share this text.
        if (req->range_len > 0) {
            uint64_t last = static_cast<uint64_t>(req->range_start) + req->range_len - 1;
            std::snprintf(s->range_text, sizeof(s->range_text), "bytes=%u-%llu", req->range_start,
                          static_cast<unsigned long long>(last));
        } else {
            std::snprintf(s->range_text, sizeof(s->range_text), "bytes=%u-", req->range_start);
        }
        r = http_add_header(s, 0, "Range", s->range_text);
    }
    if (r != 0) {
        s->state = HTTPC_STATE_ERROR;
        return r;
    }
    if (req->header_callback) {
        r = req->header_callback(s, req->header_context);
        if (r < 0) {
            HTTPC_ERROR("Header callback failed: %d", r);
            s->state = HTTPC_STATE_ERROR;
            return r;
        }
    }
    HTTPC_TRACE("http_prepare_req success");
    return 0;
}

int http_add_header(HttpcSession* s, int, const char* name, const char* value) {
    return HttpcRequestHeaderLine(s, name, value, ": ");
}

int http_add_header_for_aws(HttpcSession* s, int, const char* name, const char* value) {
    return HttpcRequestHeaderLine(s, name, value, ":");
}

int http_send_request(HttpcSession* s, const HttpcRequest* req) {
    if (!s || !req || s->state != HTTPC_STATE_PREPARED) {
        HTTPC_ERROR("Cannot send request");
        return HTTPC_ERR_FAIL;
    }
    bool post = req->method == HTTPC_POST || req->method == HTTPC_PUT;
    if (post && req->body_len > 0 && !req->body && !req->producer) {
        HTTPC_ERROR("Cannot send request. Buffer empty.");
        return HTTPC_ERR_FAIL;
    }
    int length = s->fill;
    HttpcClearResponse(s);
    // The buffer has room beyond the 4095 header characters for this.
    std::memcpy(s->buffer + length, "\r\n", 2);
    length += 2;
    int r = _http_raw_send(s, s->buffer, length);
    s->fill = 0;
    if (r != length) {
        HTTPC_ERROR("Failed to send header");
        s->state = HTTPC_STATE_ERROR;
        return HTTPC_ERR_SEND;
    }
    const bool chunked = s->chunk_state == HTTPC_CHUNK_LENGTH;
    if (post) {
        int sr = 0;
        bool sentBody = false;
        if (req->body && req->body_len > 0) {
            sr = HttpcRequestBody(s, chunked, req->body, static_cast<int>(req->body_len));
            sentBody = true;
        } else if (req->producer) {
            std::unique_ptr<char[]> block(new (std::nothrow) char[HTTPC_PRODUCER_BLOCK]);
            sr = block ? 0 : HTTPC_ERR_SEND;
            while (sr == 0) {
                int n = req->producer(s, block.get(), HTTPC_PRODUCER_BLOCK, req->producer_context);
                if (n == 0) break;
                sr = n > 0 && n <= HTTPC_PRODUCER_BLOCK ? HttpcRequestBody(s, chunked, block.get(), n)
                                                        : HTTPC_ERR_SEND;
            }
            sentBody = true;
        }
        // A body given with the chunked flag goes out as chunks and ends
        // with the final one; without a body the caller writes chunks.
        if (sr == 0 && chunked && sentBody) {
            sr = HttpcRequestChunk(s, nullptr, 0);
            if (sr == 0) s->chunk_state = HTTPC_CHUNK_FINAL;
        }
        if (sr != 0) {
            HTTPC_ERROR("Failed to send data.");
            s->state = HTTPC_STATE_ERROR;
            return HTTPC_ERR_SEND;
        }
    }
    s->last_method = req->method;
    ++s->outstanding;
    s->state = HTTPC_STATE_SENT;
    return 0;
}

int httpc_write_chunked(HttpcSession* s, const char* data, int length) {
    if (!s || length < 0 || (!data && length != 0)) {
        HTTPC_ERROR("Invalid params");
        return HTTPC_ERR_FAIL;
    }
    if (s->state != HTTPC_STATE_SENT || s->chunk_state != HTTPC_CHUNK_LENGTH) {
        HTTPC_ERROR("Cannot write data. session state: %d, session chunk state: %d", s->state,
                    s->chunk_state);
        return HTTPC_ERR_INVALID;
    }
    int r = HttpcRequestChunk(s, data, length);
    if (r != 0) {
        s->chunk_state = HTTPC_CHUNK_BROKEN;
        return r;
    }
    if (length == 0) s->chunk_state = HTTPC_CHUNK_FINAL;
    return 0;
}


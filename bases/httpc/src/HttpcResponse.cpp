// Responses of the HTTP client on a session: reading and parsing the header,
// the body (plain or chunked) until its end, and header queries. The parsing
// itself works on buffers and byte sources (HttpcParse.h).
#include <algorithm>
#include <cstring>

#include "bases/httpc/include/Httpc.h"
#include "bases/httpc/src/HttpcInternal.h"
#include "bases/httpc/src/HttpcParse.h"

namespace {

// The session's connection alone: the header block is read into the
// session buffer itself.
class HttpcResponseConnection : public HttpcByteSource {
public:
    explicit HttpcResponseConnection(HttpcSession* s) : s_(s) {}
    int Read(char* buffer, int size) override { return _http_raw_recv(s_, buffer, size, true); }

private:
    HttpcSession* s_;
};

// The body's bytes: what the session buffer still holds, then the
// connection.
class HttpcResponseBody : public HttpcByteSource {
public:
    explicit HttpcResponseBody(HttpcSession* s) : s_(s) {}
    int Read(char* buffer, int size) override { return HttpcBufferedRead(s_, buffer, size); }
    // Single bytes (chunk framing) refill the whole buffer from the
    // connection, which ends the life of the header text held there.
    int Byte(char* c) override {
        if (s_->read_pos >= s_->fill) {
            int r = _http_raw_recv(s_, s_->buffer, kHttpcHeaderMax, true);
            if (r <= 0) return r < 0 ? r : HTTPC_ERR_CLOSED;
            s_->fill = r;
            s_->read_pos = 0;
            s_->buffer[r] = '\0';
            s_->hdr_lines_offset = -1;
            s_->hdr_end = 0;
        }
        *c = s_->buffer[s_->read_pos++];
        return 1;
    }

private:
    HttpcSession* s_;
};

void HttpcResponseEnd(HttpcSession* s) {
    if (s->outstanding > 0) --s->outstanding;
    s->chunk_state = HTTPC_CHUNK_NONE;
    s->state = s->hdr.keep_alive ? HTTPC_STATE_IDLE : HTTPC_STATE_FINISHED;
}

// Makes sure the header of the answered request is read (queries).
int HttpcResponseEnsureHeader(HttpcSession* s, const char* what) {
    if (s->outstanding > 0 && s->state == HTTPC_STATE_HEADER) return HTTPC_OK;
    if (s->outstanding > 0 && (s->state == HTTPC_STATE_IDLE || s->state == HTTPC_STATE_SENT)) {
        if (http_get_response_hdr(s, nullptr) != HTTPC_OK) {
            HTTPC_ERROR("Unable to get resp header.");
            return HTTPC_ERR_FAIL;
        }
        return HTTPC_OK;
    }
    HTTPC_ERROR("Invalid state: %d. Cannot read hdr %s", s->state, what);
    return HTTPC_ERR_FAIL;
}

int HttpcResponseChunked(HttpcSession* s, char* buffer, int size) {
    HttpcChunkDecoder d;
    d.state = s->chunk_state;
    d.length = s->chunk_len;
    d.done = s->bytes_read;
    HttpcResponseBody body(s);
    int r = HttpcDecodeChunked(&d, body, buffer, size);
    s->chunk_state = d.state;
    s->chunk_len = d.length;
    s->bytes_read = d.done;
    if (r > 0) {
        s->state = HTTPC_STATE_CONTENT;
    } else if (r == 0) {
        HttpcResponseEnd(s);
    } else {
        s->state = HTTPC_STATE_ERROR;
    }
    return r;
}

}  // namespace

void HttpcClearResponse(HttpcSession* s) {
    std::memset(&s->hdr, 0, sizeof(s->hdr));
    s->read_pos = 0;
    s->hdr_lines_offset = -1;
    s->hdr_end = 0;
    s->bytes_read = 0;
}

int http_get_response_hdr(HttpcSession* s, HttpcResponseHeader* out) {
    if (!s || !s->buffer ||
        !(s->state == HTTPC_STATE_SENT || (s->state == HTTPC_STATE_IDLE && s->outstanding > 0))) {
        HTTPC_ERROR("Unable to get resp header, invalid session state. State: %d", s ? s->state : -1);
        return HTTPC_ERR_FAIL;
    }
    HttpcClearResponse(s);
    HttpcResponseConnection connection(s);
    int fill = 0;
    int end = 0;
    int r = HttpcReadHeaderBlock(connection, s->buffer, kHttpcHeaderMax, &fill, &end);
    s->fill = fill;
    if (r != HTTPC_OK) {
        if (fill > 0) s->state = HTTPC_STATE_ERROR;
        return r;
    }
    s->hdr_end = end;
    if (HttpcParseHeaderBlock(s->buffer, s->hdr_end, &s->hdr, &s->hdr_lines_offset) != HTTPC_OK) {
        s->state = HTTPC_STATE_ERROR;
        return HTTPC_ERR_INVALID;
    }
    HttpcResponseHeader* h = &s->hdr;
    // The body begins right after the empty line, wherever field reading
    // stopped.
    s->read_pos = s->hdr_end;
    s->state = HTTPC_STATE_HEADER;
    const int status = h->status_code;
    const bool noBody = s->last_method == HTTPC_HEAD || (status >= 100 && status < 200) ||
                        status == 204 || status == 304;
    if (noBody) {
        h->chunked = 0;
        HttpcResponseEnd(s);
    } else if (h->chunked) {
        s->chunk_state = HTTPC_CHUNK_LENGTH;
    } else if (!h->has_content_length) {
        // Delimited by the end of the connection: cannot be kept alive.
        h->keep_alive = 0;
    }
    if (out) *out = *h;
    return HTTPC_OK;
}

int http_read_content(HttpcSession* s, char* buffer, int size) {
    if (!s || !buffer || size <= 0) {
        HTTPC_ERROR("Cannot read content.");
        return HTTPC_ERR_FAIL;
    }
    switch (s->state) {
        case HTTPC_STATE_IDLE:
            if (s->outstanding <= 0) {
                HTTPC_ERROR("Cannot read content, no outstanding requests. Session state %d", s->state);
                return HTTPC_ERR_INVALID;
            }
            // fall through
        case HTTPC_STATE_SENT: {
            int r = http_get_response_hdr(s, nullptr);
            if (r != HTTPC_OK) return r;
            if (s->hdr.status_code != 200) {
                HTTPC_ERROR("Not reading any content.");
                HTTPC_ERROR("HTTP status code: %d", s->hdr.status_code);
                return HTTPC_ERR_INVALID;
            }
            if (s->state != HTTPC_STATE_HEADER) return 0;  // no body
            break;
        }
        case HTTPC_STATE_HEADER:
        case HTTPC_STATE_CONTENT:
            if (s->chunk_state == HTTPC_CHUNK_BROKEN) return HTTPC_ERR_INVALID;
            break;
        default:
            HTTPC_ERROR("Cannot read content. Unknown state %d", s->state);
            return HTTPC_ERR_INVALID;
    }
    if (s->hdr.chunked) return HttpcResponseChunked(s, buffer, size);
    if (!s->hdr.has_content_length) {
        int r = HttpcBufferedRead(s, buffer, size);
        if (r > 0) {
            s->state = HTTPC_STATE_CONTENT;
            return r;
        }
        if (r == HTTPC_ERR_CLOSED) {
            HttpcResponseEnd(s);
            return 0;
        }
        HTTPC_ERROR("Error in reading content: %d", r);
        s->state = HTTPC_STATE_ERROR;
        return r;
    }
    uint64_t remaining = s->hdr.content_length - s->bytes_read;
    if (remaining == 0) {
        HttpcResponseEnd(s);
        return 0;
    }
    int want = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(size), remaining));
    int r = HttpcBufferedRead(s, buffer, want);
    if (r > 0) {
        s->bytes_read += static_cast<uint64_t>(r);
        s->state = HTTPC_STATE_CONTENT;
        return r;
    }
    HTTPC_ERROR("Error in reading content: %d", r);
    s->state = HTTPC_STATE_ERROR;
    return r < 0 ? r : HTTPC_ERR_CLOSED;
}

int http_get_response_hdr_value(HttpcSession* s, const char* name, char* value, size_t value_size) {
    if (!s || !name || !value || value_size == 0) {
        HTTPC_ERROR("Invalid state: %d. Cannot read hdr value", s ? s->state : -1);
        return HTTPC_ERR_FAIL;
    }
    if (HttpcResponseEnsureHeader(s, "value") != HTTPC_OK || s->hdr_lines_offset < 0) {
        return HTTPC_ERR_FAIL;
    }
    const char* p = s->buffer + s->hdr_lines_offset;
    const char* end = s->buffer + s->hdr_end;
    const size_t nameLen = std::strlen(name);
    HttpcField f;
    for (;;) {
        int r = HttpcNextField(&p, end, &f);
        if (r == 0) break;
        if (r < 0) {
            HTTPC_ERROR("Error in parsing header: %d", static_cast<int>(p - s->buffer));
            return HTTPC_ERR_INVALID;
        }
        if (f.name_len == nameLen && std::memcmp(f.name, name, nameLen) == 0) {
            HttpcCopy(value, value_size, f.value, f.value_len);
            return HTTPC_OK;
        }
    }
    return HTTPC_ERR_INVALID;
}

int http_get_response_hdr_all(HttpcSession* s, HttpcHeaderPair* pairs, int* count) {
    if (!s || !pairs || !count) {
        HTTPC_ERROR("Invalid state: %d. Cannot read hdr value", s ? s->state : -1);
        return HTTPC_ERR_FAIL;
    }
    if (*count <= 0) return 0;
    if (HttpcResponseEnsureHeader(s, "value") != HTTPC_OK || s->hdr_lines_offset < 0) {
        return HTTPC_ERR_FAIL;
    }
    int filled = 0;
    const char* p = s->buffer + s->hdr_lines_offset;
    const char* end = s->buffer + s->hdr_end;
    HttpcField f;
    while (filled < *count) {
        int r = HttpcNextField(&p, end, &f);
        if (r == 0) break;
        if (r < 0) {
            HTTPC_ERROR("Error in parsing header: %d", static_cast<int>(p - s->buffer));
            break;
        }
        HttpcCopy(pairs[filled].name, sizeof(pairs[filled].name), f.name, f.name_len);
        HttpcCopy(pairs[filled].value, sizeof(pairs[filled].value), f.value, f.value_len);
        ++filled;
    }
    *count = filled;
    return filled;
}

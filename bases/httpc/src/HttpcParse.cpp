#include "bases/httpc/src/HttpcParse.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "bases/httpc/src/HttpcInternal.h"

namespace {

// CRLF in [p, end), or null. The text may hold NUL bytes from a hostile
// peer, so nothing here relies on terminated strings.
const char* HttpcParseCrlf(const char* p, const char* end) {
    if (p >= end) return nullptr;
    return static_cast<const char*>(memmem(p, static_cast<size_t>(end - p), "\r\n", 2));
}

// One field line [p, lineEnd): false when it has no colon, an empty name or
// blanks in the name.
bool HttpcParseSplitField(const char* p, const char* lineEnd, HttpcField* field) {
    const char* colon = static_cast<const char*>(std::memchr(p, ':', lineEnd - p));
    if (!colon || colon == p) return false;
    for (const char* q = p; q < colon; ++q) {
        if (*q == ' ' || *q == '\t') return false;
    }
    const char* v = colon + 1;
    while (v < lineEnd && (*v == ' ' || *v == '\t')) ++v;
    const char* ve = lineEnd;
    while (ve > v && (ve[-1] == ' ' || ve[-1] == '\t')) --ve;
    field->name = p;
    field->name_len = static_cast<size_t>(colon - p);
    field->value = v;
    field->value_len = static_cast<size_t>(ve - v);
    return true;
}

bool HttpcParseNameIs(const HttpcField& f, const char* want) {
    return std::strlen(want) == f.name_len && strncasecmp(f.name, want, f.name_len) == 0;
}

// Strict unsigned decimal within 32 bits.
bool HttpcParseU32(const char* text, size_t len, uint32_t* out) {
    if (len == 0) return false;
    uint64_t value = 0;
    for (size_t i = 0; i < len; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        if (value > 0xFFFFFFFFull) return false;
    }
    *out = static_cast<uint32_t>(value);
    return true;
}

void HttpcParseKeepAlive(HttpcResponseHeader* h, const char* value) {
    const char* timeout = std::strstr(value, "timeout");
    if (!timeout) {
        HTTPC_TRACE("No timeout specified in response header.");
        HTTPC_TRACE("NAK'ing keep alive by force");
        h->keep_alive = 0;
        return;
    }
    int t = 0;
    if (std::sscanf(value, "timeout=%d", &t) != 1) {
        HTTPC_TRACE("timeout value not found !");
        h->keep_alive = 0;
        return;
    }
    const char* max = std::strstr(value, "max");
    if (!max) {
        HTTPC_TRACE("max value not found !");
        h->keep_alive = 0;
        return;
    }
    int m = 0;
    if (std::sscanf(max, "max=%d", &m) != 1) {
        HTTPC_TRACE("max value invalid !");
        h->keep_alive = 0;
        return;
    }
    h->keep_alive = 1;
    h->keep_alive_timeout = t;
    h->keep_alive_max = m;
}

// Hexadecimal length within 32 bits; what follows the digits is an
// extension (";name=value"), ignored.
bool HttpcParseChunkLength(const char* line, size_t len, uint32_t* out) {
    size_t i = 0;
    uint64_t value = 0;
    while (i < len && std::isxdigit(static_cast<unsigned char>(line[i]))) {
        char c = line[i];
        int d = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        value = value * 16 + static_cast<uint64_t>(d);
        if (value > 0xFFFFFFFFull) return false;
        ++i;
    }
    if (i == 0) return false;
    while (i < len && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i < len && line[i] != ';') return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

// Consumes the CRLF after chunk data: 0, or a failure code.
int HttpcParseChunkBoundary(HttpcByteSource& source) {
    char c[2];
    for (int i = 0; i < 2; ++i) {
        int r = source.Byte(&c[i]);
        if (r <= 0) {
            HTTPC_ERROR("Error while reading chunk len: %d", r);
            return r < 0 ? r : HTTPC_ERR_INVALID;
        }
    }
    return (c[0] == '\r' && c[1] == '\n') ? HTTPC_OK : HTTPC_ERR_INVALID;
}

int HttpcParseBreak(HttpcChunkDecoder* d, int code) {
    d->state = HTTPC_CHUNK_BROKEN;
    return code;
}

}  // namespace

int HttpcMemorySource::Read(char* buffer, int size) {
    if (pos_ >= size_) return HTTPC_ERR_CLOSED;
    size_t n = std::min(static_cast<size_t>(size > 0 ? size : 0), size_ - pos_);
    if (step_ > 0) n = std::min(n, step_);
    if (n == 0) return HTTPC_ERR_FAIL;
    std::memcpy(buffer, data_ + pos_, n);
    pos_ += n;
    return static_cast<int>(n);
}

int HttpcReadHeaderBlock(HttpcByteSource& source, char* buffer, int max, int* fill, int* end) {
    buffer[*fill] = '\0';
    for (;;) {
        if (*fill >= max) {
            HTTPC_ERROR("Header not found.");
            HTTPC_ERROR("The stream may be in inconsistent state or");
            HTTPC_ERROR("in a rare case, the header may be bigger that %d bytes", max);
            return HTTPC_ERR_INVALID;
        }
        int r = source.Read(buffer + *fill, max - *fill);
        if (r < 0) return r;
        // The empty line may straddle the previous read.
        int from = std::max(0, *fill - 3);
        *fill += r;
        buffer[*fill] = '\0';
        const char* found = static_cast<const char*>(
            memmem(buffer + from, static_cast<size_t>(*fill - from), "\r\n\r\n", 4));
        if (found) {
            *end = static_cast<int>(found - buffer) + 4;
            return HTTPC_OK;
        }
    }
}

int HttpcParseHeaderBlock(const char* text, int length, HttpcResponseHeader* out,
                          int* fieldsOffset) {
    std::memset(out, 0, sizeof(*out));
    HttpcResponseHeader* h = out;
    const char* buf = text;
    const char* end = text + length;
    const char* lineEnd = HttpcParseCrlf(buf, end);
    if (!lineEnd) {
        HTTPC_ERROR("Protocol mismatch in header.");
        return HTTPC_ERR_INVALID;
    }
    const char* slash = static_cast<const char*>(std::memchr(buf, '/', lineEnd - buf));
    if (!slash || slash - buf != 4 || strncasecmp(buf, "HTTP", 4) != 0) {
        HTTPC_ERROR("Protocol mismatch in header.");
        return HTTPC_ERR_INVALID;
    }
    HttpcCopy(h->protocol, sizeof(h->protocol), buf, 4);
    const char* ver = slash + 1;
    const char* blank = static_cast<const char*>(std::memchr(ver, ' ', lineEnd - ver));
    if (!blank) {
        HTTPC_ERROR("Protocol version not found.");
        return HTTPC_ERR_INVALID;
    }
    if (blank - ver == 3 && std::memcmp(ver, "1.0", 3) == 0) {
        h->version = 0;
        h->keep_alive = 0;
    } else if (blank - ver == 3 && std::memcmp(ver, "1.1", 3) == 0) {
        h->version = 1;
        h->keep_alive = 1;
    } else {
        HTTPC_ERROR("Protocol version mismatch.");
        return HTTPC_ERR_INVALID;
    }
    const char* code = blank + 1;
    int digits = 0;
    int status = 0;
    while (code + digits < lineEnd && digits < 3 && code[digits] >= '0' && code[digits] <= '9') {
        status = status * 10 + (code[digits] - '0');
        ++digits;
    }
    const char* afterCode = code + digits;
    if (digits != 3 || (afterCode < lineEnd && *afterCode != ' ')) {
        HTTPC_ERROR("Status code not found.");
        return HTTPC_ERR_INVALID;
    }
    h->status_code = status;
    const char* reason = afterCode < lineEnd ? afterCode + 1 : afterCode;
    if (reason > lineEnd) {
        HTTPC_ERROR("Status code string not found.");
        return HTTPC_ERR_INVALID;
    }
    HttpcCopy(h->reason, sizeof(h->reason), reason, static_cast<size_t>(lineEnd - reason));

    *fieldsOffset = static_cast<int>(lineEnd + 2 - buf);
    const char* p = lineEnd + 2;
    while (p < end) {
        const char* le = HttpcParseCrlf(p, end);
        if (!le) {
            HTTPC_ERROR("Header parsing error in pair %.*s", static_cast<int>(end - p), p);
            break;
        }
        if (le == p) break;  // the empty line
        HttpcField f;
        if (!HttpcParseSplitField(p, le, &f)) {
            std::string line(p, static_cast<size_t>(le - p));
            HTTPC_ERROR("Header parsing error in name %s", line.c_str());
            break;
        }
        std::string v(f.value, f.value_len);
        if (HttpcParseNameIs(f, "Server")) {
            HttpcCopy(h->server, sizeof(h->server), f.value, f.value_len);
        } else if (HttpcParseNameIs(f, "Content-Type")) {
            HttpcCopy(h->content_type, sizeof(h->content_type), f.value, f.value_len);
        } else if (HttpcParseNameIs(f, "Content-Encoding")) {
            HttpcCopy(h->content_encoding, sizeof(h->content_encoding), f.value, f.value_len);
        } else if (HttpcParseNameIs(f, "Last-Modified")) {
            h->last_modified = httpc_parse_http_date(v.c_str());
        } else if (HttpcParseNameIs(f, "Connection")) {
            h->keep_alive = strcasecmp(v.c_str(), "Keep-Alive") == 0 ? 1 : 0;
        } else if (HttpcParseNameIs(f, "Keep-Alive")) {
            HttpcParseKeepAlive(h, v.c_str());
        } else if (HttpcParseNameIs(f, "Content-Length")) {
            uint32_t length;
            if (!HttpcParseU32(f.value, f.value_len, &length)) {
                HTTPC_ERROR("Invalid Content-Length: %s", v.c_str());
                return HTTPC_ERR_INVALID;
            }
            h->content_length = length;
            h->has_content_length = 1;
        } else if (HttpcParseNameIs(f, "Transfer-Encoding")) {
            h->chunked = strcasecmp(v.c_str(), "chunked") == 0 ? 1 : 0;
        }
        p = le + 2;
    }
    return HTTPC_OK;
}

int HttpcNextField(const char** cursor, const char* end, HttpcField* field) {
    const char* p = *cursor;
    const char* le = HttpcParseCrlf(p, end);
    if (!le || le == p) return 0;
    if (!HttpcParseSplitField(p, le, field)) return HTTPC_ERR_INVALID;
    *cursor = le + 2;
    return 1;
}

int HttpcDecodeChunked(HttpcChunkDecoder* d, HttpcByteSource& source, char* buffer, int size) {
    if (!buffer || size <= 0) return HTTPC_ERR_FAIL;
    if (d->state == HTTPC_CHUNK_DATA && d->done == d->length) {
        // The data of a complete chunk went out with the last call; its
        // CRLF is checked now, before the next length line.
        if (HttpcParseChunkBoundary(source) != HTTPC_OK) {
            HTTPC_ERROR("Could not zap chunk boundary");
            return HttpcParseBreak(d, HTTPC_ERR_INVALID);
        }
        d->state = HTTPC_CHUNK_LENGTH;
    }
    if (d->state == HTTPC_CHUNK_LENGTH) {
        char line[kHttpcChunkLineMax];
        int n = 0;
        for (;;) {
            char c;
            int r = source.Byte(&c);
            if (r <= 0) {
                HTTPC_ERROR("Error while reading chunk len: %d", r);
                return HttpcParseBreak(d, r < 0 ? r : HTTPC_ERR_INVALID);
            }
            if (c == '\r') {
                r = source.Byte(&c);
                if (r <= 0 || c != '\n') {
                    HTTPC_ERROR("Unable to read len. No newline");
                    return HttpcParseBreak(d, HTTPC_ERR_INVALID);
                }
                break;
            }
            if (n == kHttpcChunkLineMax) {
                HTTPC_ERROR("Unable to read length. Header corrupted.");
                return HttpcParseBreak(d, HTTPC_ERR_INVALID);
            }
            line[n++] = c;
        }
        uint32_t length;
        if (!HttpcParseChunkLength(line, static_cast<size_t>(n), &length)) {
            HTTPC_ERROR("Unable to read length. Header corrupted.");
            return HttpcParseBreak(d, HTTPC_ERR_INVALID);
        }
        if (length == 0) {
            if (HttpcParseChunkBoundary(source) != HTTPC_OK) {
                HTTPC_ERROR("At end of transaction, ");
                HTTPC_ERROR("could not zap chunk boundary");
                return HttpcParseBreak(d, HTTPC_ERR_INVALID);
            }
            d->state = HTTPC_CHUNK_NONE;
            return 0;
        }
        d->length = length;
        d->done = 0;
        d->state = HTTPC_CHUNK_DATA;
    }
    if (d->state != HTTPC_CHUNK_DATA) return HttpcParseBreak(d, HTTPC_ERR_INVALID);
    uint64_t remaining = d->length - d->done;
    int want = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(size), remaining));
    int r = source.Read(buffer, want);
    if (r <= 0) {
        HTTPC_ERROR("Failed to read chunk data: %d", r);
        return HttpcParseBreak(d, r < 0 ? r : HTTPC_ERR_CLOSED);
    }
    d->done += static_cast<uint64_t>(r);
    return r;
}

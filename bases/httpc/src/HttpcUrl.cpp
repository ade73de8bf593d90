// URLs of the HTTP client: splitting, parsing into a work buffer, and the
// form that may be logged.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "bases/httpc/include/Httpc.h"
#include "bases/httpc/src/HttpcInternal.h"

namespace {

// Strict decimal port 1..65535.
bool HttpcUrlPort(const char* text, size_t len, unsigned* port) {
    if (len == 0 || len > 5) return false;
    unsigned value = 0;
    for (size_t i = 0; i < len; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    if (value == 0 || value > 65535) return false;
    *port = value;
    return true;
}

}  // namespace

void HttpcCopy(char* out, size_t size, const char* text, size_t len) {
    if (size == 0) return;
    size_t n = std::min(len, size - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

bool HttpcIsLiteralAddress(const char* host) {
    unsigned char tmp[sizeof(struct in6_addr)];
    return inet_pton(AF_INET, host, tmp) == 1 || inet_pton(AF_INET6, host, tmp) == 1;
}

bool HttpcHasControl(const char* text, size_t len, bool allowSpace) {
    for (size_t i = 0; i < len; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) {
            if (c == '\t' && allowSpace) continue;
            return true;
        }
        if (c == ' ' && !allowSpace) return true;
    }
    return false;
}

int HttpcSplitUrl(const char* url, HttpcUrlSplit* out) {
    const char* rest = url;
    const char* sep = std::strstr(url, "://");
    if (sep) {
        out->scheme = url;
        out->schemeLen = static_cast<size_t>(sep - url);
        rest = sep + 3;
    }
    size_t authLen = std::strcspn(rest, "/?#");
    const char* authEnd = rest + authLen;
    // User information ("user:password@") is not used for anything.
    const char* at = nullptr;
    for (const char* p = rest; p < authEnd; ++p) {
        if (*p == '@') at = p;
    }
    const char* host = at ? at + 1 : rest;
    if (host < authEnd && *host == '[') {
        const char* close = static_cast<const char*>(std::memchr(host, ']', authEnd - host));
        if (!close) return HTTPC_ERR_INVALID;
        out->host = host + 1;
        out->hostLen = static_cast<size_t>(close - host - 1);
        const char* after = close + 1;
        if (after < authEnd) {
            if (*after != ':') return HTTPC_ERR_INVALID;
            out->hasPort = true;
            out->port = after + 1;
            out->portLen = static_cast<size_t>(authEnd - after - 1);
        }
    } else {
        const char* colon = static_cast<const char*>(std::memchr(host, ':', authEnd - host));
        out->host = host;
        out->hostLen = static_cast<size_t>((colon ? colon : authEnd) - host);
        if (colon) {
            out->hasPort = true;
            out->port = colon + 1;
            out->portLen = static_cast<size_t>(authEnd - colon - 1);
        }
    }
    if (*authEnd == '/' || *authEnd == '?') {
        out->path = authEnd;
        out->pathLen = std::strcspn(authEnd, "#");
    }
    return HTTPC_OK;
}

int http_parse_URL(const char* url, char* work, size_t work_size, HttpcUrlParts* out) {
    if (!url || !work || !out) {
        HTTPC_ERROR("NULL pointer(s) received as argument.");
        return HTTPC_ERR_FAIL;
    }
    size_t len = std::strlen(url);
    if (work_size < len + 10) {
        HTTPC_ERROR("Cannot parse URL");
        HTTPC_ERROR("Temporary buffer size is less than required");
        return HTTPC_ERR_FAIL;
    }
    HttpcUrlSplit split;
    if (HttpcSplitUrl(url, &split) != HTTPC_OK) {
        HTTPC_ERROR("Cannot parse URL");
        return HTTPC_ERR_INVALID;
    }
    unsigned port = 80;
    if (split.hasPort && !HttpcUrlPort(split.port, split.portLen, &port)) {
        std::string text(split.port, split.portLen);
        HTTPC_ERROR("Port number parsing failed: %s", text.c_str());
        return HTTPC_ERR_INVALID;
    }
    // Lay the parts out one after another, each terminated; the path gains
    // a leading "/" when the URL has only a query.
    char* w = work;
    out->scheme = nullptr;
    if (split.scheme) {
        out->scheme = w;
        std::memcpy(w, split.scheme, split.schemeLen);
        w += split.schemeLen;
        *w++ = '\0';
    }
    out->host = w;
    std::memcpy(w, split.host, split.hostLen);
    w += split.hostLen;
    *w++ = '\0';
    out->port = port;
    out->path = nullptr;
    if (split.path) {
        out->path = w;
        if (*split.path == '?') *w++ = '/';
        std::memcpy(w, split.path, split.pathLen);
        w += split.pathLen;
        *w = '\0';
    }
    return HTTPC_OK;
}

void httpc_url_for_log(const char* url, char* out, size_t out_size) {
    if (!out || out_size == 0) return;
    if (!url) {
        HttpcCopy(out, out_size, "(null)", 6);
        return;
    }
    HttpcUrlSplit split;
    if (HttpcSplitUrl(url, &split) != HTTPC_OK) {
        HttpcCopy(out, out_size, "(bad url)", 9);
        return;
    }
    std::string text;
    if (split.scheme) text.append(split.scheme, split.schemeLen).append("://");
    bool v6 = std::memchr(split.host, ':', split.hostLen) != nullptr;
    if (v6) text.push_back('[');
    text.append(split.host, split.hostLen);
    if (v6) text.push_back(']');
    if (split.hasPort) text.append(":").append(split.port, split.portLen);
    if (split.path) text.append(split.path, std::strcspn(split.path, "?#"));
    HttpcCopy(out, out_size, text.data(), text.size());
}

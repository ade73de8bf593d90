// Sessions, transport, TLS, requests and responses of the HTTP client.
#include "bases/httpc/src/Httpc.h"

// clang-format off
#include <wolfssl/options.h>
#include <wolfssl/ssl.h>
#include <wolfssl/error-ssl.h>
#include <wolfssl/wolfcrypt/error-crypt.h>
#include <wolfssl/wolfcrypt/ecc.h>
// clang-format on

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "bases/common/sdk_log.h"
#include "bases/httpc/src/HttpcDomain.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"

#define HTTPC_TRACE(...) SDK_LOGLN(2, __VA_ARGS__)
#define HTTPC_ERROR(...) SDK_LOGLN(8, __VA_ARGS__)

namespace {

constexpr int64_t kHttpcBudgetUs = 15000000;      // connect, send, receive, handshake
constexpr int64_t kHttpcSelectUs = 10000000;      // one wait for response bytes
constexpr int kHttpcHeaderMax = HTTPC_BUFFER_SIZE - 1;
// The buffer holds a 4095-character request header plus its closing CRLF,
// and a URL of up to 4095 characters with the room URL parsing needs.
constexpr size_t kHttpcBufferAlloc = HTTPC_BUFFER_SIZE + 16;
constexpr int kHttpcChunkLineMax = 32;

const char kHttpcCipherList[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384";
const char kHttpcDefaultCaFile[] = "/opt/pelux/ca-bundle-add.crt";

std::atomic<int> g_httpcIpv6First{0};
std::mutex g_httpcSslWriteMutex;
std::mutex g_httpcCaMutex;
std::string g_httpcDefaultCa = kHttpcDefaultCaFile;
std::once_flag g_httpcWolfInit;

// ---------------------------------------------------------------------------
// Small helpers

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

// Bytes that must never reach a request line or header: they would end it
// early and let URL or header text add lines of its own.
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

// Waits for one descriptor; 1 ready, 0 deadline passed, -1 error. The
// deadline is on the clock seam's monotonic clock.
int HttpcWaitFd(int fd, short events, int64_t deadlineUs) {
    for (;;) {
        int64_t slice = Board::Clock::WaitSliceUs(deadlineUs);
        if (slice <= 0) return 0;
        int ms = static_cast<int>(std::min<int64_t>((slice + 999) / 1000, 1000));
        struct pollfd pfd = {fd, events, 0};
        int r = ::poll(&pfd, 1, ms);
        if (r > 0) return 1;  // errors and hang-ups show in the next call
        if (r < 0 && errno != EINTR) return -1;
    }
}

// ---------------------------------------------------------------------------
// URLs

struct HttpcUrlSplit {
    const char* scheme = nullptr;
    size_t schemeLen = 0;
    const char* host = nullptr;
    size_t hostLen = 0;
    const char* port = nullptr;     // digits after ':' (may be empty)
    size_t portLen = 0;
    bool hasPort = false;
    const char* path = nullptr;     // from '/' or '?', fragment excluded
    size_t pathLen = 0;
};

// Splits without writing; -2 for a malformed authority.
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
        if (!close) return -2;
        out->host = host + 1;
        out->hostLen = static_cast<size_t>(close - host - 1);
        const char* after = close + 1;
        if (after < authEnd) {
            if (*after != ':') return -2;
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
    return 0;
}

// Strict decimal port 1..65535.
bool HttpcParsePort(const char* text, size_t len, unsigned* port) {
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

// ---------------------------------------------------------------------------
// Session life

HttpcSession* HttpcNewSession() {
    auto* s = static_cast<HttpcSession*>(std::calloc(1, sizeof(HttpcSession)));
    if (!s) return nullptr;
    s->sock = -1;
    s->hdr_lines_offset = -1;
    return s;
}

void HttpcFreeSession(HttpcSession* s) {
    if (!s) return;
    if (s->ssl) {
        // One close_notify; the peer's answer is not awaited (the socket
        // closes right after, and waiting would stall every close).
        wolfSSL_shutdown(s->ssl);
        wolfSSL_free(s->ssl);
        s->ssl = nullptr;
    }
    if (s->sock >= 0) {
        ::shutdown(s->sock, SHUT_RDWR);
        ::close(s->sock);
        s->sock = -1;
    }
    if (s->ssl_session) wolfSSL_SESSION_free(s->ssl_session);
    if (s->ssl_ctx) wolfSSL_CTX_free(s->ssl_ctx);
    std::free(s->buffer);
    std::free(s);
}

int HttpcConnectCandidate(const char* ip, unsigned port, int* sockOut, bool* isV6) {
    HTTPC_TRACE("start tcp connect, ipaddr:%s,port:%d", ip, static_cast<int>(port));
    struct sockaddr_storage addr;
    std::memset(&addr, 0, sizeof(addr));
    socklen_t addrLen;
    auto* sin6 = reinterpret_cast<struct sockaddr_in6*>(&addr);
    auto* sin = reinterpret_cast<struct sockaddr_in*>(&addr);
    if (std::strchr(ip, ':') && inet_pton(AF_INET6, ip, &sin6->sin6_addr) == 1) {
        sin6->sin6_family = AF_INET6;
        sin6->sin6_port = htons(static_cast<uint16_t>(port));
        addrLen = sizeof(*sin6);
        *isV6 = true;
    } else if (inet_pton(AF_INET, ip, &sin->sin_addr) == 1) {
        sin->sin_family = AF_INET;
        sin->sin_port = htons(static_cast<uint16_t>(port));
        addrLen = sizeof(*sin);
        *isV6 = false;
    } else {
        HTTPC_ERROR("invalid ipaddr:%s", ip);
        return -2;
    }
    const char* mode = *isV6 ? "ipv6" : "ipv4";
    int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        HTTPC_ERROR("Unable to create socket");
        return -1;
    }
    struct timeval tv = {15, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    const int64_t deadline = Board::Clock::MonotonicUs() + kHttpcBudgetUs;
    int r = ::connect(fd, reinterpret_cast<struct sockaddr*>(&addr), addrLen);
    if (r == 0 || errno == EISCONN) {
        HTTPC_TRACE("connect server successfully, SocketID(%d)!", fd);
        *sockOut = fd;
        return 0;
    }
    if (errno != EINPROGRESS && errno != EINTR && errno != EALREADY) {
        HTTPC_ERROR("connect error! errno:%d   ipv6mode:%d", errno, *isV6 ? 1 : 0);
        ::close(fd);
        return -1;
    }
    HTTPC_TRACE("connect in progress, mode:%s", mode);
    int w = HttpcWaitFd(fd, POLLOUT, deadline);
    if (w <= 0) {
        if (w == 0) {
            HTTPC_ERROR("connect time out...");
        } else {
            HTTPC_ERROR("connect error! errno:%d   ipv6mode:%d", errno, *isV6 ? 1 : 0);
        }
        ::close(fd);
        return -1;
    }
    int soError = 0;
    socklen_t len = sizeof(soError);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
        HTTPC_ERROR("connect error, SocketID(%d)!  error===%d  errno==%d", fd, soError, errno);
        ::close(fd);
        return -1;
    }
    HTTPC_TRACE("connect server successfully, SocketID(%d)!", fd);
    *sockOut = fd;
    return 0;
}

std::string HttpcResolveCaPath(const char* caFile) {
    std::string device;
    if (caFile && *caFile) {
        device = caFile;
    } else {
        std::lock_guard<std::mutex> lock(g_httpcCaMutex);
        device = g_httpcDefaultCa;
    }
    return Board::Path(device);
}

bool HttpcIsVerifyError(int err) {
    switch (err) {
        case DOMAIN_NAME_MISMATCH:
        case IPADDR_MISMATCH:
        case ASN_NO_SIGNER_E:
        case ASN_AFTER_DATE_E:
        case ASN_BEFORE_DATE_E:
        case ASN_SIG_CONFIRM_E:
        case ASN_SELF_SIGNED_E:
        case VERIFY_CERT_ERROR:
        case ASN_PARSE_E:
            return true;
        default:
            return false;
    }
}

#ifdef FP_ECC
// wolfSSL keeps an ECC speed-up table per thread (megabytes) that only the
// thread itself can free: release it when a thread that did TLS ends.
struct HttpcEccCacheRelease {
    ~HttpcEccCacheRelease() { wc_ecc_fp_free(); }
};
#endif

void HttpcHoldEccCache() {
#ifdef FP_ECC
    thread_local HttpcEccCacheRelease release;
    (void)release;
#endif
}

int HttpcTlsSetup(HttpcSession* s, const char* caFile) {
    std::call_once(g_httpcWolfInit, [] { wolfSSL_Init(); });
    HttpcHoldEccCache();
    s->ssl_ctx = wolfSSL_CTX_new(wolfTLSv1_2_client_method());
    if (!s->ssl_ctx) {
        HTTPC_ERROR("SSL_CTX_new failed");
        return -1;
    }
    // Extra entropy for the TLS generator, from the kernel (never from the
    // C library's rand(), which is predictable and process-wide).
    unsigned char seed[64];
    ssize_t got = getrandom(seed, sizeof(seed), GRND_NONBLOCK);
    if (got > 0) wolfSSL_RAND_seed(seed, static_cast<int>(got));
    if (wolfSSL_CTX_set_cipher_list(s->ssl_ctx, kHttpcCipherList) != WOLFSSL_SUCCESS) {
        HTTPC_ERROR("set cipher list failed");
        return -1;
    }
    if (wolfSSL_CTX_UseSupportedCurve(s->ssl_ctx, WOLFSSL_ECC_SECP256R1) != WOLFSSL_SUCCESS) {
        HTTPC_ERROR("set supported curve failed");
        return -1;
    }
    if (http_ssl_connect_server(s->host, caFile, &s->ssl, s->ssl_ctx, nullptr, s->sock) != 0) {
        return -1;
    }
    s->ssl_session = wolfSSL_get1_session(s->ssl);
    return 0;
}

// ---------------------------------------------------------------------------
// Buffered input: bytes already in the session buffer first.

int HttpcBufferedRead(HttpcSession* s, char* dst, int n) {
    if (s->read_pos < s->fill) {
        int c = std::min(n, s->fill - s->read_pos);
        std::memcpy(dst, s->buffer + s->read_pos, static_cast<size_t>(c));
        s->read_pos += c;
        return c;
    }
    return _http_raw_recv(s, dst, n, true);
}

// One byte (chunk framing); refills the buffer from the connection, which
// ends the life of the header text held there.
int HttpcBufferedByte(HttpcSession* s, char* c) {
    if (s->read_pos >= s->fill) {
        int r = _http_raw_recv(s, s->buffer, kHttpcHeaderMax, true);
        if (r <= 0) return r < 0 ? r : -12;
        s->fill = r;
        s->read_pos = 0;
        s->buffer[r] = '\0';
        s->hdr_lines_offset = -1;
        s->hdr_end = 0;
        s->body_text = nullptr;
    }
    *c = s->buffer[s->read_pos++];
    return 1;
}

// ---------------------------------------------------------------------------
// Request text

bool HttpcAppend(HttpcSession* s, const char* text, size_t len) {
    if (static_cast<size_t>(s->fill) + len > static_cast<size_t>(kHttpcHeaderMax)) return false;
    std::memcpy(s->buffer + s->fill, text, len);
    s->fill += static_cast<int>(len);
    s->buffer[s->fill] = '\0';
    return true;
}

// name, separator, value, CRLF. -1 bad arguments or state, -2 no room.
int HttpcAddHeaderLine(HttpcSession* s, const char* name, const char* value, const char* sep) {
    if (!s || !name || !value || s->state != HTTPC_STATE_PREPARED || !s->buffer) {
        HTTPC_ERROR("Cannot add header");
        return -1;
    }
    size_t nameLen = std::strlen(name);
    size_t valueLen = std::strlen(value);
    if (nameLen == 0 || HttpcHasControl(name, nameLen, false) ||
        HttpcHasControl(value, valueLen, true)) {
        HTTPC_ERROR("Cannot add header");
        return -1;
    }
    if (static_cast<size_t>(s->fill) + nameLen + valueLen + 4 > static_cast<size_t>(kHttpcHeaderMax)) {
        HTTPC_ERROR("Cannot add header, no room for %s", name);
        return -2;
    }
    HttpcAppend(s, name, nameLen);
    HttpcAppend(s, sep, std::strlen(sep));
    HttpcAppend(s, value, valueLen);
    HttpcAppend(s, "\r\n", 2);
    return 0;
}

// A chunk of the request body: "%x\r\n", data, "\r\n".
int HttpcSendChunk(HttpcSession* s, const char* data, int length) {
    char head[16];
    int headLen = std::snprintf(head, sizeof(head), "%x\r\n", static_cast<unsigned>(length));
    if (_http_raw_send(s, head, headLen) != headLen) return -3;
    if (length > 0 && _http_raw_send(s, data, length) != length) return -3;
    if (_http_raw_send(s, "\r\n", 2) != 2) return -3;
    return 0;
}

// A piece of the request body: a chunk when the request is chunked. 0 or -3.
int HttpcSendBody(HttpcSession* s, bool chunked, const char* data, int length) {
    if (chunked) return HttpcSendChunk(s, data, length);
    return _http_raw_send(s, data, length) == length ? 0 : -3;
}

// ---------------------------------------------------------------------------
// Response header

// CRLF in [p, end), or null. The header text may hold NUL bytes from a
// hostile peer, so nothing here relies on terminated strings.
const char* HttpcFindCrlf(const char* p, const char* end) {
    if (p >= end) return nullptr;
    return static_cast<const char*>(memmem(p, static_cast<size_t>(end - p), "\r\n", 2));
}

// One header line in [p, end): name and value spans. False when the line
// has no colon or an empty name.
bool HttpcSplitField(const char* p, const char* lineEnd, const char** name, size_t* nameLen,
                     const char** value, size_t* valueLen) {
    const char* colon = static_cast<const char*>(std::memchr(p, ':', lineEnd - p));
    if (!colon || colon == p) return false;
    for (const char* q = p; q < colon; ++q) {
        if (*q == ' ' || *q == '\t') return false;
    }
    const char* v = colon + 1;
    while (v < lineEnd && (*v == ' ' || *v == '\t')) ++v;
    const char* ve = lineEnd;
    while (ve > v && (ve[-1] == ' ' || ve[-1] == '\t')) --ve;
    *name = p;
    *nameLen = static_cast<size_t>(colon - p);
    *value = v;
    *valueLen = static_cast<size_t>(ve - v);
    return true;
}

bool HttpcNameIs(const char* name, size_t len, const char* want) {
    return std::strlen(want) == len && strncasecmp(name, want, len) == 0;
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

// Status line and fields of the header block buffer[0, hdr_end).
// 0, or -2 with the reason logged.
int HttpcParseHeader(HttpcSession* s) {
    HttpcResponseHeader* h = &s->hdr;
    char* buf = s->buffer;
    const char* end = buf + s->hdr_end;
    const char* lineEnd = HttpcFindCrlf(buf, end);
    if (!lineEnd) {
        HTTPC_ERROR("Protocol mismatch in header.");
        return -2;
    }
    const char* slash = static_cast<const char*>(std::memchr(buf, '/', lineEnd - buf));
    if (!slash || slash - buf != 4 || strncasecmp(buf, "HTTP", 4) != 0) {
        HTTPC_ERROR("Protocol mismatch in header.");
        return -2;
    }
    HttpcCopy(h->protocol, sizeof(h->protocol), buf, 4);
    const char* ver = slash + 1;
    const char* blank = static_cast<const char*>(std::memchr(ver, ' ', lineEnd - ver));
    if (!blank) {
        HTTPC_ERROR("Protocol version not found.");
        return -2;
    }
    if (blank - ver == 3 && std::memcmp(ver, "1.0", 3) == 0) {
        h->version = 0;
        h->keep_alive = 0;
    } else if (blank - ver == 3 && std::memcmp(ver, "1.1", 3) == 0) {
        h->version = 1;
        h->keep_alive = 1;
    } else {
        HTTPC_ERROR("Protocol version mismatch.");
        return -2;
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
        return -2;
    }
    h->status_code = status;
    const char* reason = afterCode < lineEnd ? afterCode + 1 : afterCode;
    if (reason > lineEnd) {
        HTTPC_ERROR("Status code string not found.");
        return -2;
    }
    HttpcCopy(h->reason, sizeof(h->reason), reason, static_cast<size_t>(lineEnd - reason));

    s->hdr_lines_offset = static_cast<int>(lineEnd + 2 - buf);
    const char* p = lineEnd + 2;
    while (p < end) {
        const char* le = HttpcFindCrlf(p, end);
        if (!le) {
            HTTPC_ERROR("Header parsing error in pair %.*s", static_cast<int>(end - p), p);
            break;
        }
        if (le == p) break;  // the empty line
        if (le + 2 > end) {
            HTTPC_ERROR("Hdr parsing over bound:len: %d pair_len: %d", static_cast<int>(end - p),
                        static_cast<int>(le - p));
            break;
        }
        const char* name;
        const char* value;
        size_t nameLen, valueLen;
        if (!HttpcSplitField(p, le, &name, &nameLen, &value, &valueLen)) {
            std::string line(p, static_cast<size_t>(le - p));
            HTTPC_ERROR("Header parsing error in name %s", line.c_str());
            break;
        }
        std::string v(value, valueLen);
        if (HttpcNameIs(name, nameLen, "Server")) {
            HttpcCopy(h->server, sizeof(h->server), value, valueLen);
        } else if (HttpcNameIs(name, nameLen, "Content-Type")) {
            HttpcCopy(h->content_type, sizeof(h->content_type), value, valueLen);
        } else if (HttpcNameIs(name, nameLen, "Content-Encoding")) {
            HttpcCopy(h->content_encoding, sizeof(h->content_encoding), value, valueLen);
        } else if (HttpcNameIs(name, nameLen, "Last-Modified")) {
            h->last_modified = httpc_parse_http_date(v.c_str());
        } else if (HttpcNameIs(name, nameLen, "Connection")) {
            h->keep_alive = strcasecmp(v.c_str(), "Keep-Alive") == 0 ? 1 : 0;
        } else if (HttpcNameIs(name, nameLen, "Keep-Alive")) {
            HttpcParseKeepAlive(h, v.c_str());
        } else if (HttpcNameIs(name, nameLen, "Content-Length")) {
            uint32_t length;
            if (!HttpcParseU32(value, valueLen, &length)) {
                HTTPC_ERROR("Invalid Content-Length: %s", v.c_str());
                return -2;
            }
            h->content_length = length;
            h->has_content_length = 1;
        } else if (HttpcNameIs(name, nameLen, "Transfer-Encoding")) {
            h->chunked = strcasecmp(v.c_str(), "chunked") == 0 ? 1 : 0;
        }
        p = le + 2;
    }
    return 0;
}

// Forgets the previous response: its header and any body bytes buffered.
void HttpcClearResponse(HttpcSession* s) {
    std::memset(&s->hdr, 0, sizeof(s->hdr));
    s->read_pos = 0;
    s->hdr_lines_offset = -1;
    s->hdr_end = 0;
    s->body_text = nullptr;
    s->bytes_read = 0;
}

void HttpcEndResponse(HttpcSession* s) {
    if (s->outstanding > 0) --s->outstanding;
    s->chunk_state = HTTPC_CHUNK_NONE;
    s->state = s->hdr.keep_alive ? HTTPC_STATE_IDLE : HTTPC_STATE_FINISHED;
}

// Makes sure the header of the answered request is read (queries).
int HttpcEnsureHeader(HttpcSession* s, const char* what) {
    if (s->outstanding > 0 && s->state == HTTPC_STATE_HEADER) return 0;
    if (s->outstanding > 0 && (s->state == HTTPC_STATE_IDLE || s->state == HTTPC_STATE_SENT)) {
        if (http_get_response_hdr(s, nullptr) != 0) {
            HTTPC_ERROR("Unable to get resp header.");
            return -1;
        }
        return 0;
    }
    HTTPC_ERROR("Invalid state: %d. Cannot read hdr %s", s->state, what);
    return -1;
}

// --- chunked body ---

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
    // What follows the digits is an extension (";name=value"), ignored.
    if (i < len && line[i] != ';') return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

int HttpcBreakChunk(HttpcSession* s, int code) {
    s->chunk_state = HTTPC_CHUNK_BROKEN;
    s->state = HTTPC_STATE_ERROR;
    return code;
}

// Consumes the CRLF after chunk data.
int HttpcZapChunkBoundary(HttpcSession* s) {
    char c[2];
    for (int i = 0; i < 2; ++i) {
        int r = HttpcBufferedByte(s, &c[i]);
        if (r <= 0) {
            HTTPC_ERROR("Error while reading chunk len: %d", r);
            return r < 0 ? r : -2;
        }
    }
    return (c[0] == '\r' && c[1] == '\n') ? 0 : -2;
}

int HttpcReadChunked(HttpcSession* s, char* buffer, int size) {
    if (s->chunk_state == HTTPC_CHUNK_DATA && s->bytes_read == s->chunk_len) {
        // The data of a complete chunk went to the caller with the last
        // call; its CRLF is checked now, before the next length line.
        if (HttpcZapChunkBoundary(s) != 0) {
            HTTPC_ERROR("Could not zap chunk boundary");
            return HttpcBreakChunk(s, -2);
        }
        s->chunk_state = HTTPC_CHUNK_LENGTH;
    }
    if (s->chunk_state == HTTPC_CHUNK_LENGTH) {
        char line[kHttpcChunkLineMax];
        int n = 0;
        for (;;) {
            char c;
            int r = HttpcBufferedByte(s, &c);
            if (r <= 0) {
                HTTPC_ERROR("Error while reading chunk len: %d", r);
                return HttpcBreakChunk(s, r < 0 ? r : -2);
            }
            if (c == '\r') {
                r = HttpcBufferedByte(s, &c);
                if (r <= 0 || c != '\n') {
                    HTTPC_ERROR("Unable to read len. No newline");
                    return HttpcBreakChunk(s, -2);
                }
                break;
            }
            if (n == kHttpcChunkLineMax - 1) {
                HTTPC_ERROR("Unable to read length. Header corrupted.");
                return HttpcBreakChunk(s, -2);
            }
            line[n++] = c;
        }
        uint32_t length;
        if (!HttpcParseChunkLength(line, static_cast<size_t>(n), &length)) {
            HTTPC_ERROR("Unable to read length. Header corrupted.");
            return HttpcBreakChunk(s, -2);
        }
        if (length == 0) {
            if (HttpcZapChunkBoundary(s) != 0) {
                HTTPC_ERROR("At end of transaction, ");
                HTTPC_ERROR("could not zap chunk boundary");
                return HttpcBreakChunk(s, -2);
            }
            HttpcEndResponse(s);
            return 0;
        }
        s->chunk_len = length;
        s->bytes_read = 0;
        s->chunk_state = HTTPC_CHUNK_DATA;
    }
    if (s->chunk_state != HTTPC_CHUNK_DATA) return HttpcBreakChunk(s, -2);
    s->state = HTTPC_STATE_CONTENT;
    uint64_t remaining = s->chunk_len - s->bytes_read;
    int want = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(size), remaining));
    int r = HttpcBufferedRead(s, buffer, want);
    if (r <= 0) {
        HTTPC_ERROR("Failed to read chunk data: %d", r);
        return HttpcBreakChunk(s, r < 0 ? r : -12);
    }
    s->bytes_read += static_cast<uint64_t>(r);
    return r;
}

}  // namespace

// ===========================================================================
// URLs

int http_parse_URL(const char* url, char* work, size_t work_size, HttpcUrlParts* out) {
    if (!url || !work || !out) {
        HTTPC_ERROR("NULL pointer(s) received as argument.");
        return -1;
    }
    size_t len = std::strlen(url);
    if (work_size < len + 10) {
        HTTPC_ERROR("Cannot parse URL");
        HTTPC_ERROR("Temporary buffer size is less than required");
        return -1;
    }
    HttpcUrlSplit split;
    if (HttpcSplitUrl(url, &split) != 0) {
        HTTPC_ERROR("Cannot parse URL");
        return -2;
    }
    unsigned port = 80;
    if (split.hasPort && !HttpcParsePort(split.port, split.portLen, &port)) {
        std::string text(split.port, split.portLen);
        HTTPC_ERROR("Port number parsing failed: %s", text.c_str());
        return -2;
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
    return 0;
}

void httpc_url_for_log(const char* url, char* out, size_t out_size) {
    if (!out || out_size == 0) return;
    if (!url) {
        HttpcCopy(out, out_size, "(null)", 6);
        return;
    }
    HttpcUrlSplit split;
    if (HttpcSplitUrl(url, &split) != 0) {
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

// ===========================================================================
// Sessions

int http_open_session(HttpcSession** out, const char* url, const char* ca_file, int flags,
                      uint8_t* ipv6_used) {
    ::signal(SIGPIPE, SIG_IGN);
    if (!out || !url) {
        HTTPC_ERROR("Cannot create session.");
        HTTPC_ERROR("NULL pointer(s) received as argument.");
        return -1;
    }
    HttpcSession* s = HttpcNewSession();
    if (!s) {
        HTTPC_ERROR("Could not allocate session object");
        return -2;
    }
    s->buffer = static_cast<char*>(std::malloc(kHttpcBufferAlloc));
    if (!s->buffer) {
        HTTPC_ERROR("Could not allocate prefetch buffer");
        HttpcFreeSession(s);
        return -2;
    }
    size_t urlLen = std::strlen(url);
    if (urlLen >= HTTPC_BUFFER_SIZE || HttpcHasControl(url, urlLen, false)) {
        HTTPC_ERROR("Host name corrupt");
        HttpcFreeSession(s);
        return -2;
    }
    HttpcUrlParts parts;
    int ret = http_parse_URL(url, s->buffer, kHttpcBufferAlloc, &parts);
    if (ret != 0) {
        HttpcFreeSession(s);
        return ret;
    }
    bool tls = (flags & HTTPC_OPEN_FORCE_TLS) != 0;
    if (parts.scheme && std::strcmp(parts.scheme, "https") == 0) tls = true;
    unsigned port = parts.port;
    if (tls && port == 80) port = 443;
    size_t hostLen = std::strlen(parts.host);
    if (hostLen == 0 || hostLen > HTTPC_HOST_MAX) {
        HTTPC_ERROR("Host name corrupt");
        HttpcFreeSession(s);
        return -2;
    }
    std::memcpy(s->host, parts.host, hostLen + 1);
    HTTPC_TRACE("Connecting .. %s:%d", s->host, static_cast<int>(port));

    // Candidates: a literal address alone, or a name's addresses from the
    // host cache in the preferred order.
    const char* candidates[2] = {nullptr, nullptr};
    HttpcHostAddress address{};
    bool isName = !HttpcIsLiteralAddress(s->host);
    if (isName && std::strchr(s->host, ':')) {
        // Only a bracketed IPv6 literal can hold a colon here.
        HTTPC_ERROR("invalid ipaddr:%s", s->host);
        HttpcFreeSession(s);
        return -2;
    }
    if (isName) {
        if (httpc_async_gethostbyname(s->host, &address) != 0) {
            HTTPC_ERROR("get host ip[%s] fail", s->host);
            HttpcFreeSession(s);
            return -15;
        }
        if (!address.ipv4[0] && !address.ipv6[0]) {
            HTTPC_ERROR("host ip NULL");
            HttpcFreeSession(s);
            return -15;
        }
        if (httpc_get_ipv6_first()) {
            HTTPC_TRACE("ipv6 first");
            candidates[0] = address.ipv6;
            candidates[1] = address.ipv4;
        } else {
            candidates[0] = address.ipv4;
            candidates[1] = address.ipv6;
        }
    } else {
        candidates[0] = s->host;
    }
    ret = -1;
    bool isV6 = false;
    for (const char* candidate : candidates) {
        if (!candidate || !*candidate) continue;
        ret = HttpcConnectCandidate(candidate, port, &s->sock, &isV6);
        if (ret == 0) break;
        if (isName) reset_cache_ip_info(s->host, candidate);
    }
    if (ret != 0) {
        HttpcFreeSession(s);
        return ret;
    }
    if (ipv6_used) *ipv6_used = isV6 ? 1 : 0;
    if (tls && HttpcTlsSetup(s, ca_file) != 0) {
        HttpcFreeSession(s);
        return -14;
    }
    s->state = HTTPC_STATE_IDLE;
    HTTPC_TRACE("http_open_session success");
    *out = s;
    return 0;
}

int http_close_session(HttpcSession** session) {
    ::signal(SIGPIPE, SIG_IGN);
    if (!session || !*session) return -1;
    HttpcFreeSession(*session);
    *session = nullptr;
    return 0;
}

// ===========================================================================
// Transport

int _http_raw_send(HttpcSession* s, const char* data, int length) {
    if (!s || !data || length < 0 || s->sock < 0) return -1;
    const int64_t deadline = Board::Clock::MonotonicUs() + kHttpcBudgetUs;
    int sent = 0;
    while (sent < length) {
        int w = HttpcWaitFd(s->sock, POLLOUT, deadline);
        if (w < 0) {
            HTTPC_ERROR("_http_raw_send: non-blocking select error!");
            return -11;
        }
        if (w == 0) {
            HTTPC_TRACE("_http_raw_send time out");
            return -13;
        }
        if (s->ssl) {
            int r = httpc_ssl_write(s->ssl, data + sent, length - sent);
            if (r > 0) {
                sent += r;
                continue;
            }
            int err = wolfSSL_get_error(s->ssl, r);
            if (err == WOLFSSL_ERROR_WANT_WRITE || err == WOLFSSL_ERROR_WANT_READ) {
                HTTPC_TRACE("SSL_ERROR_WANT_WRITE, %d:%d!", sent, length);
                continue;
            }
            HTTPC_ERROR("other error of SSL_write,err:%d", err);
            return -11;
        }
        ssize_t r = ::send(s->sock, data + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
        if (r > 0) {
            sent += static_cast<int>(r);
        } else if (r == 0) {
            HTTPC_ERROR("socket write zero return!");
            return -11;
        } else if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
            continue;
        } else {
            HTTPC_ERROR("other error of socket write, %d!", errno);
            return -11;
        }
    }
    return length;
}

int _http_raw_recv(HttpcSession* s, char* buffer, int size, bool wait) {
    if (!s || !buffer || size <= 0 || s->sock < 0) return -1;
    if (s->ssl && wolfSSL_pending(s->ssl) > 0) {
        int r = wolfSSL_read(s->ssl, buffer, size);
        if (r > 0) return r;
        HTTPC_ERROR("SSL error:%d", wolfSSL_get_error(s->ssl, r));
        return -11;
    }
    const int64_t budget = Board::Clock::MonotonicUs() + kHttpcBudgetUs;
    for (;;) {
        int64_t now = Board::Clock::MonotonicUs();
        if (now >= budget) {
            HTTPC_TRACE("_http_raw_recv time out");
            return -13;
        }
        int w = HttpcWaitFd(s->sock, POLLIN, std::min(now + kHttpcSelectUs, budget));
        if (w < 0) {
            HTTPC_ERROR("httpc_select error!");
            return -11;
        }
        if (w == 0) {
            HTTPC_TRACE("httpc_select time out!");
            return -13;
        }
        if (s->ssl) {
            int r = wolfSSL_read(s->ssl, buffer, size);
            if (r > 0) return r;
            int err = wolfSSL_get_error(s->ssl, r);
            if (err == WOLFSSL_ERROR_WANT_READ) continue;
            if (err == WOLFSSL_ERROR_ZERO_RETURN || err == SOCKET_PEER_CLOSED_E) {
                HTTPC_TRACE("SSL_ERROR_ZERO_RETURN");
                return -12;
            }
            if (err == WOLFSSL_ERROR_WANT_WRITE) {
                HTTPC_TRACE("SSL_ERROR_WANT_WRITE");
                continue;
            }
            HTTPC_ERROR("other error of SSL_read, err:%d", err);
            return -11;
        }
        ssize_t r = ::recv(s->sock, buffer, static_cast<size_t>(size), 0);
        if (r > 0) return static_cast<int>(r);
        if (r == 0) return -12;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (wait) continue;
            HTTPC_TRACE("The recv data may larger than recv buff,you may need to set wait_for_to to true");
            return -11;
        }
        return -11;
    }
}

int http_lowlevel_read(HttpcSession* s, char* buffer, int size) {
    if (!s || !buffer || size <= 0) {
        HTTPC_ERROR("Cannot read lowlevel");
        return -1;
    }
    if (s->state == HTTPC_STATE_NEW || s->state == HTTPC_STATE_ERROR) {
        HTTPC_ERROR("Unable to do lowlevel read");
        return -1;
    }
    s->state = HTTPC_STATE_LOWLEVEL;
    return HttpcBufferedRead(s, buffer, size);
}

int http_lowlevel_write(HttpcSession* s, const char* data, int length) {
    if (!s || !data || length < 0) {
        HTTPC_ERROR("Cannot write lowlevel");
        return -1;
    }
    if (s->state == HTTPC_STATE_NEW || s->state == HTTPC_STATE_ERROR) {
        HTTPC_ERROR("Unable to do lowlevel write");
        return -1;
    }
    s->state = HTTPC_STATE_LOWLEVEL;
    return _http_raw_send(s, data, length);
}

// ===========================================================================
// TLS

void httpc_set_default_ca_file(const char* path) {
    std::lock_guard<std::mutex> lock(g_httpcCaMutex);
    g_httpcDefaultCa = (path && *path) ? path : kHttpcDefaultCaFile;
}

const char* httpc_get_default_ca_file(char* out, size_t out_size) {
    std::lock_guard<std::mutex> lock(g_httpcCaMutex);
    HttpcCopy(out, out_size, g_httpcDefaultCa.data(), g_httpcDefaultCa.size());
    return out;
}

int http_ssl_connect_server(const char* host, const char* ca_file, WOLFSSL** ssl_out,
                            WOLFSSL_CTX* ctx, WOLFSSL_SESSION* previous, int sock) {
    if (!host || !ssl_out || !ctx || sock < 0) return -1;
    HTTPC_TRACE("start to build SSL connect to relay server hostname:%s", host);
    // The peer is always verified: against the call's CA file, else the
    // process default, and its certificate must name the host.
    std::string ca = HttpcResolveCaPath(ca_file);
    wolfSSL_CTX_set_verify(ctx, WOLFSSL_VERIFY_PEER, nullptr);
    if (wolfSSL_CTX_load_verify_locations(ctx, ca.c_str(), nullptr) != WOLFSSL_SUCCESS) {
        HTTPC_ERROR("(%s) wolfssl verify cert failed.", ca.c_str());
        return -1;
    }
    bool literal = HttpcIsLiteralAddress(host);
    if (!literal) {
        // Server name indication carries names only, never addresses.
        wolfSSL_CTX_UseSNI(ctx, WOLFSSL_SNI_HOST_NAME, host,
                           static_cast<unsigned short>(std::strlen(host)));
    }
    WOLFSSL* ssl = wolfSSL_new(ctx);
    if (!ssl) {
        HTTPC_ERROR("m_ssl is null.");
        return -1;
    }
    if (wolfSSL_set_fd(ssl, sock) != WOLFSSL_SUCCESS) {
        HTTPC_ERROR("Attach to Line fail!");
        wolfSSL_free(ssl);
        return -1;
    }
    if (wolfSSL_check_domain_name(ssl, host) != WOLFSSL_SUCCESS) {
        HTTPC_ERROR("(%s) wolfssl verify cert failed.", host);
        wolfSSL_free(ssl);
        return -1;
    }
    if (previous && wolfSSL_set_session(ssl, previous) != WOLFSSL_SUCCESS) {
        HTTPC_ERROR("unable to set ssl session to previous one.");
    }
    const int64_t deadline = Board::Clock::MonotonicUs() + kHttpcBudgetUs;
    for (;;) {
        int r = wolfSSL_connect(ssl);
        if (r == WOLFSSL_SUCCESS) break;
        int err = wolfSSL_get_error(ssl, r);
        if (r == 0 || (err != WOLFSSL_ERROR_WANT_READ && err != WOLFSSL_ERROR_WANT_WRITE)) {
            if (HttpcIsVerifyError(err) || wolfSSL_get_verify_result(ssl) != 0) {
                HTTPC_ERROR("(%s) wolfssl verify cert failed.", host);
            }
            if (r == 0) {
                HTTPC_ERROR("SSL_connect error");
            } else {
                HTTPC_ERROR("SSL_connect error ret:%d\terrno:%d", r, err);
            }
            wolfSSL_free(ssl);
            return -1;
        }
        int w = HttpcWaitFd(sock, err == WOLFSSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline);
        if (w <= 0) {
            HTTPC_ERROR(w == 0 ? "SSL_connect time out" : "SSL_connect select error");
            wolfSSL_free(ssl);
            return -1;
        }
    }
    *ssl_out = ssl;
    return 0;
}

int httpc_ssl_write(WOLFSSL* ssl, const void* data, int length) {
    std::lock_guard<std::mutex> lock(g_httpcSslWriteMutex);
    return wolfSSL_write(ssl, data, length);
}

// The lock is a plain process-wide mutex that outlives every writer; there
// is nothing to destroy, and a write after this call stays safe.
void httpc_ssl_write_lock_destroy() {}

void httpc_set_ipv6_first(int flag) { g_httpcIpv6First.store(flag ? 1 : 0); }

int httpc_get_ipv6_first() { return g_httpcIpv6First.load(); }

// ===========================================================================
// Requests

int http_prepare_req(HttpcSession* s, const HttpcRequest* req, int flags) {
    HTTPC_TRACE("Enter: http_prepare_req");
    if (!s || !req || !s->buffer) {
        HTTPC_ERROR("Cannot prepare request, invalid parameters. State: %d", s ? s->state : -1);
        return -1;
    }
    if (s->state != HTTPC_STATE_IDLE && s->state != HTTPC_STATE_SENT) {
        HTTPC_ERROR("Cannot prepare request, invalid session state. State: %d", s->state);
        return -1;
    }
    if ((flags & HTTPC_FLAG_KEEP_ALIVE) && (flags & HTTPC_FLAG_CLOSE)) {
        HTTPC_ERROR("Cannot prepare request, keep-alive and close both asked");
        return -2;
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
        return -1;
    }
    if (req->version != HTTPC_VERSION_1_0 && req->version != HTTPC_VERSION_1_1) {
        HTTPC_ERROR("Unknown version given");
        HTTPC_ERROR("HTTPC: version invalid");
        s->state = HTTPC_STATE_ERROR;
        return -1;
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
        if (r != 0) {
            HTTPC_ERROR("Resource extraction error: %d", r);
            HTTPC_ERROR("HTTPC: resource invalid");
            s->state = HTTPC_STATE_ERROR;
            return -1;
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
        return -1;
    }

    s->fill = 0;
    const char* method = kMethods[req->method];
    const char* version = req->version == HTTPC_VERSION_1_1 ? "1.1" : "1.0";
    bool ok = HttpcAppend(s, method, std::strlen(method)) && HttpcAppend(s, " ", 1) &&
              (!slashFirst || HttpcAppend(s, "/", 1)) && HttpcAppend(s, path, pathLen) &&
              HttpcAppend(s, " HTTP/", 6) && HttpcAppend(s, version, 3) && HttpcAppend(s, "\r\n", 2);
    if (!ok) {
        HTTPC_ERROR("HTTPC: resource invalid");
        s->state = HTTPC_STATE_ERROR;
        return -1;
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
    return HttpcAddHeaderLine(s, name, value, ": ");
}

int http_add_header_for_aws(HttpcSession* s, int, const char* name, const char* value) {
    return HttpcAddHeaderLine(s, name, value, ":");
}

int http_send_request(HttpcSession* s, const HttpcRequest* req) {
    if (!s || !req || s->state != HTTPC_STATE_PREPARED) {
        HTTPC_ERROR("Cannot send request");
        return -1;
    }
    bool post = req->method == HTTPC_POST || req->method == HTTPC_PUT;
    if (post && req->body_len > 0 && !req->body && !req->producer) {
        HTTPC_ERROR("Cannot send request. Buffer empty.");
        return -1;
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
        return -3;
    }
    const bool chunked = s->chunk_state == HTTPC_CHUNK_LENGTH;
    if (post) {
        int sr = 0;
        bool sentBody = false;
        if (req->body && req->body_len > 0) {
            sr = HttpcSendBody(s, chunked, req->body, static_cast<int>(req->body_len));
            sentBody = true;
        } else if (req->producer) {
            std::unique_ptr<char[]> block(new (std::nothrow) char[HTTPC_PRODUCER_BLOCK]);
            sr = block ? 0 : -3;
            while (sr == 0) {
                int n = req->producer(s, block.get(), HTTPC_PRODUCER_BLOCK, req->producer_context);
                if (n == 0) break;
                sr = n > 0 && n <= HTTPC_PRODUCER_BLOCK ? HttpcSendBody(s, chunked, block.get(), n)
                                                        : -3;
            }
            sentBody = true;
        }
        // A body given with the chunked flag goes out as chunks and ends
        // with the final one; without a body the caller writes chunks.
        if (sr == 0 && chunked && sentBody) {
            sr = HttpcSendChunk(s, nullptr, 0);
            if (sr == 0) s->chunk_state = HTTPC_CHUNK_FINAL;
        }
        if (sr != 0) {
            HTTPC_ERROR("Failed to send data.");
            s->state = HTTPC_STATE_ERROR;
            return -3;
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
        return -1;
    }
    if (s->state != HTTPC_STATE_SENT || s->chunk_state != HTTPC_CHUNK_LENGTH) {
        HTTPC_ERROR("Cannot write data. session state: %d, session chunk state: %d", s->state,
                    s->chunk_state);
        return -2;
    }
    int r = HttpcSendChunk(s, data, length);
    if (r != 0) {
        s->chunk_state = HTTPC_CHUNK_BROKEN;
        return r;
    }
    if (length == 0) s->chunk_state = HTTPC_CHUNK_FINAL;
    return 0;
}

// ===========================================================================
// Responses

int http_get_response_hdr(HttpcSession* s, HttpcResponseHeader* out) {
    if (!s || !s->buffer ||
        !(s->state == HTTPC_STATE_SENT || (s->state == HTTPC_STATE_IDLE && s->outstanding > 0))) {
        HTTPC_ERROR("Unable to get resp header, invalid session state. State: %d", s ? s->state : -1);
        return -1;
    }
    HttpcClearResponse(s);
    s->fill = 0;
    s->buffer[0] = '\0';
    for (;;) {
        if (s->fill >= kHttpcHeaderMax) {
            HTTPC_ERROR("Header not found.");
            HTTPC_ERROR("The stream may be in inconsistent state or");
            HTTPC_ERROR("in a rare case, the header may be bigger that %d bytes", kHttpcHeaderMax);
            s->state = HTTPC_STATE_ERROR;
            return -2;
        }
        int r = _http_raw_recv(s, s->buffer + s->fill, kHttpcHeaderMax - s->fill, true);
        if (r < 0) {
            if (s->fill > 0) s->state = HTTPC_STATE_ERROR;
            return r;
        }
        int from = std::max(0, s->fill - 3);
        s->fill += r;
        s->buffer[s->fill] = '\0';
        const char* found = nullptr;
        for (int i = from; i + 4 <= s->fill; ++i) {
            if (std::memcmp(s->buffer + i, "\r\n\r\n", 4) == 0) {
                found = s->buffer + i;
                break;
            }
        }
        if (found) {
            s->hdr_end = static_cast<int>(found - s->buffer) + 4;
            break;
        }
    }
    if (HttpcParseHeader(s) != 0) {
        s->state = HTTPC_STATE_ERROR;
        return -2;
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
        HttpcEndResponse(s);
    } else if (h->chunked) {
        s->chunk_state = HTTPC_CHUNK_LENGTH;
    } else if (!h->has_content_length) {
        // Delimited by the end of the connection: cannot be kept alive.
        h->keep_alive = 0;
    }
    const char* body = s->buffer + s->hdr_end;
    if (h->chunked) {
        const char* nl = HttpcFindCrlf(body, s->buffer + s->fill);
        s->body_text = nl ? nl + 2 : body;
    } else {
        s->body_text = body;
    }
    if (out) *out = *h;
    return 0;
}

int http_read_content(HttpcSession* s, char* buffer, int size) {
    if (!s || !buffer || size <= 0) {
        HTTPC_ERROR("Cannot read content.");
        return -1;
    }
    switch (s->state) {
        case HTTPC_STATE_IDLE:
            if (s->outstanding <= 0) {
                HTTPC_ERROR("Cannot read content, no outstanding requests. Session state %d", s->state);
                return -2;
            }
            // fall through
        case HTTPC_STATE_SENT: {
            int r = http_get_response_hdr(s, nullptr);
            if (r != 0) return r;
            if (s->hdr.status_code != 200) {
                HTTPC_ERROR("Not reading any content.");
                HTTPC_ERROR("HTTP status code: %d", s->hdr.status_code);
                return -2;
            }
            if (s->state != HTTPC_STATE_HEADER) return 0;  // no body
            break;
        }
        case HTTPC_STATE_HEADER:
        case HTTPC_STATE_CONTENT:
            if (s->chunk_state == HTTPC_CHUNK_BROKEN) return -2;
            break;
        default:
            HTTPC_ERROR("Cannot read content. Unknown state %d", s->state);
            return -2;
    }
    if (s->hdr.chunked) return HttpcReadChunked(s, buffer, size);
    if (!s->hdr.has_content_length) {
        int r = HttpcBufferedRead(s, buffer, size);
        if (r > 0) {
            s->state = HTTPC_STATE_CONTENT;
            return r;
        }
        if (r == -12) {
            HttpcEndResponse(s);
            return 0;
        }
        HTTPC_ERROR("Error in reading content: %d", r);
        s->state = HTTPC_STATE_ERROR;
        return r;
    }
    uint64_t remaining = s->hdr.content_length - s->bytes_read;
    if (remaining == 0) {
        HttpcEndResponse(s);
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
    return r < 0 ? r : -12;
}

int http_get_response_hdr_value(HttpcSession* s, const char* name, char* value, size_t value_size) {
    if (!s || !name || !value || value_size == 0) {
        HTTPC_ERROR("Invalid state: %d. Cannot read hdr value", s ? s->state : -1);
        return -1;
    }
    if (HttpcEnsureHeader(s, "value") != 0 || s->hdr_lines_offset < 0) return -1;
    const char* p = s->buffer + s->hdr_lines_offset;
    const char* end = s->buffer + s->hdr_end;
    while (p < end) {
        const char* le = HttpcFindCrlf(p, end);
        if (!le || le == p) break;
        const char* n;
        const char* v;
        size_t nl, vl;
        if (!HttpcSplitField(p, le, &n, &nl, &v, &vl)) {
            HTTPC_ERROR("Error in parsing header: %d", static_cast<int>(p - s->buffer));
            return -2;
        }
        if (nl == std::strlen(name) && std::memcmp(n, name, nl) == 0) {
            HttpcCopy(value, value_size, v, vl);
            return 0;
        }
        p = le + 2;
    }
    return -2;
}

int http_get_response_hdr_all(HttpcSession* s, HttpcHeaderPair* pairs, int* count) {
    if (!s || !pairs || !count) {
        HTTPC_ERROR("Invalid state: %d. Cannot read hdr value", s ? s->state : -1);
        return -1;
    }
    if (*count <= 0) return 0;
    if (HttpcEnsureHeader(s, "value") != 0 || s->hdr_lines_offset < 0) return -1;
    int filled = 0;
    const char* p = s->buffer + s->hdr_lines_offset;
    const char* end = s->buffer + s->hdr_end;
    while (p < end && filled < *count) {
        const char* le = HttpcFindCrlf(p, end);
        if (!le || le == p) break;
        const char* n;
        const char* v;
        size_t nl, vl;
        if (!HttpcSplitField(p, le, &n, &nl, &v, &vl)) {
            HTTPC_ERROR("Error in parsing header: %d", static_cast<int>(p - s->buffer));
            break;
        }
        HttpcCopy(pairs[filled].name, sizeof(pairs[filled].name), n, nl);
        HttpcCopy(pairs[filled].value, sizeof(pairs[filled].value), v, vl);
        ++filled;
        p = le + 2;
    }
    *count = filled;
    return filled;
}

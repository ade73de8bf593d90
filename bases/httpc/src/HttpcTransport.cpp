// Transport of the HTTP client: sessions, connecting to the resolved
// addresses, and the bounded low-level send and receive over TCP or TLS.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

// clang-format off
#include <wolfssl/options.h>
#include <wolfssl/ssl.h>
#include <wolfssl/error-ssl.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "bases/httpc/include/Httpc.h"
#include "bases/httpc/include/HttpcDomain.h"
#include "bases/httpc/src/HttpcInternal.h"
#include "bases/httpc/include/HttpcTls.h"
#include "src/cg/board/clock.h"
#include "src/cg/unix/cg_socket.h"

namespace {

std::atomic<int> g_httpcIpv6First{0};

HttpcSession* HttpcTransportNewSession() {
    auto* s = static_cast<HttpcSession*>(std::calloc(1, sizeof(HttpcSession)));
    if (!s) return nullptr;
    s->sock = -1;
    s->hdr_lines_offset = -1;
    return s;
}

void HttpcTransportFreeSession(HttpcSession* s) {
    if (!s) return;
    HttpcTlsShutdown(s->ssl);
    s->ssl = nullptr;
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

// One address: 0 with the socket, HTTPC_ERR_INVALID for text that is no
// address, else HTTPC_ERR_FAIL.
int HttpcTransportCandidate(const char* ip, unsigned port, int64_t timeoutUs, int* sockOut,
                            bool* isV6) {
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
        return HTTPC_ERR_INVALID;
    }
    int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        HTTPC_ERROR("Unable to create socket");
        return HTTPC_ERR_FAIL;
    }
    struct timeval tv = {15, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

    cg_connect_outcome how;
    cg_fd_connect(fd, reinterpret_cast<struct sockaddr*>(&addr), addrLen, timeoutUs, &how);
    if (how.waited) HTTPC_TRACE("connect in progress, mode:%s", *isV6 ? "ipv6" : "ipv4");
    switch (how.stage) {
        case CG_CONNECT_DONE:
            HTTPC_TRACE("connect server successfully, SocketID(%d)!", fd);
            *sockOut = fd;
            return HTTPC_OK;
        case CG_CONNECT_TIMED_OUT:
            HTTPC_ERROR("connect time out...");
            break;
        case CG_CONNECT_REFUSED:
        case CG_CONNECT_WAIT_ERROR:
            HTTPC_ERROR("connect error! errno:%d   ipv6mode:%d", how.error, *isV6 ? 1 : 0);
            break;
        default:
            HTTPC_ERROR("connect error, SocketID(%d)!  error===%d  errno==%d", fd,
                        how.stage == CG_CONNECT_FAILED ? how.error : 0, errno);
            break;
    }
    ::close(fd);
    return HTTPC_ERR_FAIL;
}

// TLS on the session's socket; 0 or HTTPC_ERR_FAIL (logged).
int HttpcTransportTls(HttpcSession* s, const char* caFile) {
    s->ssl_ctx = HttpcTlsNewContext();
    if (!s->ssl_ctx) return HTTPC_ERR_FAIL;
    int r = http_ssl_connect_server(s->host, caFile, &s->ssl, s->ssl_ctx, nullptr, s->sock);
    if (r != HTTPC_OK) return HTTPC_ERR_FAIL;
    s->ssl_session = wolfSSL_get1_session(s->ssl);
    return HTTPC_OK;
}

}  // namespace

int HttpcWaitFd(int fd, short events, int64_t deadlineUs) {
    struct pollfd pfd = {fd, events, 0};
    int r = Board::Clock::Poll(&pfd, 1, deadlineUs);
    if (r > 0) return 1;  // errors and hang-ups show in the next call
    return r == 0 ? 0 : -1;
}

int HttpcConnectHost(const char* host, unsigned port, int64_t timeoutUs, int* sockOut, bool* isV6) {
    // Candidates: a literal address alone, or a name's addresses from the
    // host cache in the preferred order.
    const char* candidates[2] = {nullptr, nullptr};
    HttpcHostAddress address{};
    bool isName = !HttpcIsLiteralAddress(host);
    if (isName && std::strchr(host, ':')) {
        // Only a bracketed IPv6 literal can hold a colon here.
        HTTPC_ERROR("invalid ipaddr:%s", host);
        return HTTPC_ERR_INVALID;
    }
    if (isName) {
        if (httpc_async_gethostbyname(host, &address) != 0) {
            HTTPC_ERROR("get host ip[%s] fail", host);
            return HTTPC_ERR_NO_ADDRESS;
        }
        if (!address.ipv4[0] && !address.ipv6[0]) {
            HTTPC_ERROR("host ip NULL");
            return HTTPC_ERR_NO_ADDRESS;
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
        candidates[0] = host;
    }
    int ret = HTTPC_ERR_FAIL;
    for (const char* candidate : candidates) {
        if (!candidate || !*candidate) continue;
        ret = HttpcTransportCandidate(candidate, port, timeoutUs, sockOut, isV6);
        if (ret == HTTPC_OK) break;
        if (isName) reset_cache_ip_info(host, candidate);
    }
    return ret;
}

int HttpcLinkSend(const HttpcLink& link, const char* data, int length, int64_t deadlineUs) {
    if (!data || length < 0 || link.sock < 0) return HTTPC_ERR_FAIL;
    int sent = 0;
    while (sent < length) {
        int w = HttpcWaitFd(link.sock, POLLOUT, deadlineUs);
        if (w < 0) {
            HTTPC_ERROR("_http_raw_send: non-blocking select error!");
            return HTTPC_ERR_SOCKET;
        }
        if (w == 0) {
            HTTPC_TRACE("_http_raw_send time out");
            return HTTPC_ERR_TIMEOUT;
        }
        if (link.ssl) {
            int r = httpc_ssl_write(link.ssl, data + sent, length - sent);
            if (r > 0) {
                sent += r;
                continue;
            }
            int err = wolfSSL_get_error(link.ssl, r);
            if (err == WOLFSSL_ERROR_WANT_WRITE || err == WOLFSSL_ERROR_WANT_READ) {
                HTTPC_TRACE("SSL_ERROR_WANT_WRITE, %d:%d!", sent, length);
                continue;
            }
            HTTPC_ERROR("other error of SSL_write,err:%d", err);
            return HTTPC_ERR_SOCKET;
        }
        ssize_t r = ::send(link.sock, data + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL);
        if (r > 0) {
            sent += static_cast<int>(r);
        } else if (r == 0) {
            HTTPC_ERROR("socket write zero return!");
            return HTTPC_ERR_SOCKET;
        } else if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) {
            continue;
        } else {
            HTTPC_ERROR("other error of socket write, %d!", errno);
            return HTTPC_ERR_SOCKET;
        }
    }
    return length;
}

int HttpcLinkRecv(const HttpcLink& link, char* buffer, int size, bool wait, int64_t deadlineUs,
                  int64_t sliceUs) {
    if (!buffer || size <= 0 || link.sock < 0) return HTTPC_ERR_FAIL;
    if (link.ssl && wolfSSL_pending(link.ssl) > 0) {
        int r = wolfSSL_read(link.ssl, buffer, size);
        if (r > 0) return r;
        HTTPC_ERROR("SSL error:%d", wolfSSL_get_error(link.ssl, r));
        return HTTPC_ERR_SOCKET;
    }
    for (;;) {
        int64_t now = Board::Clock::MonotonicUs();
        if (now >= deadlineUs) {
            HTTPC_TRACE("_http_raw_recv time out");
            return HTTPC_ERR_TIMEOUT;
        }
        int w = HttpcWaitFd(link.sock, POLLIN, std::min(now + sliceUs, deadlineUs));
        if (w < 0) {
            HTTPC_ERROR("httpc_select error!");
            return HTTPC_ERR_SOCKET;
        }
        if (w == 0) {
            HTTPC_TRACE("httpc_select time out!");
            return HTTPC_ERR_TIMEOUT;
        }
        if (link.ssl) {
            int r = wolfSSL_read(link.ssl, buffer, size);
            if (r > 0) return r;
            int err = wolfSSL_get_error(link.ssl, r);
            if (err == WOLFSSL_ERROR_WANT_READ) continue;
            if (err == WOLFSSL_ERROR_ZERO_RETURN || err == SOCKET_PEER_CLOSED_E) {
                HTTPC_TRACE("SSL_ERROR_ZERO_RETURN");
                return HTTPC_ERR_CLOSED;
            }
            if (err == WOLFSSL_ERROR_WANT_WRITE) {
                HTTPC_TRACE("SSL_ERROR_WANT_WRITE");
                continue;
            }
            HTTPC_ERROR("other error of SSL_read, err:%d", err);
            return HTTPC_ERR_SOCKET;
        }
        ssize_t r = ::recv(link.sock, buffer, static_cast<size_t>(size), 0);
        if (r > 0) return static_cast<int>(r);
        if (r == 0) return HTTPC_ERR_CLOSED;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (wait) continue;
            HTTPC_TRACE("The recv data may larger than recv buff,you may need to set wait_for_to to true");
        }
        return HTTPC_ERR_SOCKET;
    }
}

int HttpcBufferedRead(HttpcSession* s, char* dst, int n) {
    if (s->read_pos < s->fill) {
        int c = std::min(n, s->fill - s->read_pos);
        std::memcpy(dst, s->buffer + s->read_pos, static_cast<size_t>(c));
        s->read_pos += c;
        return c;
    }
    return _http_raw_recv(s, dst, n, true);
}

// ===========================================================================
// Sessions

int http_open_session(HttpcSession** out, const char* url, const char* ca_file, int flags,
                      uint8_t* ipv6_used) {
    ::signal(SIGPIPE, SIG_IGN);
    if (!out || !url) {
        HTTPC_ERROR("Cannot create session.");
        HTTPC_ERROR("NULL pointer(s) received as argument.");
        return HTTPC_ERR_FAIL;
    }
    HttpcSession* s = HttpcTransportNewSession();
    if (!s) {
        HTTPC_ERROR("Could not allocate session object");
        return HTTPC_ERR_INVALID;
    }
    s->buffer = static_cast<char*>(std::malloc(kHttpcBufferAlloc));
    if (!s->buffer) {
        HTTPC_ERROR("Could not allocate prefetch buffer");
        HttpcTransportFreeSession(s);
        return HTTPC_ERR_INVALID;
    }
    size_t urlLen = std::strlen(url);
    if (urlLen >= HTTPC_BUFFER_SIZE || HttpcHasControl(url, urlLen, false)) {
        HTTPC_ERROR("Host name corrupt");
        HttpcTransportFreeSession(s);
        return HTTPC_ERR_INVALID;
    }
    HttpcUrlParts parts;
    int ret = http_parse_URL(url, s->buffer, kHttpcBufferAlloc, &parts);
    if (ret != HTTPC_OK) {
        HttpcTransportFreeSession(s);
        return ret;
    }
    bool tls = (flags & HTTPC_OPEN_FORCE_TLS) != 0;
    if (parts.scheme && std::strcmp(parts.scheme, "https") == 0) tls = true;
    unsigned port = parts.port;
    if (tls && port == 80) port = 443;
    size_t hostLen = std::strlen(parts.host);
    if (hostLen == 0 || hostLen > HTTPC_HOST_MAX) {
        HTTPC_ERROR("Host name corrupt");
        HttpcTransportFreeSession(s);
        return HTTPC_ERR_INVALID;
    }
    std::memcpy(s->host, parts.host, hostLen + 1);
    HTTPC_TRACE("Connecting .. %s:%d", s->host, static_cast<int>(port));
    bool isV6 = false;
    ret = HttpcConnectHost(s->host, port, kHttpcBudgetUs, &s->sock, &isV6);
    if (ret != HTTPC_OK) {
        HttpcTransportFreeSession(s);
        return ret;
    }
    if (ipv6_used) *ipv6_used = isV6 ? 1 : 0;
    if (tls && HttpcTransportTls(s, ca_file) != HTTPC_OK) {
        HttpcTransportFreeSession(s);
        return HTTPC_ERR_TLS;
    }
    s->state = HTTPC_STATE_IDLE;
    HTTPC_TRACE("http_open_session success");
    *out = s;
    return HTTPC_OK;
}

int http_close_session(HttpcSession** session) {
    ::signal(SIGPIPE, SIG_IGN);
    if (!session || !*session) return HTTPC_ERR_FAIL;
    HttpcTransportFreeSession(*session);
    *session = nullptr;
    return HTTPC_OK;
}

// ===========================================================================
// Low-level transfer

int _http_raw_send(HttpcSession* s, const char* data, int length) {
    if (!s) return HTTPC_ERR_FAIL;
    return HttpcLinkSend(HttpcLink{s->sock, s->ssl}, data, length,
                         Board::Clock::MonotonicUs() + kHttpcBudgetUs);
}

int _http_raw_recv(HttpcSession* s, char* buffer, int size, bool wait) {
    if (!s) return HTTPC_ERR_FAIL;
    int64_t deadline = Board::Clock::MonotonicUs() + kHttpcBudgetUs;
    if (s->recv_deadline_us > 0) deadline = std::min(deadline, s->recv_deadline_us);
    return HttpcLinkRecv(HttpcLink{s->sock, s->ssl}, buffer, size, wait, deadline, kHttpcSelectUs);
}

int http_lowlevel_read(HttpcSession* s, char* buffer, int size) {
    if (!s || !buffer || size <= 0) {
        HTTPC_ERROR("Cannot read lowlevel");
        return HTTPC_ERR_FAIL;
    }
    if (s->state == HTTPC_STATE_NEW || s->state == HTTPC_STATE_ERROR) {
        HTTPC_ERROR("Unable to do lowlevel read");
        return HTTPC_ERR_FAIL;
    }
    s->state = HTTPC_STATE_LOWLEVEL;
    return HttpcBufferedRead(s, buffer, size);
}

int http_lowlevel_write(HttpcSession* s, const char* data, int length) {
    if (!s || !data || length < 0) {
        HTTPC_ERROR("Cannot write lowlevel");
        return HTTPC_ERR_FAIL;
    }
    if (s->state == HTTPC_STATE_NEW || s->state == HTTPC_STATE_ERROR) {
        HTTPC_ERROR("Unable to do lowlevel write");
        return HTTPC_ERR_FAIL;
    }
    s->state = HTTPC_STATE_LOWLEVEL;
    return _http_raw_send(s, data, length);
}

void httpc_set_ipv6_first(int flag) { g_httpcIpv6First.store(flag ? 1 : 0); }

int httpc_get_ipv6_first() { return g_httpcIpv6First.load(); }

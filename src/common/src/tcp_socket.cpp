#include "src/common/src/tcp_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "src/cg/unix/cg_socket.h"

namespace {

void TcpSay(const char* text) {
    std::puts(text);
    std::fflush(stdout);
}

// The peer address; false for a missing or malformed address or port, which
// is then reported like a refused connect.
bool TcpAddress(const char* ip, int port, sockaddr_in* out) {
    std::memset(out, 0, sizeof(*out));
    out->sin_family = AF_INET;
    out->sin_port = htons(static_cast<uint16_t>(port));
    return ip && port >= 0 && port <= 65535 && inet_pton(AF_INET, ip, &out->sin_addr) == 1;
}

bool TcpSetBlocking(int fd, bool blocking) {
    int flags = fcntl(fd, F_GETFL, 0);
    if (flags < 0) return false;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return fcntl(fd, F_SETFL, flags) == 0;
}

// Reports a failed connect with its error code (format holds one %d),
// closes the socket and gives -1.
int TcpFailWith(int fd, const char* format, int code) {
    std::printf(format, code);
    std::fflush(stdout);
    ::close(fd);
    return -1;
}

}  // namespace

int TcpConnect(const char* ip, int port, int* sock) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        TcpSay("socket error");
        return -1;
    }
    sockaddr_in addr;
    const auto* to = reinterpret_cast<const sockaddr*>(&addr);
    if (!sock || !TcpAddress(ip, port, &addr) ||
        cg_fd_connect(fd, to, sizeof(addr), -1, nullptr) != CG_OK) {
        TcpSay("connect error");
        ::close(fd);
        return -1;
    }
    *sock = fd;
    return 0;
}

void TcpClose(int sock) {
    if (sock >= 0) ::close(sock);
}

int TcpConnectTimeout(const char* ip, int port, int* sock, int timeoutMs) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        TcpSay("socket error");
        return -1;
    }
    sockaddr_in addr;
    if (!sock || !TcpAddress(ip, port, &addr)) {
        return TcpFailWith(fd, "connect error(%d)\n", EINVAL);
    }
    if (!TcpSetBlocking(fd, false)) return TcpFailWith(fd, "connect error(%d)\n", errno);
    // The limit runs on the clock seam; interrupted waits are retried.
    int64_t limitUs = timeoutMs < 0 ? -1 : static_cast<int64_t>(timeoutMs) * 1000;
    cg_connect_outcome how;
    cg_fd_connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr), limitUs, &how);
    switch (how.stage) {
        case CG_CONNECT_DONE:
            break;
        case CG_CONNECT_TIMED_OUT:
            TcpSay("timeout.");
            ::close(fd);
            return -1;
        case CG_CONNECT_REFUSED:
            return TcpFailWith(fd, "connect error(%d)\n", how.error);
        case CG_CONNECT_WAIT_ERROR:
            return TcpFailWith(fd, "error when polling(%d).\n", how.error);
        case CG_CONNECT_NO_STATUS:
            return TcpFailWith(fd, "error getsockopt(%d).\n", how.error);
        default:
            return TcpFailWith(fd, "error connect(%d).\n", how.error);
    }
    TcpSetBlocking(fd, true);
    *sock = fd;
    return 0;
}

int TcpListen(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        TcpSay("socket error");
        return -1;
    }
    int zero = 0;
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &zero, sizeof(zero)) != 0)
        TcpSay("setsockopt error");
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr;
    std::memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (port < 0 || port > 65535 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
        TcpSay("bind error");
        ::close(fd);
        return -1;
    }
    if (::listen(fd, 5) != 0) {
        TcpSay("listen error");
        ::close(fd);
        return -1;
    }
    return fd;
}

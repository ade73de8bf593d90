#include "src/cg/unix/cg_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "src/cg/unix/cg_file.h"

struct cg_socket {
    int fd;
    int type;
    cg_sockaddr* local;    // copy of the bound address, null until bound
    cg_sockaddr* peer;     // copy of the peer address, null until connected
    bool blocking;
    int64_t timeout_us;
    struct in_addr mcast_if;   // interface of the last group joined
};

namespace {

cg_sockaddr* SockCopyAddr(const cg_sockaddr* addr) {
    auto* copy = static_cast<cg_sockaddr*>(std::malloc(sizeof(cg_sockaddr)));
    if (copy) *copy = *addr;
    return copy;
}

cg_socket* SockNew(int fd, int type) {
    auto* s = static_cast<cg_socket*>(std::calloc(1, sizeof(cg_socket)));
    if (!s) return nullptr;
    s->fd = fd;
    s->type = type;
    s->blocking = true;
    s->timeout_us = -1;
    return s;
}

bool SockIsStream(const cg_socket* s) { return s->type == SOCK_STREAM; }

// Runs one send or receive call: retried after interruptions; when the
// socket is non-blocking with a positive time-out, "would block" waits for
// readiness up to that time and tries again.
template <class Call>
cg_result SockTransfer(cg_socket* s, bool forRead, size_t* length, Call call) {
    for (;;) {
        ssize_t r = call();
        if (r >= 0) {
            *length = static_cast<size_t>(r);
            return CG_OK;
        }
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && !s->blocking && s->timeout_us > 0) {
            cg_result w = cg_fd_wait(s->fd, forRead, s->timeout_us);
            if (w != CG_OK) return w;
            continue;
        }
        return cg_errno_code();
    }
}

bool SockParseV4(const char* text, struct in_addr* out) {
    return text && inet_pton(AF_INET, text, out) == 1;
}

}  // namespace

cg_result cg_sockaddr_create(cg_sockaddr** out, const char* text, int family, uint16_t port) {
    if (!out || (family != CG_AF_LOCAL && family != CG_AF_INET)) return CG_ERR_FAIL;
    auto* a = static_cast<cg_sockaddr*>(std::calloc(1, sizeof(cg_sockaddr)));
    if (!a) return CG_ERR_NO_MEMORY;
    if (family == CG_AF_LOCAL) {
        auto* un = reinterpret_cast<struct sockaddr_un*>(&a->addr);
        if (!text || std::strlen(text) >= sizeof(un->sun_path)) {
            std::free(a);
            return text ? cg_errno_value(ENAMETOOLONG) : CG_ERR_BAD_ARG;
        }
        un->sun_family = AF_UNIX;
        std::strcpy(un->sun_path, text);
        a->len = sizeof(struct sockaddr_un);
    } else {
        auto* in = reinterpret_cast<struct sockaddr_in*>(&a->addr);
        in->sin_family = AF_INET;
        in->sin_port = htons(port);
        if (!SockParseV4(text ? text : "0.0.0.0", &in->sin_addr)) {
            std::free(a);
            return cg_errno_value(EINVAL);
        }
        a->len = sizeof(struct sockaddr_in);
    }
    *out = a;
    return CG_OK;
}

cg_result cg_sockaddr_destroy(cg_sockaddr* addr) {
    if (!addr) return CG_ERR_BAD_ARG;
    std::free(addr);
    return CG_OK;
}

cg_result cg_sockaddr_set_port(cg_sockaddr* addr, uint16_t port) {
    if (!addr) return CG_ERR_BAD_ARG;
    if (addr->addr.ss_family != AF_INET) return CG_ERR_FAIL;
    reinterpret_cast<struct sockaddr_in*>(&addr->addr)->sin_port = htons(port);
    return CG_OK;
}

cg_result cg_sockaddr_get_port(const cg_sockaddr* addr, uint16_t* port) {
    if (!addr || !port) return CG_ERR_BAD_ARG;
    if (addr->addr.ss_family != AF_INET) return CG_ERR_FAIL;
    *port = ntohs(reinterpret_cast<const struct sockaddr_in*>(&addr->addr)->sin_port);
    return CG_OK;
}

cg_result cg_socket_create(cg_socket** out, int family, int type, int protocol) {
    if (!out) return CG_ERR_BAD_ARG;
    if (family != CG_AF_LOCAL && family != CG_AF_INET) return CG_ERR_BAD_ARG;
    int fd = ::socket(family == CG_AF_LOCAL ? AF_UNIX : AF_INET, type | SOCK_CLOEXEC, protocol);
    if (fd < 0) return cg_errno_code();
    cg_socket* s = SockNew(fd, type);
    if (!s) {
        ::close(fd);
        return CG_ERR_NO_MEMORY;
    }
    *out = s;
    return CG_OK;
}

cg_result cg_socket_close(cg_socket* s) {
    if (!s) return CG_ERR_BAD_ARG;
    if (s->fd >= 0) ::close(s->fd);
    std::free(s->local);
    std::free(s->peer);
    std::free(s);
    return CG_OK;
}

int cg_socket_fd(const cg_socket* s) { return s ? s->fd : -1; }

cg_result cg_socket_set_option(cg_socket* s, int selector, int value) {
    if (!s) return CG_ERR_BAD_ARG;
    int name;
    switch (selector) {
        case CG_SO_BROADCAST: name = SO_BROADCAST; break;
        case CG_SO_REUSEADDR: name = SO_REUSEADDR; break;
        default: return CG_ERR_FAIL;
    }
    if (::setsockopt(s->fd, SOL_SOCKET, name, &value, sizeof(value)) != 0) return cg_errno_code();
    return CG_OK;
}

cg_result cg_socket_set_blocking(cg_socket* s, bool blocking) {
    if (!s) return CG_ERR_BAD_ARG;
    int flags = ::fcntl(s->fd, F_GETFL);
    if (flags < 0) return cg_errno_code();
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    if (::fcntl(s->fd, F_SETFL, flags) != 0) return cg_errno_code();
    s->blocking = blocking;
    return CG_OK;
}

cg_result cg_socket_is_blocking(const cg_socket* s, bool* blocking) {
    if (!s || !blocking) return CG_ERR_BAD_ARG;
    *blocking = s->blocking;
    return CG_OK;
}

cg_result cg_socket_set_timeout(cg_socket* s, int64_t timeout_us) {
    if (!s) return CG_ERR_BAD_ARG;
    cg_result r = cg_socket_set_blocking(s, timeout_us < 0);
    if (r != CG_OK) return r;
    s->timeout_us = timeout_us < 0 ? -1 : timeout_us;
    return CG_OK;
}

cg_result cg_socket_get_timeout(const cg_socket* s, int64_t* timeout_us) {
    if (!s || !timeout_us) return CG_ERR_BAD_ARG;
    *timeout_us = s->timeout_us;
    return CG_OK;
}

cg_result cg_socket_bind(cg_socket* s, const cg_sockaddr* addr) {
    if (!s || !addr || s->local) return CG_ERR_BAD_ARG;
    if (::bind(s->fd, reinterpret_cast<const struct sockaddr*>(&addr->addr), addr->len) != 0) {
        return cg_errno_code();
    }
    s->local = SockCopyAddr(addr);
    return s->local ? CG_OK : CG_ERR_NO_MEMORY;
}

cg_result cg_socket_listen(cg_socket* s, int backlog) {
    if (!s) return CG_ERR_BAD_ARG;
    if (::listen(s->fd, backlog) != 0) return cg_errno_code();
    return CG_OK;
}

cg_result cg_socket_accept(cg_socket* s, cg_socket** out) {
    if (!s || !out) return CG_ERR_BAD_ARG;
    cg_sockaddr peer;
    std::memset(&peer, 0, sizeof(peer));
    peer.len = sizeof(peer.addr);
    int fd;
    for (;;) {
        fd = ::accept4(s->fd, reinterpret_cast<struct sockaddr*>(&peer.addr), &peer.len, SOCK_CLOEXEC);
        if (fd >= 0) break;
        if (errno == EINTR) continue;
        if ((errno == EAGAIN || errno == EWOULDBLOCK) && !s->blocking && s->timeout_us > 0) {
            cg_result w = cg_fd_wait(s->fd, true, s->timeout_us);
            if (w != CG_OK) return w;
            continue;
        }
        return CG_ERR_FAIL;
    }
    cg_socket* a = SockNew(fd, s->type);
    if (!a) {
        ::close(fd);
        return CG_ERR_NO_MEMORY;
    }
    if (s->local) a->local = SockCopyAddr(s->local);
    a->peer = SockCopyAddr(&peer);
    *out = a;
    return CG_OK;
}

cg_result cg_fd_connect(int fd, const struct sockaddr* addr, socklen_t length, int64_t timeout_us,
                        cg_connect_outcome* outcome) {
    cg_connect_outcome local;
    cg_connect_outcome* out = outcome ? outcome : &local;
    *out = {CG_CONNECT_DONE, 0, false};
    if (fd < 0 || !addr) {
        *out = {CG_CONNECT_REFUSED, EINVAL, false};
        return CG_ERR_BAD_ARG;
    }
    if (::connect(fd, addr, length) == 0) return CG_OK;
    int err = errno;
    if (err == EISCONN) return CG_OK;
    // An interrupted connect goes on in the kernel: wait for it like one in
    // progress, as connecting again would only report it under way.
    if (err != EINPROGRESS && err != EINTR && err != EALREADY) {
        *out = {CG_CONNECT_REFUSED, err, false};
        return cg_errno_value(err);
    }
    out->waited = true;
    cg_result w = cg_fd_wait(fd, false, timeout_us);
    if (w == CG_ERR_TIMEOUT) {
        out->stage = CG_CONNECT_TIMED_OUT;
        return w;
    }
    if (w != CG_OK) {
        out->stage = CG_CONNECT_WAIT_ERROR;
        bool system = w >= CG_ERR_SYSTEM && w < CG_ERR_FAIL;
        out->error = system ? static_cast<int>(w - CG_ERR_SYSTEM) : EINVAL;
        return w;
    }
    int pending = 0;
    socklen_t len = sizeof(pending);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &len) != 0) {
        out->stage = CG_CONNECT_NO_STATUS;
        out->error = errno;
        return cg_errno_code();
    }
    if (pending != 0) {
        out->stage = CG_CONNECT_FAILED;
        out->error = pending;
        return cg_errno_value(pending);
    }
    return CG_OK;
}

cg_result cg_socket_connect(cg_socket* s, const cg_sockaddr* addr) {
    if (!s || !addr) return CG_ERR_BAD_ARG;
    const auto* sa = reinterpret_cast<const struct sockaddr*>(&addr->addr);
    if (!s->blocking && s->timeout_us <= 0) {
        // Non-blocking without a time-out: a connect under way is reported,
        // not waited for.
        if (::connect(s->fd, sa, addr->len) != 0) return cg_errno_code();
    } else {
        // A blocking socket waits without limit (also after an interruption).
        int64_t limit = s->blocking ? -1 : s->timeout_us;
        cg_result r = cg_fd_connect(s->fd, sa, addr->len, limit, nullptr);
        if (r != CG_OK) return r;
    }
    std::free(s->peer);
    s->peer = SockCopyAddr(addr);
    return s->peer ? CG_OK : CG_ERR_NO_MEMORY;
}

cg_result cg_socket_send(cg_socket* s, const void* data, size_t* length, int flags) {
    if (!s || !data || !length) return CG_ERR_BAD_ARG;
    if (!s->peer) return CG_ERR_BAD_ARG;
    const size_t want = *length;
    return SockTransfer(s, false, length, [&] {
        return ::send(s->fd, data, want, flags | MSG_NOSIGNAL);
    });
}

cg_result cg_socket_sendto(cg_socket* s, const void* data, size_t* length, int flags,
                           const cg_sockaddr* to) {
    if (!s || !data || !length || !to) return CG_ERR_BAD_ARG;
    const size_t want = *length;
    return SockTransfer(s, false, length, [&] {
        return ::sendto(s->fd, data, want, flags | MSG_NOSIGNAL,
                        reinterpret_cast<const struct sockaddr*>(&to->addr), to->len);
    });
}

cg_result cg_socket_recv(cg_socket* s, void* buffer, size_t* length, int flags) {
    if (!s || !buffer || !length) return CG_ERR_BAD_ARG;
    const size_t want = *length;
    cg_result r = SockTransfer(s, true, length, [&] { return ::recv(s->fd, buffer, want, flags); });
    if (r == CG_OK && *length == 0 && want > 0 && SockIsStream(s)) return 1;
    return r;
}

cg_result cg_socket_recvfrom(cg_socket* s, void* buffer, size_t* length, int flags,
                             cg_sockaddr* from) {
    if (!s || !buffer || !length) return CG_ERR_BAD_ARG;
    const size_t want = *length;
    cg_sockaddr peer;
    std::memset(&peer, 0, sizeof(peer));
    cg_result r = SockTransfer(s, true, length, [&] {
        peer.len = sizeof(peer.addr);
        return ::recvfrom(s->fd, buffer, want, flags, reinterpret_cast<struct sockaddr*>(&peer.addr),
                          &peer.len);
    });
    if (r == CG_OK && from) *from = peer;
    if (r == CG_OK && *length == 0 && want > 0 && SockIsStream(s)) return 1;
    return r;
}

cg_result cg_socket_join_group(cg_socket* s, const char* group, const char* interface_addr) {
    if (!s || !group) return CG_ERR_BAD_ARG;
    struct ip_mreq req;
    std::memset(&req, 0, sizeof(req));
    if (!SockParseV4(group, &req.imr_multiaddr)) return CG_ERR_FAIL;
    req.imr_interface.s_addr = htonl(INADDR_ANY);
    if (interface_addr && !SockParseV4(interface_addr, &req.imr_interface)) return CG_ERR_FAIL;
    if (::setsockopt(s->fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &req, sizeof(req)) != 0) {
        return cg_errno_code();
    }
    s->mcast_if = req.imr_interface;
    return CG_OK;
}

cg_result cg_socket_leave_group(cg_socket* s, const char* group) {
    if (!s || !group) return CG_ERR_BAD_ARG;
    struct ip_mreq req;
    std::memset(&req, 0, sizeof(req));
    if (!SockParseV4(group, &req.imr_multiaddr)) return CG_ERR_FAIL;
    // The membership is found by group and the interface it was joined on.
    req.imr_interface = s->mcast_if;
    if (::setsockopt(s->fd, IPPROTO_IP, IP_DROP_MEMBERSHIP, &req, sizeof(req)) != 0) {
        return cg_errno_code();
    }
    return CG_OK;
}

cg_result cg_socket_set_multicast_if(cg_socket* s, const char* interface_addr) {
    if (!s || !interface_addr) return CG_ERR_BAD_ARG;
    struct in_addr addr;
    if (!SockParseV4(interface_addr, &addr)) return CG_ERR_FAIL;
    if (::setsockopt(s->fd, IPPROTO_IP, IP_MULTICAST_IF, &addr, sizeof(addr)) != 0) {
        return cg_errno_code();
    }
    return CG_OK;
}

cg_result cg_socket_set_multicast_loop(cg_socket* s, bool loop) {
    if (!s) return CG_ERR_BAD_ARG;
    unsigned char value = loop ? 1 : 0;
    if (::setsockopt(s->fd, IPPROTO_IP, IP_MULTICAST_LOOP, &value, sizeof(value)) != 0) {
        return cg_errno_code();
    }
    return CG_OK;
}

cg_result cg_socket_unsupported(cg_socket* s, int) { return s ? CG_ERR_FAIL : CG_ERR_BAD_ARG; }

int cg_net_unsupported(void) { return -1; }

cg_result cg_gethostname(char* buffer, int size) {
    if (!buffer || size < 1) return CG_ERR_FAIL;
    if (::gethostname(buffer, static_cast<size_t>(size)) != 0) return cg_errno_code();
    buffer[size - 1] = '\0';
    return CG_OK;
}

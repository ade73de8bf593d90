// Sockets of the runtime library: IPv4 and local (unix) sockets with a
// per-socket time-out. Results are runtime codes (cg_base.h): 0,
// 0xC0000001 failure, 0xC0000002 bad argument, 0xC0000005 time-out,
// 0x80000000 + errno for a failed system call.
#pragma once

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

#include "src/cg/unix/cg_base.h"

// Address families of the runtime.
enum { CG_AF_LOCAL = 1, CG_AF_INET = 2 };

// Socket option selectors.
enum { CG_SO_BROADCAST = 1, CG_SO_REUSEADDR = 8 };

// A socket address and its length (110 for local, 16 for IPv4).
struct cg_sockaddr {
    struct sockaddr_storage addr;
    socklen_t len;
};

struct cg_socket;

// family 1: the text is the path; family 2: dotted IPv4 text ("0.0.0.0"
// when null) and the port in host order.
cg_result cg_sockaddr_create(cg_sockaddr** out, const char* text, int family, uint16_t port);
cg_result cg_sockaddr_destroy(cg_sockaddr* addr);
cg_result cg_sockaddr_set_port(cg_sockaddr* addr, uint16_t port);
cg_result cg_sockaddr_get_port(const cg_sockaddr* addr, uint16_t* port);

// A close-on-exec socket, blocking, without time-out.
cg_result cg_socket_create(cg_socket** out, int family, int type, int protocol);
cg_result cg_socket_close(cg_socket* sock);
int cg_socket_fd(const cg_socket* sock);

cg_result cg_socket_set_option(cg_socket* sock, int selector, int value);
cg_result cg_socket_set_blocking(cg_socket* sock, bool blocking);
cg_result cg_socket_is_blocking(const cg_socket* sock, bool* blocking);
// Negative: blocking, no limit. 0 or more: non-blocking; send and receive
// wait up to that many microseconds for readiness.
cg_result cg_socket_set_timeout(cg_socket* sock, int64_t timeout_us);
cg_result cg_socket_get_timeout(const cg_socket* sock, int64_t* timeout_us);

// 0xC0000002 when already bound.
cg_result cg_socket_bind(cg_socket* sock, const cg_sockaddr* addr);
cg_result cg_socket_listen(cg_socket* sock, int backlog);
cg_result cg_socket_accept(cg_socket* sock, cg_socket** out);
cg_result cg_socket_connect(cg_socket* sock, const cg_sockaddr* addr);

// --- connecting a descriptor -------------------------------------------------
// The one connect of the program's stream sockets: the runtime's sockets,
// the setup services' TCP helpers, the HTTP client and the command tool.

// Where a connect ended.
enum cg_connect_stage {
    CG_CONNECT_DONE = 0,
    CG_CONNECT_REFUSED = 1,     // connect(2) failed at once
    CG_CONNECT_WAIT_ERROR = 2,  // waiting for the connection failed
    CG_CONNECT_TIMED_OUT = 3,
    CG_CONNECT_NO_STATUS = 4,   // the socket's pending error could not be read
    CG_CONNECT_FAILED = 5,      // the connection in progress failed
};

struct cg_connect_outcome {
    int stage;     // cg_connect_stage
    int error;     // errno, or the socket's pending error; 0 when none
    bool waited;   // the connect was in progress and was waited for
};

// Connects a blocking or non-blocking socket. A connect in progress, or one
// a signal interrupted, is waited for (cg_fd_wait: microseconds of the clock
// seam, negative without limit) and then judged by the socket's pending
// error; "already connected" counts as connected. 0, 0xC0000005 on time-out,
// 0x80000000 + the error otherwise (0xC0000002 for a bad descriptor or a
// null address); outcome, when given, tells the stage.
cg_result cg_fd_connect(int fd, const struct sockaddr* addr, socklen_t length, int64_t timeout_us,
                        cg_connect_outcome* outcome);

// Lengths are in/out: bytes offered, bytes moved. Sending on an
// unconnected socket gives 0xC0000002; a stream whose peer closed
// receives with result 1 and length 0.
cg_result cg_socket_send(cg_socket* sock, const void* data, size_t* length, int flags);
cg_result cg_socket_sendto(cg_socket* sock, const void* data, size_t* length, int flags,
                           const cg_sockaddr* to);
cg_result cg_socket_recv(cg_socket* sock, void* buffer, size_t* length, int flags);
cg_result cg_socket_recvfrom(cg_socket* sock, void* buffer, size_t* length, int flags,
                             cg_sockaddr* from);

// IPv4 multicast. interface_addr may be null (any interface).
cg_result cg_socket_join_group(cg_socket* sock, const char* group, const char* interface_addr);
cg_result cg_socket_leave_group(cg_socket* sock, const char* group);
cg_result cg_socket_set_multicast_if(cg_socket* sock, const char* interface_addr);
cg_result cg_socket_set_multicast_loop(cg_socket* sock, bool loop);

// Entry points kept for callers of features this runtime does not offer.
cg_result cg_socket_unsupported(cg_socket* sock, int flag);
int cg_net_unsupported(void);

cg_result cg_gethostname(char* buffer, int size);

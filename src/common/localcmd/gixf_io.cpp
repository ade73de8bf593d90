#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>

#include "src/base/src/Log.h"
#include "src/common/localcmd/gixf.h"

namespace {

// Logs a failed send and leaves errno as the failure set it (the logger
// may change it on its way).
void LocalCmdLogSendError(int error) {
    BASE_LOG(8, "LexoClientSend error!(%d)\n", error);
    errno = error;
}

}  // namespace

ssize_t LexoClientSend(int sock, uint32_t command, const void* payload, uint32_t length) {
    if (!payload && length > 0) {
        // A header announcing bytes that never follow would stall the peer.
        LocalCmdLogSendError(EINVAL);
        return -1;
    }
    GixfHeader header;
    GixfMakeHeader(&header, command, length);
    struct iovec parts[2];
    parts[0].iov_base = &header;
    parts[0].iov_len = sizeof(header);
    parts[1].iov_base = const_cast<void*>(payload);
    parts[1].iov_len = length;
    const size_t total = parts[0].iov_len + parts[1].iov_len;

    // One gathered write, so a peer never sees a header without the start
    // of its payload; a short write (signal, full buffer) continues from
    // where it stopped.
    size_t done = 0;
    struct iovec* iov = parts;
    int count = 2;
    while (done < total) {
        struct msghdr msg = {};
        msg.msg_iov = iov;
        msg.msg_iovlen = static_cast<size_t>(count);
        ssize_t n = ::sendmsg(sock, &msg, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            LocalCmdLogSendError(n == 0 ? EPIPE : errno);
            return -1;
        }
        done += static_cast<size_t>(n);
        size_t left = static_cast<size_t>(n);
        while (count > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<char*>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
    }
    return static_cast<ssize_t>(done);
}

int GixfCmdRecv(int sock, GixfHeader* header, int64_t deadlineUs) {
    const ssize_t got = GixfRecvAllBy(sock, header, sizeof(*header), deadlineUs);
    if (got == static_cast<ssize_t>(sizeof(*header))) {
        GixfSwapHeader(header);
        return 1;
    }
    // A peer that closed, also halfway through a header, reads as 0; a
    // failed receive (time-out included) as -1.
    const int saved = errno;
    BASE_LOG(2, "recv data error!\n");
    errno = saved;
    return got >= 0 && saved == 0 ? 0 : -1;
}

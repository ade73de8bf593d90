#include "src/common/localcmd/gixf.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "src/cg/board/clock.h"

void GixfMakeHeader(GixfHeader* header, uint32_t command, uint32_t length) {
    header->length = htonl(length);
    header->command = htonl(command);
}

GixfHeader* GixfSwapHeader(GixfHeader* header) {
    header->length = ntohl(header->length);
    header->command = ntohl(header->command);
    return header;
}

void GixfMakeIntMessage(GixfIntMessage* message, uint32_t command, int32_t a, int32_t b) {
    GixfMakeHeader(&message->header, command, sizeof(message->a) + sizeof(message->b));
    message->a = static_cast<int32_t>(htonl(static_cast<uint32_t>(a)));
    message->b = static_cast<int32_t>(htonl(static_cast<uint32_t>(b)));
}

void GixfSwapIntMessage(GixfIntMessage* message) {
    GixfSwapHeader(&message->header);
    message->a = static_cast<int32_t>(ntohl(static_cast<uint32_t>(message->a)));
    message->b = static_cast<int32_t>(ntohl(static_cast<uint32_t>(message->b)));
}

void GixfMakeTextMsg(GixfTextMessage* message, uint32_t command, int32_t value) {
    GixfMakeHeader(&message->header, command, kGixfTextPayloadSize);
    std::memset(message->text, 0, sizeof(message->text));
    // At most 11 characters ("-2147483648"): always fits with zeros after.
    std::snprintf(message->text, sizeof(message->text), "%d", value);
}

bool GixfIsFactoryCommand(uint32_t command) { return command == kGixfFactoryCommand; }

ssize_t GixfSendAll(int sock, const void* data, size_t length) {
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::send(sock, p + done, length - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

ssize_t GixfRecvAll(int sock, void* data, size_t length) {
    return GixfRecvAllBy(sock, data, length, -1);
}

ssize_t GixfRecvAllBy(int sock, void* data, size_t length, int64_t deadlineUs) {
    char* p = static_cast<char*>(data);
    size_t done = 0;
    while (done < length) {
        int flags = 0;
        if (deadlineUs >= 0) {
            struct pollfd ready = {sock, POLLIN, 0};
            const int n = Board::Clock::MonotonicUs() < deadlineUs
                              ? Board::Clock::Poll(&ready, 1, deadlineUs)
                              : 0;
            if (n <= 0 || (ready.revents & POLLNVAL)) {
                errno = n == 0 ? ETIMEDOUT : (n < 0 ? errno : EBADF);
                return done > 0 ? static_cast<ssize_t>(done) : -1;
            }
            // Readable: the receive below does not block.
            flags = MSG_DONTWAIT;
        }
        ssize_t n = ::recv(sock, p + done, length - done, flags);
        if (n < 0 && (errno == EINTR || (flags && (errno == EAGAIN || errno == EWOULDBLOCK)))) {
            continue;
        }
        if (n == 0) {
            errno = 0;
            break;
        }
        if (n < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

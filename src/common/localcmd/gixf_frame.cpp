#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "src/common/localcmd/gixf.h"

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
    char* p = static_cast<char*>(data);
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::recv(sock, p + done, length - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;
        if (n < 0) return done > 0 ? static_cast<ssize_t>(done) : -1;
        done += static_cast<size_t>(n);
    }
    return static_cast<ssize_t>(done);
}

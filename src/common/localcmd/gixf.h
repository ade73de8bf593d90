// Framing of the local command protocol (TCP, 127.0.0.1 port 9008, and the
// factory line): an 8-byte header of two big-endian 32-bit words, payload
// length then command, followed by the payload. The header's own 8 bytes
// are not counted in the length.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// Header as it travels (both words big-endian) or, after GixfSwapHeader,
// in host order.
struct GixfHeader {
    uint32_t length;
    uint32_t command;
};

// Integer message: length 8, command, then two integers, all big-endian.
struct GixfIntMessage {
    GixfHeader header;
    int32_t a;
    int32_t b;
};

// Text message: length 20, command, then the decimal text of one integer
// padded with zero bytes.
constexpr size_t kGixfTextPayloadSize = 20;
struct GixfTextMessage {
    GixfHeader header;
    char text[kGixfTextPayloadSize];
};

static_assert(sizeof(GixfHeader) == 8, "header is 8 bytes on the wire");
static_assert(sizeof(GixfIntMessage) == 16, "integer message is 16 bytes");
static_assert(sizeof(GixfTextMessage) == 28, "text message is 28 bytes");

constexpr uint32_t kGixfFactoryCommand = 0x5001;

// Writes the header in wire order.
void GixfMakeHeader(GixfHeader* header, uint32_t command, uint32_t length);

// Converts both words in place between wire and host order (the same
// operation both ways); returns the header.
GixfHeader* GixfSwapHeader(GixfHeader* header);

void GixfMakeIntMessage(GixfIntMessage* message, uint32_t command, int32_t a, int32_t b);
// Converts all four words of a received integer message to host order.
void GixfSwapIntMessage(GixfIntMessage* message);

void GixfMakeTextMsg(GixfTextMessage* message, uint32_t command, int32_t value);

bool GixfIsFactoryCommand(uint32_t command);

// Sends all bytes, repeating after short writes and interrupted calls; a
// closed peer never raises SIGPIPE. Returns length when complete, else the
// count sent before the failure, or -1 when nothing was sent (errno set).
// The socket's send time-out bounds each call.
ssize_t GixfSendAll(int sock, const void* data, size_t length);

// Receives exactly length bytes, repeating after short reads. Returns
// length when complete, else the count received before the peer closed or
// the receive failed (0 for a peer that closed at once), or -1 when the
// first receive failed (errno set). The socket's receive time-out bounds
// each call.
ssize_t GixfRecvAll(int sock, void* data, size_t length);

// The same within a deadline for all the bytes, in microseconds of the
// clock seam's monotonic clock (negative: none), so that a peer sending a
// byte now and then cannot stretch the exchange. A passed deadline is a
// failed receive with errno ETIMEDOUT; errno is 0 when the peer closed.
ssize_t GixfRecvAllBy(int sock, void* data, size_t length, int64_t deadlineUs);

// Sends header and payload as one gathered write, completed after short
// writes. Returns the bytes written (8 + length), or -1 after logging
// "LexoClientSend error!(errno)".
ssize_t LexoClientSend(int sock, uint32_t command, const void* payload, uint32_t length);

// Receives a whole 8-byte header, within the deadline of GixfRecvAllBy
// (negative: none), and converts it to host order. 1 on success; 0 when
// the peer closed (also in the middle of a header) and -1 on a receive
// error or a passed deadline, both logged as "recv data error!".
int GixfCmdRecv(int sock, GixfHeader* header, int64_t deadlineUs = -1);

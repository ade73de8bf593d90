// The HTTP client's responses (bases/httpc): status line, header fields,
// Content-Length, chunked and connection-delimited bodies. The first byte
// holds the reading choices: the piece size a slow peer hands out, the
// caller's read size and whether the request was a HEAD. The rest is the
// server's answer, read twice:
//  - by a session whose connection is one end of a socket pair, through the
//    calls a caller makes (header, field lookups, content until its end);
//  - by the parsers on a byte source handing it out in pieces.
// A chunked body both read to its end must be the same bytes, and a body
// never holds more than the answer brought.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bases/httpc/include/Httpc.h"
#include "bases/httpc/src/HttpcInternal.h"
#include "bases/httpc/src/HttpcParse.h"
#include "fuzz/support/fuzz_support.h"

namespace {

// Answers that fit the socket pair's buffer at once: the peer has said
// everything and closed before the session reads.
constexpr size_t kResponseMax = 64 * 1024;

struct ResponseBody {
    bool complete = false;  // read to its end (result 0)
    std::string bytes;
};

// A session as http_open_session leaves it, on a connection that already
// holds the whole answer, after http_send_request of a GET or HEAD.
HttpcSession* ResponseSession(const char* data, size_t size, bool head) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        FuzzSupport::Fail("no socket pair");
    }
    int room = static_cast<int>(2 * kResponseMax);
    ::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    ::fcntl(pair[1], F_SETFL, O_NONBLOCK);
    size_t sent = 0;
    while (sent < size) {
        ssize_t n = ::send(pair[1], data + sent, size - sent, MSG_NOSIGNAL);
        if (n <= 0) FuzzSupport::Fail("answer does not fit the socket pair");
        sent += static_cast<size_t>(n);
    }
    ::close(pair[1]);
    auto* s = static_cast<HttpcSession*>(std::calloc(1, sizeof(HttpcSession)));
    s->buffer = static_cast<char*>(std::malloc(kHttpcBufferAlloc));
    if (!s->buffer) FuzzSupport::Fail("no session buffer");
    s->sock = pair[0];
    s->hdr_lines_offset = -1;
    s->state = HTTPC_STATE_SENT;
    s->outstanding = 1;
    s->last_method = head ? HTTPC_HEAD : HTTPC_GET;
    return s;
}

ResponseBody ResponseBySession(const char* data, size_t size, bool head, int readSize) {
    ResponseBody body;
    HttpcSession* s = ResponseSession(data, size, head);
    HttpcResponseHeader header;
    if (http_get_response_hdr(s, &header) == HTTPC_OK) {
        char value[64];
        http_get_response_hdr_value(s, "Content-Type", value, sizeof value);
        http_get_response_hdr_value(s, "X", value, 1);
        HttpcHeaderPair pairs[8];
        int count = 8;
        http_get_response_hdr_all(s, pairs, &count);
        if (header.status_code == 200) {
            std::vector<char> buffer(static_cast<size_t>(readSize));
            for (;;) {
                int r = http_read_content(s, buffer.data(), readSize);
                if (r <= 0) {
                    body.complete = r == 0;
                    break;
                }
                if (r > readSize) FuzzSupport::Fail("read more than asked");
                body.bytes.append(buffer.data(), static_cast<size_t>(r));
                if (body.bytes.size() > size) FuzzSupport::Fail("body larger than the answer");
            }
            if (body.complete && header.has_content_length && !header.chunked && !head &&
                body.bytes.size() != header.content_length) {
                FuzzSupport::Fail("body ended short of its Content-Length");
            }
        }
    }
    http_close_session(&s);
    return body;
}

// The header block and a chunked body through the parsers alone.
ResponseBody ResponseByParsers(const char* data, size_t size, size_t step, int readSize,
                               bool* chunked) {
    ResponseBody body;
    *chunked = false;
    HttpcMemorySource source(data, size, step);
    std::vector<char> block(kHttpcHeaderMax + 1);
    int fill = 0;
    int end = 0;
    if (HttpcReadHeaderBlock(source, block.data(), kHttpcHeaderMax, &fill, &end) != HTTPC_OK) {
        return body;
    }
    if (end > fill || fill > kHttpcHeaderMax) FuzzSupport::Fail("header block bounds");
    HttpcResponseHeader header;
    int fields = 0;
    if (HttpcParseHeaderBlock(block.data(), end, &header, &fields) != HTTPC_OK) return body;
    const char* cursor = block.data() + fields;
    HttpcField field;
    while (HttpcNextField(&cursor, block.data() + end, &field) == 1) {
        if (field.name + field.name_len > block.data() + end ||
            field.value + field.value_len > block.data() + end) {
            FuzzSupport::Fail("field outside its block");
        }
    }
    *chunked = header.chunked != 0;
    if (!header.chunked) return body;
    // The body: the bytes after the empty line, then the rest of the source.
    std::string rest(block.data() + end, static_cast<size_t>(fill - end));
    rest.append(data + (size - source.remaining()), source.remaining());
    HttpcMemorySource bodySource(rest.data(), rest.size(), step);
    HttpcChunkDecoder decoder;
    std::vector<char> buffer(static_cast<size_t>(readSize));
    for (;;) {
        int r = HttpcDecodeChunked(&decoder, bodySource, buffer.data(), readSize);
        if (r <= 0) {
            body.complete = r == 0;
            break;
        }
        body.bytes.append(buffer.data(), static_cast<size_t>(r));
        if (body.bytes.size() > size) FuzzSupport::Fail("chunked body larger than the answer");
    }
    return body;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kResponseMax) return 0;
    const uint8_t choices = data[0];
    const size_t step = choices & 0x0F;                       // 0: as much as asked
    const int readSize = 1 << ((choices >> 4) & 0x07) << 5;   // 32 to 4096
    const bool head = (choices & 0x80) != 0;
    const char* answer = reinterpret_cast<const char*>(data + 1);
    const ResponseBody bySession = ResponseBySession(answer, size - 1, head, readSize);
    bool chunked = false;
    const ResponseBody byParsers = ResponseByParsers(answer, size - 1, step, readSize, &chunked);
    if (chunked && !head && bySession.complete && byParsers.complete &&
        bySession.bytes != byParsers.bytes) {
        FuzzSupport::Fail("a chunked body decodes differently in pieces");
    }
    return 0;
}

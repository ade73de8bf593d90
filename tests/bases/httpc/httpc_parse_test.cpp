// The response parsers on buffers, without a socket: header blocks, their
// fields, and chunked bodies, hostile input included. Each input is also fed
// in small pieces, as a slow or splitting peer sends it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bases/httpc/include/Httpc.h"
#include "bases/httpc/src/HttpcParse.h"

namespace {

constexpr int kMax = HTTPC_BUFFER_SIZE - 1;

std::string Status(const std::string& fields) { return "HTTP/1.1 200 OK\r\n" + fields + "\r\n"; }

TEST(HttpcParse, HeaderBlocksAreReadUpToTheirEmptyLine) {
    const std::string block = Status("Server: x\r\n");
    const std::string atMax = Status("X-Pad: " + std::string(kMax - 17 - 11, 'p') + "\r\n");
    ASSERT_EQ(static_cast<size_t>(kMax), atMax.size());
    const struct {
        const char* name;
        std::string input;
        int result;
        int end;    // just past the empty line
    } cases[] = {
        {"block and body", block + "body bytes", HTTPC_OK, static_cast<int>(block.size())},
        {"NUL bytes inside", std::string("HTTP/1.1 200 OK\r\nX\0: y\r\n\r\n", 26), HTTPC_OK, 26},
        {"exactly the buffer", atMax, HTTPC_OK, kMax},
        {"one byte too long", Status("X-Pad: " + std::string(kMax - 17 - 10, 'p') + "\r\n"),
         HTTPC_ERR_INVALID, 0},
        {"overlong line", "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(6000, 'p'), HTTPC_ERR_INVALID, 0},
        {"lines without end", std::string(9000, '\n'), HTTPC_ERR_INVALID, 0},
        {"truncated block", "HTTP/1.1 200 OK\r\nServer: x\r\n", HTTPC_ERR_CLOSED, 0},
        {"truncated in the empty line", "HTTP/1.1 200 OK\r\n\r", HTTPC_ERR_CLOSED, 0},
        {"nothing at all", "", HTTPC_ERR_CLOSED, 0},
    };
    for (const auto& c : cases) {
        for (size_t step : {0, 1, 3}) {
            SCOPED_TRACE(std::string(c.name) + ", step " + std::to_string(step));
            HttpcMemorySource source(c.input.data(), c.input.size(), step);
            std::vector<char> buffer(kMax + 1, 'Z');
            int fill = 0;
            int end = -1;
            ASSERT_EQ(c.result, HttpcReadHeaderBlock(source, buffer.data(), kMax, &fill, &end));
            ASSERT_LE(fill, kMax);
            EXPECT_EQ('\0', buffer[fill]) << "terminated";
            EXPECT_EQ(c.input.substr(0, fill), std::string(buffer.data(), fill));
            if (c.result != HTTPC_OK) continue;
            EXPECT_EQ(c.end, end);
            EXPECT_GE(fill, end);
            // Bytes past the empty line (the body's first) are kept, never lost.
            EXPECT_EQ(c.input.size(), static_cast<size_t>(fill) + source.remaining());
        }
    }
}

TEST(HttpcParse, HeaderBlockStatusAndFields) {
    struct Want {
        int result;
        int status;
        int version;
        int keepAlive;
        int chunked;
        int hasLength;
        uint32_t length;
    };
    const Want kRefused = {HTTPC_ERR_INVALID, 0, 0, 0, 0, 0, 0};
    const struct {
        const char* name;
        std::string block;
        Want want;
    } cases[] = {
        {"1.1 keeps alive", Status("Content-Length: 5\r\n"), {0, 200, 1, 1, 0, 1, 5}},
        {"1.0 closes", "HTTP/1.0 404 Not Found\r\n\r\n", {0, 404, 0, 0, 0, 0, 0}},
        {"1.0 asked to keep alive", "HTTP/1.0 200 OK\r\nConnection: Keep-Alive\r\n\r\n",
         {0, 200, 0, 1, 0, 0, 0}},
        {"lower-case protocol, no reason", "http/1.1 204\r\n\r\n", {0, 204, 1, 1, 0, 0, 0}},
        {"Connection: close", Status("connection: close\r\n"), {0, 200, 1, 0, 0, 0, 0}},
        {"Keep-Alive with max", Status("Keep-Alive: timeout=5, max=100\r\n"), {0, 200, 1, 1, 0, 0, 0}},
        {"Keep-Alive without max", Status("Keep-Alive: timeout=5\r\n"), {0, 200, 1, 0, 0, 0, 0}},
        {"Keep-Alive without timeout", Status("Keep-Alive: max=5\r\n"), {0, 200, 1, 0, 0, 0, 0}},
        {"chunked in any case", Status("Transfer-Encoding: ChUnKeD\r\n"), {0, 200, 1, 1, 1, 0, 0}},
        {"chunked after another coding", Status("Transfer-Encoding: gzip, chunked\r\n"),
         {0, 200, 1, 1, 0, 0, 0}},
        {"the later length wins", Status("Content-Length: 5\r\nContent-Length: 7\r\n"),
         {0, 200, 1, 1, 0, 1, 7}},
        {"largest length", Status("Content-Length: 4294967295\r\n"), {0, 200, 1, 1, 0, 1, 4294967295u}},
        {"length beyond 32 bits", Status("Content-Length: 4294967296\r\n"), kRefused},
        {"length of many digits", Status("Content-Length: 99999999999999999999999\r\n"),
         kRefused},
        {"negative length", Status("Content-Length: -1\r\n"), kRefused},
        {"length with letters", Status("Content-Length: 12abc\r\n"), kRefused},
        {"empty length", Status("Content-Length:\r\n"), kRefused},
        // Field reading stops at a malformed line; what follows is not read.
        {"line without colon", Status("Bad Line\r\nContent-Length: 5\r\n"), {0, 200, 1, 1, 0, 0, 0}},
        {"blank in a name", Status("Content Length: 5\r\n"), {0, 200, 1, 1, 0, 0, 0}},
        {"block without its empty line", "HTTP/1.1 200 OK\r\nContent-Length: 5",
         {0, 200, 1, 1, 0, 0, 0}},
        {"other protocol", "HTTX/1.1 200 OK\r\n\r\n", kRefused},
        {"other version", "HTTP/2.0 200 OK\r\n\r\n", kRefused},
        {"letters in the status", "HTTP/1.1 2x0 OK\r\n\r\n", kRefused},
        {"four-digit status", "HTTP/1.1 2000 OK\r\n\r\n", kRefused},
        {"status line without status", "HTTP/1.1\r\n\r\n", kRefused},
        {"no line end at all", "HTTP/1.1 200 OK", kRefused},
        {"nothing", "", kRefused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpcResponseHeader h;
        std::memset(&h, 0x5a, sizeof(h));
        int fields = -1;
        ASSERT_EQ(c.want.result,
                  HttpcParseHeaderBlock(c.block.data(), static_cast<int>(c.block.size()), &h, &fields));
        if (c.want.result != HTTPC_OK) continue;
        EXPECT_EQ(c.want.status, h.status_code);
        EXPECT_EQ(c.want.version, h.version);
        EXPECT_EQ(c.want.keepAlive, h.keep_alive);
        EXPECT_EQ(c.want.chunked, h.chunked);
        EXPECT_EQ(c.want.hasLength, h.has_content_length);
        EXPECT_EQ(c.want.length, h.content_length);
        EXPECT_EQ(c.block.find("\r\n") + 2, static_cast<size_t>(fields));
    }
}

TEST(HttpcParse, HeaderTextsAreCutToTheirFields) {
    const std::string block = "HTTP/1.1 200 " + std::string(100, 'r') + "\r\nServer: " +
                              std::string(200, 's') + "\r\nContent-Type:  text/plain \t\r\n" +
                              "Last-Modified: Sun, 06 Nov 1994 08:49:37 GMT\r\n" +
                              "Keep-Alive: timeout=5, max=100\r\n\r\n";
    HttpcResponseHeader h;
    int fields = 0;
    ASSERT_EQ(HTTPC_OK, HttpcParseHeaderBlock(block.data(), static_cast<int>(block.size()), &h, &fields));
    EXPECT_STREQ("HTTP", h.protocol);
    EXPECT_EQ(std::string(sizeof(h.reason) - 1, 'r'), h.reason);
    EXPECT_EQ(std::string(sizeof(h.server) - 1, 's'), h.server);
    EXPECT_STREQ("text/plain", h.content_type);
    EXPECT_EQ(784111777, h.last_modified);
    EXPECT_EQ(5, h.keep_alive_timeout);
    EXPECT_EQ(100, h.keep_alive_max);
}

TEST(HttpcParse, FieldLinesAreWalkedInOrderUpToAMalformedOne) {
    const std::string lines = "ETag: \"v1\"\r\nx-amz-id:R1\r\nEmpty:\r\nBad Line\r\nAfter: x\r\n\r\n";
    const char* cursor = lines.data();
    const char* end = lines.data() + lines.size();
    const std::vector<std::pair<std::string, std::string>> want = {
        {"ETag", "\"v1\""}, {"x-amz-id", "R1"}, {"Empty", ""}};
    for (const auto& w : want) {
        HttpcField f;
        ASSERT_EQ(1, HttpcNextField(&cursor, end, &f));
        EXPECT_EQ(w.first, std::string(f.name, f.name_len));
        EXPECT_EQ(w.second, std::string(f.value, f.value_len));
    }
    HttpcField f;
    const char* bad = cursor;
    EXPECT_EQ(HTTPC_ERR_INVALID, HttpcNextField(&cursor, end, &f));
    EXPECT_EQ(bad, cursor) << "left on the malformed line";
    // The empty line and a line without its end stop the walk.
    const std::string tail = "\r\nA: b";
    cursor = tail.data();
    EXPECT_EQ(0, HttpcNextField(&cursor, tail.data() + tail.size(), &f));
    cursor = tail.data() + 2;
    EXPECT_EQ(0, HttpcNextField(&cursor, tail.data() + tail.size(), &f));
}

TEST(HttpcParse, ChunkedBodiesDecodeOrStopCleanly) {
    const std::string big(5000, 'h');
    const struct {
        const char* name;
        std::string input;
        int last;             // the decoder's last result
        std::string body;     // bytes handed out before it
        size_t left = 0;      // input bytes not consumed after the end
    } cases[] = {
        {"two chunks", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", 0, "hello world"},
        {"extensions and blanks", "5;name=value\r\nhello\r\n6 ; x\r\n world\r\n0\r\n\r\n", 0,
         "hello world"},
        {"upper-case hex", "A\r\n0123456789\r\n0\r\n\r\n", 0, "0123456789"},
        {"large chunk", "1388\r\n" + big + "\r\n0\r\n\r\n", 0, big},
        {"next response kept", "2\r\nok\r\n0\r\n\r\nHTTP/1.1", 0, "ok", 8},
        {"31-character line", "5;" + std::string(29, 'e') + "\r\nhello\r\n0\r\n\r\n", 0, "hello"},
        {"32-character line", "5;" + std::string(30, 'e') + "\r\nhello\r\n0\r\n\r\n",
         HTTPC_ERR_INVALID, ""},
        {"endless length line", std::string(100000, '1'), HTTPC_ERR_INVALID, ""},
        {"size not hex", "zz\r\n", HTTPC_ERR_INVALID, ""},
        {"negative size", "-5\r\nhello\r\n", HTTPC_ERR_INVALID, ""},
        {"blank before the size", " 5\r\nhello\r\n", HTTPC_ERR_INVALID, ""},
        {"garbage after the size", "5x\r\nhello\r\n", HTTPC_ERR_INVALID, ""},
        {"empty length line", "\r\nhello\r\n", HTTPC_ERR_INVALID, ""},
        {"size of 2^32", "100000000\r\n", HTTPC_ERR_INVALID, ""},
        {"size of 80 bits", "ffffffffffffffffffff\r\nx", HTTPC_ERR_INVALID, ""},
        {"largest size, body cut", "ffffffff\r\nabc", HTTPC_ERR_CLOSED, "abc"},
        {"CR without LF", "5\rhello\r\n", HTTPC_ERR_INVALID, ""},
        {"data without its CRLF", "5\r\nhelloXX0\r\n\r\n", HTTPC_ERR_INVALID, "hello"},
        {"cut inside the data", "5\r\nhel", HTTPC_ERR_CLOSED, "hel"},
        {"cut inside the length line", "5", HTTPC_ERR_CLOSED, ""},
        {"cut before the last CRLF", "0\r\n", HTTPC_ERR_INVALID, ""},
        {"last chunk with trailer", "0\r\nX-T: 1\r\n\r\n", HTTPC_ERR_INVALID, ""},
        {"nothing", "", HTTPC_ERR_CLOSED, ""},
    };
    for (const auto& c : cases) {
        for (size_t step : {0, 1, 7}) {
            for (int readSize : {4096, 3}) {
                SCOPED_TRACE(std::string(c.name) + ", step " + std::to_string(step) + ", reads of " +
                             std::to_string(readSize));
                HttpcMemorySource source(c.input.data(), c.input.size(), step);
                HttpcChunkDecoder decoder;
                std::string body;
                std::vector<char> buffer(static_cast<size_t>(readSize));
                int r = 1;
                for (int guard = 0; guard < 100000; ++guard) {
                    r = HttpcDecodeChunked(&decoder, source, buffer.data(), readSize);
                    if (r <= 0) break;
                    ASSERT_LE(r, readSize);
                    body.append(buffer.data(), static_cast<size_t>(r));
                }
                EXPECT_EQ(c.last, r);
                EXPECT_EQ(c.body, body);
                EXPECT_EQ(c.last == 0 ? HTTPC_CHUNK_NONE : HTTPC_CHUNK_BROKEN, decoder.state);
                if (c.last == 0) {
                    EXPECT_EQ(c.left, source.remaining());
                }
            }
        }
    }
}

TEST(HttpcParse, ChunkDecoderNeedsRoomToReadInto) {
    const std::string input = "5\r\nhello\r\n0\r\n\r\n";
    HttpcMemorySource source(input.data(), input.size());
    HttpcChunkDecoder decoder;
    char c;
    EXPECT_EQ(HTTPC_ERR_FAIL, HttpcDecodeChunked(&decoder, source, &c, 0));
    EXPECT_EQ(HTTPC_ERR_FAIL, HttpcDecodeChunked(&decoder, source, nullptr, 5));
    EXPECT_EQ(HTTPC_CHUNK_LENGTH, decoder.state);
    EXPECT_EQ(input.size(), source.remaining());
}

}  // namespace

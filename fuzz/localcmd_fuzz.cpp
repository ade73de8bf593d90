// Local command frames as the local server reads them from a connection
// (src/SetupApp/LocalServer.h): the input is cut at "----8<----" lines
// into up to four connections, served one after the other by one server,
// so that QR-code parts meet in its collector. Each connection's bytes are
// written into a socket pair whose writing end is then shut, and the
// server's own read path serves the other end: header, length limit,
// payload, command. The clock is the manual one, so no frame deadline
// ever waits.
//
// What the server wrote back must be whole frames of the reply the
// command has (none for 0xA01 and unknown commands), at most one, and a
// 0x4002 reply carries a JSON object.
#include <sys/socket.h>
#include <unistd.h>

#include <json/json.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "bases/common/json/json_util.h"
#include "fuzz/support/fuzz_support.h"
#include "src/SetupApp/LocalServer.h"
#include "src/cg/board/clock.h"

namespace {

constexpr size_t kConnections = 4;

uint32_t BigEndianWord(const std::string& bytes, size_t at) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at])) << 24) |
           (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 2])) << 8) |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + 3]));
}

// The reply a request's command may have; 0: none.
uint32_t ReplyOf(uint32_t command, uint32_t replied) {
    switch (command) {
        case LocalServer::kCmdQrcodeSet:
            return replied == LocalServer::kCmdQrcodeSetMore ? replied
                                                             : LocalServer::kCmdQrcodeSetOk;
        case LocalServer::kCmdQrcodeReset:
            return LocalServer::kCmdQrcodeResetOk;
        case LocalServer::kCmdPlayTips:
            return LocalServer::kCmdPlayTipsOk;
        case LocalServer::kCmdSpeech:
            return LocalServer::kCmdSpeechReply;
        default:
            return 0;
    }
}

std::string ReadAll(int fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) break;
        out.append(buffer, static_cast<size_t>(n));
    }
    return out;
}

void CheckReply(const std::string& request, const std::string& reply) {
    if (reply.empty()) return;
    if (request.size() < 8) FuzzSupport::Fail("a reply to a frame without a header");
    if (reply.size() < 8) FuzzSupport::Fail("a reply shorter than its header");
    const uint32_t length = BigEndianWord(reply, 0);
    const uint32_t command = BigEndianWord(reply, 4);
    if (reply.size() != 8 + static_cast<size_t>(length)) {
        FuzzSupport::Fail("a reply that is not one whole frame");
    }
    const uint32_t expected = ReplyOf(BigEndianWord(request, 4), command);
    if (expected == 0 || command != expected) FuzzSupport::Fail("a reply of the wrong command");
    if (command != LocalServer::kCmdSpeechReply) {
        if (length != 0) FuzzSupport::Fail("a header-only reply with a payload");
        return;
    }
    Json::Value root;
    if (!JsonParseText(reply.substr(8), &root) || !root.isObject() ||
        GetJsonString(root, "name") != "SpeechRecognition") {
        FuzzSupport::Fail("a speech reply that is not its JSON object");
    }
}

void ServeOne(LocalServer& server, const std::string& request) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    // The largest frame the server takes fits the buffer: the whole request
    // is written before the server reads.
    const int room = 256 * 1024;
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    ::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = ::send(pair[0], request.data() + sent, request.size() - sent,
                           MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    ::shutdown(pair[0], SHUT_WR);
    server.ServeConnection(pair[1]);
    ::close(pair[1]);
    CheckReply(request.substr(0, sent), ReadAll(pair[0]));
    ::close(pair[0]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Board::Clock::ManualScope clock;
    // A fresh server per input: its QR collector starts empty. Prompts are
    // the speaker's business, not the parser's.
    LocalServer server(0, LocalServer::kFrameDeadlineMs, [](int) {});
    for (const std::string& request : FuzzSupport::SplitParts(data, size, kConnections)) {
        ServeOne(server, request);
    }
    return 0;
}

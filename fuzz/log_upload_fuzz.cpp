// Outside bytes of the core's log features; the first byte chooses:
//  0: what a phone sends the local log listener, written over a socket pair
//     in pieces of sizes drawn from the second byte, served by one session;
//  1: a "log_collect.cfg" text (LogCollectDate);
//  2: a log server's reply text (LogUploadReplyResult).
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "bases/common/json/json_util.h"
#include "bases/common/sdk_log.h"
#include "fuzz/support/fuzz_support.h"
#include "private/mainprocess/store/ConfigCipher.h"
#include "private/mainprocess/uploadlog/LogListener.h"
#include "private/mainprocess/uploadlog/LogUpload.h"
#include "src/cg/board/clock.h"

namespace {

const std::string kLogFuzzSdkLog(1500, 'L');

std::string LogFuzzReadAll(int fd) {
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return out;
        out.append(buffer, static_cast<size_t>(n));
    }
}

// Replies are whole frames: kind 2 with a JSON object, or kind 3 with the
// log snapshot's bytes.
void LogFuzzCheckReplies(const std::string& replies) {
    size_t at = 0;
    while (at < replies.size()) {
        if (replies.size() - at < 5) FuzzSupport::Fail("a reply header cut short");
        const auto* h = reinterpret_cast<const uint8_t*>(replies.data() + at);
        const uint32_t length = h[1] | h[2] << 8 | h[3] << 16 | uint32_t(h[4]) << 24;
        if (replies.size() - at - 5 < length) FuzzSupport::Fail("a reply payload cut short");
        const std::string payload = replies.substr(at + 5, length);
        if (h[0] == 2) {
            Internal::Json::Value json;
            if (!JsonParseText(payload, &json) || !json.isObject()) FuzzSupport::Fail("a reply that is not JSON");
        } else if (h[0] == 3) {
            if (payload != kLogFuzzSdkLog) FuzzSupport::Fail("log data that is not the snapshot");
        } else {
            FuzzSupport::Fail("a reply of another kind");
        }
        at += 5 + length;
    }
}

void LogFuzzListener(const uint8_t* data, size_t size) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    FuzzSupport::PieceSizes pieces(size > 1 ? data[1] : 1, 64);
    std::thread phone([&] {
        size_t sent = 0;
        while (sent < input.size()) {
            const size_t want = std::min(pieces.Next(), input.size() - sent);
            const ssize_t n = ::send(pair[0], input.data() + sent, want, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        ::shutdown(pair[0], SHUT_WR);
    });
    std::string replies;
    std::thread reader([&] { replies = LogFuzzReadAll(pair[0]); });
    std::atomic<bool> running{true};
    LogListenerSession(pair[1], &running);
    ::shutdown(pair[1], SHUT_RDWR);
    phone.join();
    reader.join();
    ::close(pair[1]);
    ::close(pair[0]);
    LogFuzzCheckReplies(replies);
}

void LogFuzzCollectDate(const uint8_t* data, size_t size) {
    const int date = LogCollectDate(reinterpret_cast<const char*>(data), size);
    if (date == -1) return;
    std::string plain;
    const std::string stored = std::string(kConfigCipherPrefix) + std::string(reinterpret_cast<const char*>(data), size);
    if (size < 1 || size > 63 || !ConfigCipherDecipherValue(stored, &plain) || plain.size() != 8 ||
        plain.find_first_not_of("0123456789") != std::string::npos || std::stoi(plain) != date) {
        FuzzSupport::Fail("a date passed that is not eight digits");
    }
}

void LogFuzzReply(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int result = LogUploadReplyResult(text.c_str(), -997);
    if (result != 0 && result != -997) FuzzSupport::Fail("a result that is neither 0 nor the POST's");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = [] {
        sdk_log_set_level(9);
        FuzzSupport::WriteBoardFile("/tmp/camerasdk.log", kLogFuzzSdkLog);
        return true;
    }();
    (void)ready;
    if (size < 1) return 0;
    switch (data[0] % 3) {
    case 0:
        // Each request 12 or 14 makes the snapshot again from the log.
        FuzzSupport::RemoveBoardPath("/tmp/upload_quillsdk.log");
        LogFuzzListener(data, size);
        break;
    case 1:
        LogFuzzCollectDate(data + 1, size - 1);
        break;
    default:
        LogFuzzReply(data + 1, size - 1);
        break;
    }
    return 0;
}

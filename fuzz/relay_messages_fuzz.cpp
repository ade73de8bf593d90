// Server messages as a relay connection handles them after reading them
// (ConnectMgr::HandleServerMessage, cloudstream/connection/ConnectMgr.h): the login
// response (result, server time, ping and wake data, the camera setting's
// JSON, region), token answers, ping and pong; the viewers' JSON that server
// command 10 carries through the connection's reader (HandleRelayMessage).
// The first byte sets the connection: bit 0 a second stream instead of the
// main one, bit 1 a token query outstanding; the rest is the stream of
// packets, decoded as the connection decodes them, until one is not whole
// or does not decode.
//
// A fresh connection per input that has no socket and is stopping, so that
// no reply is written and no back-off waits. Results are 0 or the
// library's negative codes; the ping and wake data handed to the host are
// base64 texts of at most 128 bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cloudstream/config/ConfigData.h"
#include "cloudstream/connection/ConnectMgr.h"
#include "cloudstream/relay/RelayPacket.h"
#include "cloudstream/include/brook_stream.h"
#include "fuzz/support/fuzz_support.h"
#include "src/cg/board/clock.h"

namespace {

constexpr int kNotePingData = 38;
constexpr int kNoteWakeData = 39;
constexpr size_t kMaxBase64 = 4 * ((128 + 2) / 3);

int RelayHostNote(int code, void* data) {
    if (code != kNotePingData && code != kNoteWakeData) return 0;
    if (!data) FuzzSupport::Fail("login data handed out without a text");
    const char* text = static_cast<const char*>(data);
    const size_t length = std::strlen(text);
    if (length > kMaxBase64 || length % 4 != 0) FuzzSupport::Fail("login data is no base64 text");
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '+' || c == '/' || c == '=';
        if (!ok) FuzzSupport::Fail("login data is no base64 text");
    }
    return 0;
}

void RelayInstallHost() {
    StreamCallbackParam host{};
    host.pfSetConfigCB = RelayHostNote;
    ConfigData::Instance()->SetConfig(kCfgCallbacks, &host);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Board::Clock::ManualScope clock;
    static const bool hostSet = (RelayInstallHost(), true);
    (void)hostSet;
    if (size == 0) return 0;
    ConnectMgr connection;
    connection.m_connType = (data[0] & 1) ? ConnectMgr::kConnSecond : ConnectMgr::kConnMain;
    connection.m_bTokenSupported = 1;
    connection.m_bTokenQuery = (data[0] & 2) ? 1 : 0;
    connection.m_bStop = true;
    const uint8_t* p = data + 1;
    size_t left = size - 1;
    for (;;) {
        RelayMessage message;
        size_t consumed = 0;
        if (DecodeRelayPacket(p, left, &message, nullptr, &consumed) != kRelayPacketOk) break;
        // Viewers' JSON the relay forwards (server command 10) is the
        // connection's to answer.
        if (message.has_server_cmd && message.server_cmd.has_type && message.server_cmd.type == 10 &&
            message.server_cmd.content) {
            connection.HandleRelayMessage(message.server_cmd.content, 0);
        }
        int handedOut = 0;
        const int r = connection.HandleServerMessage(&message, true, &handedOut);
        if (r > 0) FuzzSupport::Fail("a result that is no library code");
        if (handedOut) ReleaseRelayMessage(&message);
        p += consumed;
        left -= consumed;
    }
    return 0;
}

// Relay packets as the cloud session reads them from its relay server
// (cloudstream/relay/RelayPacket.h): the first byte sets the frame buffer for
// bulk data (none, or 2^n bytes), the rest is the stream, read packet after
// packet until one is not whole or does not decode. Every packet decoded is
// encoded again (bulk data, which went to the frame buffer, as empty
// bytes); what that encoding decodes to must encode to the same bytes, or
// a field changed on its way through the codec.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cloudstream/relay/RelayPacket.h"
#include "fuzz/support/fuzz_support.h"

namespace {

// Bulk fields went to the frame buffer: a media package's (required) comes
// back empty, a command's (optional) not at all.
RelayBytes g_relayNoBytes{"", 0};

void RelayEmptyBulk(RelayMessage* m) {
    m->media_package.data.funcs.encode = nullptr;
    m->media_package.data.arg = nullptr;
    if (m->has_media_package) SetRelayBytesField(m->media_package.data, g_relayNoBytes);
    m->ipcam_cmd.data.funcs.encode = nullptr;
    m->ipcam_cmd.data.arg = nullptr;
}

std::vector<uint8_t> RelayEncode(RelayMessage* m, size_t room) {
    RelayEmptyBulk(m);
    std::vector<uint8_t> out(room);
    int length = static_cast<int>(out.size());
    if (!EncodeRelayPacket(RelayMessage_fields, m, out.data(), &length)) out.clear();
    out.resize(static_cast<size_t>(length));
    return out;
}

void RelayRoundTrip(RelayMessage* decoded, size_t packetSize) {
    // Decoding drops unknown fields and encoding fills defaults in: twice
    // the packet and the defaults' room is plenty.
    const size_t room = 2 * packetSize + 4096;
    const std::vector<uint8_t> first = RelayEncode(decoded, room);
    if (first.empty()) FuzzSupport::Fail("a decoded message does not encode");
    RelayMessage again;
    size_t consumed = 0;
    if (DecodeRelayPacket(first.data(), first.size(), &again, nullptr, &consumed) !=
            kRelayPacketOk ||
        consumed != first.size()) {
        FuzzSupport::Fail("an encoded message does not decode");
    }
    const std::vector<uint8_t> second = RelayEncode(&again, room);
    ReleaseRelayMessage(&again);
    if (first != second) FuzzSupport::Fail("a message encodes differently after a round trip");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const unsigned shift = data[0] & 0x1F;
    std::vector<uint8_t> frameBytes;
    RelayFrameBuffer frame{nullptr, 0, 0};
    if (shift > 0 && shift <= 20) {
        frameBytes.resize(size_t{1} << shift);
        frame = RelayFrameBuffer{frameBytes.data(), static_cast<uint32_t>(frameBytes.size()), 0};
    }
    const uint8_t* p = data + 1;
    size_t left = size - 1;
    for (;;) {
        RelayMessage m;
        size_t consumed = 0;
        const int r = DecodeRelayPacket(p, left, &m, frame.data ? &frame : nullptr, &consumed);
        if (r != kRelayPacketOk) break;
        if (consumed < kRelayLengthBytes || consumed > left) FuzzSupport::Fail("packet bounds");
        if (frame.length > frame.capacity) FuzzSupport::Fail("frame buffer overrun");
        RelayRoundTrip(&m, consumed);
        ReleaseRelayMessage(&m);
        p += consumed;
        left -= consumed;
    }
    return 0;
}

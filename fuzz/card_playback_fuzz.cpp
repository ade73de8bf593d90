// Card frame blocks as the playback engines hand them to the relay
// package builders (cloudstream/relay/RelayPlaybackPackets.h): the input is the
// bytes read from the card, the first byte choosing the output room and
// whether the frame goes the P2P way. Every builder answers 1 or 0 and
// never reads past the bytes given; a package built fits the room and
// reports what it consumed inside the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cloudstream/relay/RelayPlaybackPackets.h"
#include "fuzz/support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t choice = data[0];
    // A copy of exactly the input: reading past it is caught.
    const std::vector<uint8_t> block(data + 1, data + size);
    const int available = static_cast<int>(block.size());
    const int room = 64 << (choice & 7);
    std::vector<uint8_t> out(static_cast<size_t>(room));
    const uint8_t* in = block.empty() ? nullptr : block.data();

    int length = room;
    int consumed = -1;
    int r = ParseAVCfgProtobuf(out.data(), &length, in, available, &consumed);
    if (r != 0 && r != 1) FuzzSupport::Fail("configuration result outside 0 and 1");
    if (r == 1 && (length <= 0 || length > room || consumed < 20 || consumed > available)) {
        FuzzSupport::Fail("configuration package outside its room or input");
    }

    CardGopStats gop{};
    length = room;
    int header = 0;
    r = ParseAVDataProtobuf(out.data(), &length, 1700000000000LL, in, available, &header, &gop, "v", (choice & 8) != 0);
    if (r != 0 && r != 1) FuzzSupport::Fail("frame result outside 0 and 1");
    if (r == 1 && (length < 0 || length > room || (header != 20 && header != 32))) {
        FuzzSupport::Fail("frame package outside its room");
    }

    length = room;
    r = ParseTagProtobuf(out.data(), &length, 1700000000000LL, in, available);
    if (r != 0 && r != 1) FuzzSupport::Fail("tag result outside 0 and 1");
    if (length < 0 || length > room) FuzzSupport::Fail("tag package outside its room");
    return 0;
}

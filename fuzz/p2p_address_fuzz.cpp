// Texts the P2P library reads from peers and servers (libjingle/base):
// numeric addresses (ipFromString, socketAddress::setIP) and the decoders
// of hex, escapes, URL and UTF-8 forms. A parsed address prints and parses
// back to itself; decoders stay inside their buffer and end it with a zero.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "libjingle/base/socket_address.h"
#include "libjingle/base/text_helpers.h"

namespace {

using namespace ZODBase;

// Runs one bounded decoder into a buffer with a guard byte behind it.
template <class Decode>
void AddressFuzzBounded(size_t room, Decode decode) {
    std::string buffer(room + 1, '\x5a');
    const size_t n = decode(room ? &buffer[0] : nullptr, room);
    if (buffer[room] != '\x5a') FuzzSupport::Fail("decoder wrote past its buffer");
    if (room == 0) {
        if (n != 0) FuzzSupport::Fail("an empty buffer reported bytes");
        return;
    }
    if (n >= room) FuzzSupport::Fail("no room left for the terminating zero");
    if (buffer[n] != '\0') FuzzSupport::Fail("output not terminated");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    IPAddress ip;
    if (ipFromString(text, &ip)) {
        IPAddress again;
        if (!ipFromString(ip.toString(), &again) || again != ip) {
            FuzzSupport::Fail("an address does not read back from its text");
        }
    } else if (!ipIsUnspec(ip)) {
        FuzzSupport::Fail("a refused text left an address");
    }
    socketAddress address(text, 3478);
    if (address.hostname() != text) FuzzSupport::Fail("host name not kept");
    if (address.ip() != ip) FuzzSupport::Fail("socket address parsed differently");
    (void)address.toString();
    sockaddr_storage storage;
    const size_t n = address.toSockAddrStorage(&storage);
    socketAddress back;
    if (n && (!back.fromSockAddrStorage(storage) || back.ip() != ip || back.port() != 3478)) {
        FuzzSupport::Fail("system address does not convert back");
    }

    const size_t room = size ? data[0] % 64 : 0;
    const char* s = text.c_str();
    AddressFuzzBounded(room, [&](char* b, size_t r) { return hexDecode(b, r, s, size); });
    AddressFuzzBounded(room, [&](char* b, size_t r) { return urlDecode(b, r, s, size); });
    AddressFuzzBounded(room, [&](char* b, size_t r) { return unescape(b, r, s, size, '\\'); });
    AddressFuzzBounded(room, [&](char* b, size_t r) { return decode(b, r, s, size, '%'); });
    uint32_t codePoint = 0;
    const size_t used = utf8Decode(s, size, &codePoint);
    if (used > size || used > 4) FuzzSupport::Fail("UTF-8 sequence longer than its input");
    if (used) {
        char out[5];
        if (utf8Encode(out, sizeof(out), codePoint) != used || std::memcmp(out, s, used) != 0) {
            FuzzSupport::Fail("UTF-8 sequence does not encode back");
        }
    }
    return 0;
}

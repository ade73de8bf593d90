// The NAT type check's answer parser (natTypeCheck/nat_check.h): whatever
// a STUN server or anyone on the path sends. The parse stays inside the
// datagram; a refused answer leaves the record as zeroed.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "natTypeCheck/nat_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RIVU2D::NatCheckResponse r;
    const bool ok = RIVU2D::natCheckParseResponse(reinterpret_cast<const char*>(data), size, &r, true);
    if (ok && size < 20) FuzzSupport::Fail("accepted a short answer");
    if (size >= 20 && std::memcmp(r.id, data + 4, 16) != 0) FuzzSupport::Fail("id not taken");
    return 0;
}

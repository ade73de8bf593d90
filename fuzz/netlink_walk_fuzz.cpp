// The network-change monitor's walk over one datagram of netlink messages
// (bases/bus/NetworkManager.h). Every record handed out has a known type
// and each text field ends inside its 128 bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/support/fuzz_support.h"
#include "bases/bus/NetworkManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Manager::Internal::WalkNetlinkMessages(data, size, [](const Manager::NetworkChange& r) {
        if (r.type < Manager::NetworkChange::kLinkUp || r.type > Manager::NetworkChange::kRouteRemoved) {
            FuzzSupport::Fail("a record of an unknown type");
        }
        for (int i = 0; i < 6; ++i) {
            // Link records keep three flag bytes in the third field.
            if (i == 2 && r.type <= Manager::NetworkChange::kLinkDown) continue;
            if (!std::memchr(r.text[i], '\0', Manager::NetworkChange::kTextSize)) {
                FuzzSupport::Fail("a text field without its end");
            }
        }
    });
    return 0;
}

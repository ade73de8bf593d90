// The board's hosts file as Board::ResolveHost reads it
// (src/cg/board/host_names.h). The first byte chooses the name asked for
// and the request's family and flags; the rest is the file. Lines listing
// every name are added at the end, so each lookup is answered from the
// file and none ever reaches the host's resolver.
#include <netdb.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "src/cg/board/host_names.h"

namespace {

const char* const kHostNamesAsked[] = {"relay.pelux-cloud.example.com", "api.fuzz", "LOCALHOST",
                                       "a"};
constexpr char kHostNamesListed[] =
    "\n127.0.0.1 relay.pelux-cloud.example.com api.fuzz localhost a\n"
    "::1 relay.pelux-cloud.example.com api.fuzz localhost a\n";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t choices = data[0];
    std::string hosts(reinterpret_cast<const char*>(data + 1), size - 1);
    hosts += kHostNamesListed;
    FuzzSupport::WriteBoardFile("/etc/hosts", hosts);

    struct addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    static const int kFamilies[] = {AF_UNSPEC, AF_INET, AF_INET6, AF_UNSPEC};
    hints.ai_family = kFamilies[choices & 3];
    hints.ai_socktype = (choices & 4) ? SOCK_STREAM : 0;
    hints.ai_flags = (choices & 8) ? AI_CANONNAME : 0;
    const char* name = kHostNamesAsked[(choices >> 4) & 3];
    const char* service = (choices & 0x40) ? "443" : nullptr;
    struct addrinfo* result = nullptr;
    int rc = Board::ResolveHost(name, service, &hints, &result);
    if (rc == 0) {
        if (!result) FuzzSupport::Fail("success without an address");
        for (const struct addrinfo* a = result; a; a = a->ai_next) {
            if (!a->ai_addr || (a->ai_family != AF_INET && a->ai_family != AF_INET6)) {
                FuzzSupport::Fail("an answer that is no address");
            }
            if (hints.ai_family != AF_UNSPEC && a->ai_family != hints.ai_family) {
                FuzzSupport::Fail("an address of another family than asked");
            }
        }
    } else if (result) {
        FuzzSupport::Fail("a failure with a list");
    }
    Board::FreeHostResult(result);
    return 0;
}

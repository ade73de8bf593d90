// The relay certificate's name rule (HttpcTlsNameInDomain, bases/httpc/src/
// HttpcTls.h): the input is a certificate's DNS name, a NUL, and the relay
// domain from the cloud ini file. A name accepted lies in the domain: it is
// the domain, ends in "." and the domain, or is a wildcard over one label
// whose rest is the domain's parent, the domain, or below it.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "bases/httpc/include/HttpcTls.h"
#include "fuzz/support/fuzz_support.h"

namespace {

bool TlsNameFuzzSame(const std::string& a, const std::string& b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool TlsNameFuzzBelow(const std::string& name, const std::string& zone) {
    return name.size() > zone.size() + 1 && name[name.size() - zone.size() - 1] == '.' &&
           TlsNameFuzzSame(name.substr(name.size() - zone.size()), zone);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t cut = input.find('\0');
    const std::string name = input.substr(0, cut);
    const std::string domain =
        cut == std::string::npos ? std::string("relay.pelux-sim.com") : input.substr(cut + 1);
    if (domain.find('\0') != std::string::npos) return 0;
    if (!HttpcTlsNameInDomain(name.c_str(), domain.c_str())) return 0;
    if (!HttpcTlsIsDomainName(domain.c_str())) FuzzSupport::Fail("a name matched a domain that is no name");
    if (name.find_first_of(" \t\r\n_") != std::string::npos) FuzzSupport::Fail("odd characters matched");
    if (TlsNameFuzzSame(name, domain) || TlsNameFuzzBelow(name, domain)) return 0;
    if (name.compare(0, 2, "*.") != 0 || name.find('*', 1) != std::string::npos) {
        FuzzSupport::Fail("a name outside the domain matched");
    }
    const std::string rest = name.substr(2);
    const std::string parent = domain.substr(domain.find('.') + 1);
    if (rest.find('.') == std::string::npos) FuzzSupport::Fail("a wildcard over one label matched");
    if (!TlsNameFuzzSame(rest, parent) && !TlsNameFuzzSame(rest, domain) && !TlsNameFuzzBelow(rest, domain)) {
        FuzzSupport::Fail("a wildcard outside the domain matched");
    }
    return 0;
}

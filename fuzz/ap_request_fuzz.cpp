// Datagrams of the phone in the access-point exchange (device/setup/ApMode.h).
// The input is one datagram, or up to four cut at "----8<----" sent in a
// row to one exchange whose key is fixed (key "0123456789abcdef", IV
// "ABCDEFGHIJKLMNOP"), so enciphered seeds reach the deciphering. Each part
// also goes through parse_request and, read as JSON, straight into the
// result text; the text is copied out through a buffer of a size the input
// chooses.
#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bases/common/json/json_util.h"
#include "device/setup/ApMode.h"
#include "fuzz/support/fuzz_support.h"

namespace {

Device::ApKey ApFuzzKey() {
    Device::ApKey key;
    std::memcpy(key.key, "0123456789abcdef", 16);
    std::memcpy(key.iv, "ABCDEFGHIJKLMNOP", 16);
    return key;
}

void ApCheckResult(const std::string& text, size_t copySize) {
    size_t lines = 0;
    for (char c : text) {
        if (c == '\r' || c == '\0') FuzzSupport::Fail("CR or NUL in the result text");
        if (c == '\n') ++lines;
    }
    if (lines > 8) FuzzSupport::Fail("more than 8 lines in the result text");
    if (!text.empty() && text.back() != '\n') FuzzSupport::Fail("the last line has no line feed");
    std::vector<char> out(copySize + 1, 'x');
    Device::ApCopyText(text, out.data(), static_cast<int>(copySize));
    if (copySize > 0 && std::strlen(out.data()) >= copySize) FuzzSupport::Fail("copy left its size");
    if (out[copySize] != 'x') FuzzSupport::Fail("copy wrote past its size");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const size_t copySize = size > 0 ? data[0] % 64 : 0;
    Device::CApExchange::Links links;
    links.drawKey = [](Device::ApKey* out) {
        *out = ApFuzzKey();
        return true;
    };
    links.wifiList = [] { return std::vector<Device::WifiEntry>(); };
    links.wiredRegister = size > 1 && (data[1] & 1) != 0;
    Device::CApExchange exchange(std::move(links));
    for (std::string part : FuzzSupport::SplitParts(data, size, 4)) {
        if (part.size() > Device::CApExchange::kDatagramMax) part.resize(Device::CApExchange::kDatagramMax);
        Device::parse_request(part.c_str());
        bool done = false;
        std::string result;
        const std::string reply = exchange.Handle(part.c_str(), part.size(), &done, &result);
        if (done) ApCheckResult(result, copySize);
        if (!reply.empty()) {
            Json::Value parsed;
            if (!JsonParseText(reply, &parsed) || !parsed.isObject()) FuzzSupport::Fail("reply not JSON");
        }
        Json::Value request;
        if (JsonParseText(part, &request)) {
            ApCheckResult(Device::ApResultText(request, ApFuzzKey(), true), copySize);
            ApCheckResult(Device::ApResultText(request, ApFuzzKey(), false), copySize);
        }
    }
    return 0;
}

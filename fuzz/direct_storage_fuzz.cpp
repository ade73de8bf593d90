// The object-storage parameters the cloud sends the direct uploader
// (cloudstream/directstorage/upload/DirectStorageParam.h): the input holds
// up to four parts, a flag byte and a session text (type 1, with a key of
// "SESSION" or another), a credentials text (type 2), "key=value" lines of single values
// (type 3) and six bytes of local time; then the object keys of both
// targets are built. Whatever the cloud sends, an accepted key holds only
// [A-Za-z0-9._~/-], does not start with "/" and has no ".." segment, and an
// accepted bucket or endpoint holds no character that would change the URL.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "cloudstream/directstorage/upload/DirectStorageParam.h"
#include "fuzz/support/fuzz_support.h"

namespace {

void DirectFuzzCheckKey(const std::string& key) {
    if (key.empty() || key[0] == '/') FuzzSupport::Fail("accepted key empty or rooted");
    for (char c : key) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '_' || c == '~' || c == '/' || c == '-';
        if (!plain) FuzzSupport::Fail("accepted key holds a character outside the set");
    }
    const std::string wrapped = "/" + key + "/";
    if (wrapped.find("/../") != std::string::npos) FuzzSupport::Fail("accepted key climbs up");
}

void DirectFuzzCheckHost(const std::string& host) {
    for (char c : host) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '.' || c == '-' || c == ':';
        if (!plain) FuzzSupport::Fail("accepted host holds a character that changes the URL");
    }
    if (host.find("..") != std::string::npos || host[0] == '.' || host[0] == ':') {
        FuzzSupport::Fail("accepted host with an empty label");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> parts = FuzzSupport::SplitParts(data, size, 4);
    DirectStorageParam param;
    // The first byte: bit 0 a "SESSION" key, bit 1 plain HTTP allowed.
    const std::string first = parts.size() > 0 ? parts[0] : "";
    const int flags = first.empty() ? 0 : static_cast<unsigned char>(first[0]);
    const std::string session = first.empty() ? "" : first.substr(1);
    param.Apply(1, (flags & 1) ? "SESSION" : "OTHER", session.c_str(), (flags & 2) != 0);
    if (parts.size() > 1) param.Apply(2, "auth", parts[1].c_str(), false);
    if (parts.size() > 2) {
        size_t start = 0;
        const std::string& lines = parts[2];
        while (start < lines.size()) {
            size_t end = lines.find('\n', start);
            if (end == std::string::npos) end = lines.size();
            const std::string line = lines.substr(start, end - start);
            const size_t eq = line.find('=');
            if (eq != std::string::npos) {
                param.Apply(3, line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), false);
            }
            start = end + 1;
        }
    }
    struct tm local {};
    if (parts.size() > 3 && parts[3].size() >= 6) {
        const std::string& t = parts[3];
        local.tm_year = static_cast<unsigned char>(t[0]) * 40;
        local.tm_mon = static_cast<signed char>(t[1]);
        local.tm_mday = static_cast<signed char>(t[2]);
        local.tm_hour = static_cast<signed char>(t[3]);
        local.tm_min = static_cast<signed char>(t[4]);
        local.tm_sec = static_cast<signed char>(t[5]);
    } else {
        local.tm_year = 126;
        local.tm_mon = 11;
        local.tm_mday = 14;
    }
    for (int target = 0; target < 2; ++target) {
        const DirectStorageKeyResult key = DirectStorageBuildKey(param, target, local);
        if (key.ok) {
            DirectFuzzCheckKey(key.key);
        } else if (!key.failure) {
            FuzzSupport::Fail("a refused key without its reason");
        }
    }
    if (DirectStorageHostOk(param.bucket, false)) DirectFuzzCheckHost(param.bucket);
    if (DirectStorageHostOk(param.endpoint, true)) DirectFuzzCheckHost(param.endpoint);
    if (param.scheme != "https://" && param.scheme != "http://") FuzzSupport::Fail("a scheme of the cloud's own");
    if (param.scheme == "http://" && !(flags & 2)) FuzzSupport::Fail("plain http without the setting");
    return 0;
}

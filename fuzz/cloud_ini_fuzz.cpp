// The cloud library's ini reader (ParseCloudIniFile, cloudstream/
// StreamHelpers.h) on a cloud ini file of the board: the input is the
// file, looked up for the keys the library reads. A value found is a
// terminated text of the line it came from.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "cloudstream/relay/StreamHelpers.h"
#include "fuzz/support/fuzz_support.h"

namespace {

constexpr char kCloudIniFile[] = "/etc/conf/cloud_sdk_0.ini";
const char* const kCloudIniKeys[] = {"dns_url", "relay_server_domain_name", "cloud_auth_server_name",
                                     "key", "="};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file(reinterpret_cast<const char*>(data), size);
    FuzzSupport::WriteBoardFile(kCloudIniFile, file);
    for (const char* key : kCloudIniKeys) {
        char out[kCloudIniValueSize];
        std::memset(out, 'Z', sizeof out);
        const int found = ParseCloudIniFile(kCloudIniFile, key, out);
        if (!std::memchr(out, '\0', sizeof out)) FuzzSupport::Fail("value not terminated");
        if (found && file.find(out) == std::string::npos) {
            FuzzSupport::Fail("a value that is not text of the file");
        }
    }
    return 0;
}

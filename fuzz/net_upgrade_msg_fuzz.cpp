// Update orders from the cloud as the update reads them (either form): the
// URL and checksum fit their bounds and every version text ends inside its
// field, whatever the text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/support/fuzz_support.h"
#include "private/mainprocess/upgrade/FirmwareUpdate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    NetUpgradeInfo info;
    const int ret = NetUpgradeParseMessage(text.c_str(), &info);
    if (ret < -1 || ret > 1) FuzzSupport::Fail("result out of range");
    if (!std::memchr(info.url, '\0', sizeof info.url) || std::strlen(info.url) > NetUpgradeInfo::kUrlMax)
        FuzzSupport::Fail("URL past its bound");
    if (!std::memchr(info.checksum, '\0', sizeof info.checksum) ||
        std::strlen(info.checksum) > NetUpgradeInfo::kChecksumMax)
        FuzzSupport::Fail("checksum past its bound");
    for (const char* version : info.versions) {
        if (!std::memchr(version, '\0', NetUpgradeInfo::kVersionSize)) FuzzSupport::Fail("version not terminated");
    }
    if ((ret == 1) != (info.url[0] != '\0')) FuzzSupport::Fail("result disagrees with the URL");
    return 0;
}

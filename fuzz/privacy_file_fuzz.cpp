// The stored privacy regions ("region.cfg", read by DoPrivacyOn): the input
// is the file's text; the regions read are written back and read again,
// and must come out the same.
#include <cstddef>
#include <cstdint>
#include <string>

#include "device/video/PrivacyFile.h"
#include "fuzz/support/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    int stated = 0;
    std::vector<Device::PrivacyRegion> regions = Device::PrivacyFileParse(text, &stated);
    if (static_cast<int>(regions.size()) > (stated > 0 ? stated : 0)) FuzzSupport::Fail("more than stated");
    int again = 0;
    std::vector<Device::PrivacyRegion> back =
        Device::PrivacyFileParse(Device::PrivacyFileText(regions.data(), static_cast<int>(regions.size())), &again);
    if (back.size() != regions.size()) FuzzSupport::Fail("round trip");
    for (size_t i = 0; i < back.size(); ++i) {
        if (back[i].x != regions[i].x || back[i].blue != regions[i].blue || back[i].reserved5 != 255) {
            FuzzSupport::Fail("round trip value");
        }
    }
    return 0;
}

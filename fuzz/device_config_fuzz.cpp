// The device configuration files read into the platform records
// (device/conf/DeviceConfig.h). The input's parts (fuzz_support.h) are, in
// order, the files of the product image and the override files: base,
// family and product parameter files, base, family and product
// configuration files, the current sensor file, the cloud environment file,
// then paramconfig.ini and userconfig.ini of /etc/conf; a file without its
// part is missing. The whole configuration is loaded for the product
// "QC_palteron_PT21" and its settings looked up; an eleventh part is then
// taken as a product name for the cloud files and the lookups once more.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "device/conf/DeviceConfig.h"
#include "fuzz/support/fuzz_support.h"
#include "plt/psdk_config.h"

namespace {

const char* const kConfFiles[] = {
    "/opt/conf/base_para.ini",         "/opt/conf/QC_palteron_para.ini",
    "/opt/conf/QC_palteron_PT21_para.ini", "/opt/conf/base_conf.ini",
    "/opt/conf/QC_palteron_conf.ini",  "/opt/conf/QC_palteron_PT21_conf.ini",
    "/tmp/current_sensor",             "/etc/cloud_conf",
    "/etc/conf/paramconfig.ini",       "/etc/conf/userconfig.ini",
};
constexpr size_t kConfFileCount = sizeof(kConfFiles) / sizeof(kConfFiles[0]);

void ConfLookUp(Device::CDeviceConfig& config) {
    const char* const kSettings[][2] = {
        {"USERINFO", "SDCard"}, {"USERINFO", "WiredNic"}, {"DEVINFO", "MouldeID"}, {nullptr, "a"}};
    char small[4];
    char value[256];
    for (const auto& s : kSettings) {
        config.DeviceConfGetProductConf(s[0], s[1], small, sizeof small);
        config.DeviceConfGetProductConf(s[0], s[1], value, sizeof value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<std::string> parts = FuzzSupport::SplitParts(data, size, kConfFileCount + 1);
    for (size_t i = 0; i < kConfFileCount; ++i) {
        if (i < parts.size()) {
            FuzzSupport::WriteBoardFile(kConfFiles[i], parts[i]);
        } else {
            FuzzSupport::RemoveBoardPath(kConfFiles[i]);
        }
    }
    psdk_params_reset();
    {
        Device::CDeviceConfig config;
        config.DeviceConfSetProduct("QC_palteron_PT21");
        config.DeviceConfLoad();
        ConfLookUp(config);
        if (parts.size() > kConfFileCount) {
            config.DeviceConfSetProduct(parts[kConfFileCount].c_str());
            config.DeviceConfSetCloudFile();
            ConfLookUp(config);
        }
    }
    return 0;
}

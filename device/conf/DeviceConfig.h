// The device configuration reader: turns the ini files of the product image
// into the platform parameter records (plt/psdk_config.h), writes the cloud
// library's directory-server files for the product's cloud environment,
// and answers single product settings by section and key.
//
// Parameter files (sections CONF, STREAMSET, PARAMSET, MOTORSET, SOFTPHSET)
// fill psdk_config and psdk_analysis_config; configuration files (section
// DEVINFO) fill psdk_device_caps. A missing key leaves its field as it is,
// so files read later override earlier ones key by key.
#pragma once

#include <cstddef>
#include <string>

struct cg_ini;

namespace Device {

class CDeviceConfig {
public:
    // Which open configuration file SetDeviceConfig applies.
    enum ConfFile { kUserConf = 0, kProductConf = 1, kFamilyConf = 2 };

    // The process-wide reader, created on first use.
    static CDeviceConfig& Instance();

    CDeviceConfig();
    ~CDeviceConfig();
    CDeviceConfig(const CDeviceConfig&) = delete;
    CDeviceConfig& operator=(const CDeviceConfig&) = delete;

    // Sets the product name: a null name changes nothing; an empty name,
    // "UNKNOWN" or a name that is no plain word list stores "UNKNOWN".
    void DeviceConfSetProduct(const char* name);
    const std::string& ProductName() const { return product_; }

    // Writes the cloud files, then loads the whole configuration.
    void DeviceConfLoad();
    // Parameter files, configuration files, then the module id: 0, or -1
    // when any step failed.
    int DeviceConfGetConfig();
    int DeviceConfGetParam();
    int DeviceConfGetUser();
    // Applies one parameter file (device path): 0, or -1.
    int SetDeviceParam(const char* path);
    // Applies the DEVINFO section of an open configuration file: 0, or -1.
    int SetDeviceConfig(int which);
    // Copies DEVINFO MouldeID of the product file into psdk_device_caps.
    int DeviceConfGetMoudleId();
    // Looks a setting up in the product, product-family and user files, in
    // that order: 1 and the value (cut to fit `size`), or 0.
    int DeviceConfGetProductConf(const char* section, const char* key, char* out, size_t size);
    // Writes "/etc/conf/cloud_sdk_0.ini" to "_2.ini" for the product's cloud
    // environment: 0 when nothing is to be done, 1 otherwise.
    int DeviceConfSetCloudFile();
    // Opens and loads an ini file (device path); null when it cannot be read.
    static cg_ini* GetConfFile(const char* path);
    // Closes the three open configuration files.
    void Close();

private:
    cg_ini* user_ = nullptr;
    cg_ini* product_file_ = nullptr;
    cg_ini* family_ = nullptr;
    std::string product_ = "UNKNOWN";
};

}  // namespace Device

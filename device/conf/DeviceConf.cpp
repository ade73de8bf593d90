#include "device/conf/DeviceConf.h"

#include <cstring>

#include "device/conf/DeviceConfig.h"

namespace Device {

void DeviceConfSetProduct(const char* name) { CDeviceConfig::Instance().DeviceConfSetProduct(name); }

void DeviceConfLoad() { CDeviceConfig::Instance().DeviceConfLoad(); }

int DeviceConfGetConfig() { return CDeviceConfig::Instance().DeviceConfGetConfig(); }

int DeviceConfGetProductConf(const char* section, const char* key, char* out, size_t size) {
    return CDeviceConfig::Instance().DeviceConfGetProductConf(section, key, out, size);
}

bool DeviceConfGetProductText(const char* section, const char* key, std::string* value) {
    char text[256] = "";
    if (!DeviceConfGetProductConf(section, key, text, sizeof text)) return false;
    *value = text;
    return true;
}

bool DeviceConfOptionOn(const char* section, const char* key) {
    char value[16] = "";
    return DeviceConfGetProductConf(section, key, value, sizeof value) == 1 && std::strcmp(value, "On") == 0;
}

void DeviceConfClose() { CDeviceConfig::Instance().Close(); }

}  // namespace Device

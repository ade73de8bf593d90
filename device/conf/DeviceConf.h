// The device configuration as the device box uses it: plain functions over
// the process-wide reader (device/conf/DeviceConfig.h).
#pragma once

#include <cstddef>
#include <string>

namespace Device {

void DeviceConfSetProduct(const char* name);
void DeviceConfLoad();
int DeviceConfGetConfig();
// 1 and the value (cut to fit `size`), or 0 when no file has the key.
int DeviceConfGetProductConf(const char* section, const char* key, char* out, size_t size);
// The same into a string (up to 255 characters); false when absent.
bool DeviceConfGetProductText(const char* section, const char* key, std::string* value);
// Whether a product setting reads exactly "On".
bool DeviceConfOptionOn(const char* section, const char* key);
void DeviceConfClose();

}  // namespace Device

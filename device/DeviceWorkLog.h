// The device services' entries of work log 0 (level, tag, sub-tag, text).
// The work log lives with the managers, above the device layer; until the
// detection events join the two, this stand-in logs what it was given.
#pragma once

namespace Device {

void DeviceWorkLog(int level, const char* tag, const char* subTag, const char* text);

}  // namespace Device

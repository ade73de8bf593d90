// What the device services ask of services outside their module: the work
// log (it lives with the managers above; until the detection events join the
// two, entries are only logged, marked as a stand-in) and the speaker's
// prompts, files and locale (the device's speaker).
#pragma once

namespace Device {

// An entry of work log 0 (level, tag, sub-tag, text).
void DeviceWorkLog(int level, const char* tag, const char* subTag, const char* text);
// Voice prompt `id`.
void DevicePlayTips(int id);
// A sound file (a device path).
void DevicePlayFile(const char* path);
// The prompts' locale; null clears it.
void DeviceSetLocale(const char* locale);

}  // namespace Device

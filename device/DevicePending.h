// What the device services ask of services that are not part of the device
// layer yet: the work log (it lives with the managers above; until the
// detection events join the two, entries are only logged) and the speaker's
// prompts, files and locale. Each logs what it was asked, marked as a
// stand-in, and does what the real service does when it has nothing to do.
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

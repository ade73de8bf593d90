// What the device services ask of services outside their module: the work
// log (the cloud session's work log 0, reached through the writer the
// program's entry installs; without one entries are only logged) and the
// speaker's prompts, files and locale (the device's speaker).
#pragma once

namespace Device {

// An entry of work log 0 (level, tag, sub-tag, text).
void DeviceWorkLog(int level, const char* tag, const char* subTag, const char* text);
// The work log's writer, installed once by the program's entry before the
// device services start (null: entries are only logged).
using WorkLogWriter = void (*)(int level, const char* tag, const char* subTag, const char* text);
void DeviceSetWorkLogWriter(WorkLogWriter writer);
// Voice prompt `id`.
void DevicePlayTips(int id);
// A sound file (a device path).
void DevicePlayFile(const char* path);
// The prompts' locale; null clears it.
void DeviceSetLocale(const char* locale);

}  // namespace Device

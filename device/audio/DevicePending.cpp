#include "device/audio/DevicePending.h"

#include <atomic>

#include "device/audio/Speaker.h"
#include "src/base/src/Log.h"

namespace Device {

namespace {
std::atomic<WorkLogWriter> g_pendingWorkLogWriter{nullptr};
}

void DeviceSetWorkLogWriter(WorkLogWriter writer) { g_pendingWorkLogWriter = writer; }

void DeviceWorkLog(int level, const char* tag, const char* subTag, const char* text) {
    BASE_LOG(3, "work log(%d, %s, %s, %s)\n", level, tag, subTag, text);
    const WorkLogWriter writer = g_pendingWorkLogWriter.load();
    if (writer) writer(level, tag, subTag, text ? text : "");
}

void DevicePlayTips(int id) { ISpeaker::Instance()->PlayTips(id); }

void DevicePlayFile(const char* path) {
    if (path) ISpeaker::Instance()->PlayFile(path);
}

void DeviceSetLocale(const char* locale) { CSpeaker::Instance()->SetLocale(locale); }

}  // namespace Device

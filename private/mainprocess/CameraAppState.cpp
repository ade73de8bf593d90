// Start and stop of the camera core from the application table.
#include <atomic>
#include <cstdlib>
#include <memory>

#include "bases/common/sdk_log.h"
#include "private/mainprocess/CameraApp.h"
#include "private/mainprocess/cloud/CloudSessionFace.h"
#include "private/mainprocess/store/CustomerConfig.h"
#include "private/mainprocess/faces/FaceSync.h"
#include "private/mainprocess/event/InternalEventFilter.h"
#include "private/mainprocess/OrvikCore.h"
#include "private/mainprocess/StreamProcess.h"
#include "private/mainprocess/Core.h"
#include "private/mainprocess/schedule/ScheduleProcess.h"
#include "private/mainprocess/Registration.h"

namespace {

std::atomic<bool> g_cameraRunning{false};

}  // namespace

bool CameraAppRunning() { return g_cameraRunning.load(); }

int CameraAppCameraStart() {
    SDK_LOG(3, "CCameraApp::loop(): entering loop!\n");
    g_cameraRunning.store(true);
    registration_set_core_stopped(0);
    const CCameraApp::Links links = CameraAppLinks();
    links.core()->Start();
    // The living Core's filter: its events go to the bridge's cloud session
    // (the Core's).
    if (const std::shared_ptr<InternalEventFilter> filter = Core::LiveEventFilter())
        filter->Start(StreamBridgeCloud());
    // The living Core's schedule process (the flat interface made it).
    if (const Core::Hold core{}) core->ScheduleProcess().Start();
    // The program's launcher counts its starts; a restart is worth a work-log line.
    const char* count = std::getenv("ORVIK_START_COUNT");
    if (count) {
        const int starts = std::atoi(count);
        SDK_LOG(3, "ORVIK_START_COUNT=%d\n", starts);
        if (starts >= 2) CloudSessionWriteWorkLog(*StreamBridgeCloud(), 1, 11, "dsts", "launch", "restart,%d", starts);
    }
    return 0;
}

int CameraAppCameraStop() {
    SDK_LOG(2, "tracepoint\n");
    const std::shared_ptr<InternalEventFilter> filter = Core::LiveEventFilter();
    if (filter) filter->Stop();
    // No registration starts from here on: the setup thread may still finish
    // a Wi-Fi join while the device box waits to stop it.
    registration_set_core_stopped(1);
    // A core thread may be waiting on a web-interface answer over the relay
    // (up to 30 s): the stop abandons it rather than wait it out.
    StreamBridgeCloud()->set_running_config(RC_STOP_PROXY_QUERY, nullptr, -1);
    const CCameraApp::Links links = CameraAppLinks();
    links.core()->Stop();
    // A login the core's worker handled after the first stop started the
    // filter again; the worker is joined now, so this stop is the last.
    if (filter) filter->Stop();
    // The living Core's face worker: joined, what it still had queued dropped.
    if (const Core::Hold core{}) core->FaceSync().Stop();
    links.sdCardStopRecordData();
    if (const Core::Hold core{}) core->CustomerConfig().StopSchedules();
    // The living Core's sound-file task: stopped, its thread joined.
    if (const Core::Hold core{}) core->ServerAudio().SoundFiles().Stop();
    g_cameraRunning.store(false);
    SDK_LOG(3, "loop exited!\n");
    return 0;
}

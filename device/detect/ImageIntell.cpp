#include "device/detect/ImageIntell.h"

#include "device/detect/InvadeDetect.h"
#include "device/detect/MotionTrack.h"
#include "device/detect/TargetTrack.h"
#include "device/bodydetect/BodyDetect.h"
#include "plt/psdk_config.h"
#include "src/base/src/Log.h"

namespace Device {

CImageIntell* CImageIntell::Instance() {
    static CImageIntell* service = [] {
        BASE_LOG(2, "tracepoint\n");
        return new CImageIntell();
    }();
    return service;
}

int CImageIntell::Start() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_started.load()) {
        BASE_LOG(3, "already started!\n");
        return 1;
    }
    StartEx();
    return 1;
}

int CImageIntell::Stop() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_started.load()) {
        BASE_LOG(3, "already stopped!\n");
        return 1;
    }
    StopEx();
    return 1;
}

int CImageIntell::SetTargetTrackStatus(int status) {
    BASE_LOG(3, "status(%d)\n", status);
    m_trackSwitch.store(status != 0);
    return 1;
}

// The steps' results are not looked at: a failed part leaves the others
// running and the service started.
void CImageIntell::StartEx() {
    BASE_LOG(2, "tracepoint\n");
    const psdk_device_caps* caps = g_psdk_device_caps;
    if (caps->motion_track) {
        CTargetTrack::Instance()->Init();
        if (m_trackSwitch.load()) IMotionTrack::Instance()->Start();
    }
    if (caps->people_detection > 0) CBodyDetect::Instance()->start();
    if (caps->invade_detect) CInvadeDetect::Instance()->Start();
    m_started.store(true);
    BASE_LOG(2, "tracepoint\n");
}

void CImageIntell::StopEx() {
    BASE_LOG(2, "tracepoint\n");
    const psdk_device_caps* caps = g_psdk_device_caps;
    if (caps->invade_detect) CInvadeDetect::Instance()->Stop();
    if (caps->motion_track) {
        if (m_trackSwitch.load()) IMotionTrack::Instance()->Stop();
        CTargetTrack::Instance()->Uninit();
    }
    if (caps->people_detection > 0) CBodyDetect::Instance()->stop();
    m_started.store(false);
    BASE_LOG(2, "tracepoint\n");
}

}  // namespace Device

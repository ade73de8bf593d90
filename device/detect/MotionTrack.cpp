#include "device/detect/MotionTrack.h"

#include "device/detect/TargetTrack.h"
#include "plt/psdk_config.h"
#include "src/base/src/Log.h"

namespace Device {
namespace {

bool MotionTrackPresent() { return g_psdk_device_caps->motion_track != 0; }

}  // namespace

IMotionTrack* IMotionTrack::Instance() { return Internal::CMotionTrack::Instance(0); }

namespace Internal {

IMotionTrack* CMotionTrack::Instance(int flag) {
    if (flag != 0) return nullptr;
    static CMotionTrack track;
    return &track;
}

int CMotionTrack::Start() {
    if (!MotionTrackPresent()) return 1;
    BASE_LOG(3, "motion track start...\n");
    CTargetTrack::Instance()->Start();
    return 1;
}

int CMotionTrack::Stop() {
    if (!MotionTrackPresent()) return 1;
    BASE_LOG(3, "motion track stop...\n");
    CTargetTrack::Instance()->Stop();
    return 1;
}

int CMotionTrack::Enable(int enable) {
    if (!MotionTrackPresent()) return 1;
    BASE_LOG(3, "CMotionTrack enable=%d\n", enable);
    CTargetTrack::Instance()->Enable(enable);
    return 1;
}

int CMotionTrack::IsEnabled() {
    if (!MotionTrackPresent()) return 1;
    return CTargetTrack::Instance()->GetStatus();
}

int CMotionTrack::SetControl() {
    if (!MotionTrackPresent()) return 1;
    BASE_LOG(3, "CMotionTrack SetControl\n");
    return 1;
}

int CMotionTrack::GetControl() {
    if (!MotionTrackPresent()) return 1;
    BASE_LOG(3, "CMotionTrack GetControl\n");
    return 1;
}

int CMotionTrack::SetStayTime(int seconds) {
    if (!MotionTrackPresent()) return 1;
    CTargetTrack::Instance()->SetStayTime(seconds);
    return 1;
}

}  // namespace Internal
}  // namespace Device

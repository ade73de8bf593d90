// The target tracker's body is built later: until then its image and
// thread operations only say so and answer as an idle tracker would.
#include "device/ImageIntell.h"
#include "device/TargetTrack.h"
#include "src/base/Log.h"
#include "src/base/TestSeam.h"

namespace Device {

CTargetTrack* CTargetTrack::Instance() {
    if (CTargetTrack* seam = Base::TestSeam<CTargetTrack>::Current()) return seam;
    static CTargetTrack tracker;
    return &tracker;
}

int CTargetTrack::Init() {
    PELUX_NOT_BUILT();
    return 0;
}

void CTargetTrack::Uninit() { PELUX_NOT_BUILT(); }

int CTargetTrack::Start() {
    PELUX_NOT_BUILT();
    return 1;
}

int CTargetTrack::Stop() {
    PELUX_NOT_BUILT();
    return 1;
}

int CTargetTrack::SetStayTime(int) {
    PELUX_NOT_BUILT();
    return 1;
}

int CTargetTrack::Enable(int on) { return CImageIntell::Instance()->SetTargetTrackStatus(on); }

int CTargetTrack::GetStatus() { return CImageIntell::Instance()->GetTargetTrackStatus(); }

}  // namespace Device

#include "device/ptz/PtzHost.h"

#include "device/conf/IDeviceBox.h"
#include "device/detect/MotionDetect.h"
#include "device/detect/VideoDetect.h"
#include "device/video/VideoEncoder.h"
#include "device/video/VideoManager.h"
#include "src/base/src/Log.h"
#include "plt/psdk_audio.h"

namespace Device {
namespace Internal {

void CPtzHost::DisableMoment(int milliseconds) { CMotionDetect::Instance()->DisableMoment(milliseconds); }

int CPtzHost::NotifyDetect(int state, uint64_t timeMs, void* extra) {
    return IDeviceBox::Instance()->NotifyDetect(state, timeMs, extra);
}

bool CPtzHost::GetMicVolume(int* volume) { return psdk_audio_ai_get_volume(volume) == 0; }

void CPtzHost::SetMicVolume(int volume) { psdk_audio_ai_set_volume(volume); }

std::string CPtzHost::RebootType() {
    std::string value;
    if (!IDeviceBox::Instance()->GetDeviceInfo("RebootType", value)) value = "none";
    return value;
}

std::string CPtzHost::ConfigPath() {
    const char* path = IDeviceBox::Instance()->GetConfigPath();
    return path ? path : "";
}

void CPtzHost::ShowOsd(int stream, bool on) {
    CVideoEncoder::Instance()->ShowOsd(stream, on);
}

Base::CPacket CPtzHost::LastPicture() { return CVideoManager::Instance()->GetLastFrame(1); }

void CPtzHost::NotifyPanorama(const PtzPanoramaRecord& record) {
    // The hub publishes "PanoPicture" while the piece is still ours to lend.
    CVideoDetect::Instance()->NotifyPanorama(const_cast<PtzPanoramaRecord*>(&record));
}

}  // namespace Internal
}  // namespace Device

#include "src/common/src/audioalert/SoundDetect.h"

#include <cassert>

#include "src/common/src/audioalert/AmAudioAlert.h"

namespace Utils {

namespace {
constexpr int kSoundDetectFormat = 2;  // signed 16-bit little-endian
constexpr int kSoundDetectThreshold = 90;
}  // namespace

CSoundDetect::CSoundDetect()
    : core_(AmAudioAlert::Create(kSoundDetectFormat, kSoundDetectThreshold)) {
    assert(core_ && "core");
    if (core_) core_->SetRising(1);
}

CSoundDetect::~CSoundDetect() { AmAudioAlert::Destroy(core_); }

int CSoundDetect::SetSensitivity(int s) {
    assert(core_ && "core");
    return core_ ? core_->SetSensitivity(s) : 0;
}

int CSoundDetect::Detect(const void* data, int length) {
    assert(core_ && "core");
    return core_ ? core_->Detect(data, length) : 0;
}

}  // namespace Utils

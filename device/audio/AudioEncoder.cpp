#include "device/audio/AudioEncoder.h"

#include "device/audio/AudioManager.h"
#include "device/conf/DeviceConf.h"
#include "plt/psdk_audio.h"
#include "plt/psdk_config.h"
#include "src/base/src/Log.h"
#include "src/stream/CodecSpecific.h"
#include "src/stream/MediaPacket.h"

namespace Device {

IAudioEncoder* IAudioEncoder::Instance(int flag) { return flag == 0 ? CAudioEncoder::Instance() : nullptr; }

CAudioEncoder* CAudioEncoder::Instance() {
    // The manager first, so that it outlives the encoder, which stops it
    // at exit.
    CAudioManager::Instance();
    static CAudioEncoder encoder;
    return &encoder;
}

int CAudioEncoder::CodecOfPayload(const std::string& payload) {
    if (payload.empty() || payload == "g711a") return Stream::kCodecG711A;
    if (payload == "aac") return Stream::kCodecAac;
    if (payload == "g726") return Stream::kCodecG726;
    if (payload == "g711u") return Stream::kCodecG711U;
    return Stream::kCodecPcm;
}

CAudioEncoder::CAudioEncoder() {
    m_format.enabled = DeviceConfOptionOn("USERINFO", "SupportMicphone") ? 1 : 0;
    m_format.codec = CodecOfPayload(g_psdk_config->audio_payload);
    m_format.channels = g_psdk_config->audio_channels;
    m_format.sampleRate = g_psdk_config->audio_sample_rate;
    m_format.bitWidth = g_psdk_config->audio_bit_width;
    Stream::MakeAudioSpecific(m_format.sampleRate, m_format.channels, m_specific);
}

CAudioEncoder::~CAudioEncoder() {
    BASE_LOG(3, "~CAudioEncoder\n");
    Stop();
}

bool CAudioEncoder::Start() {
    BASE_LOG(3, "Start\n");
    CAudioManager::Instance()->Start();
    return true;
}

bool CAudioEncoder::Stop() {
    BASE_LOG(3, "Stop\n");
    CAudioManager::Instance()->Stop();
    return true;
}

bool CAudioEncoder::GetAudioFormat(int stream, AudioFormat& format) {
    if (!HasAudio(stream)) return false;
    format = m_format;
    return true;
}

bool CAudioEncoder::GetAudioSpecific(int stream, Base::CBuffer& out) {
    if (!HasAudio(stream) || m_specific.Empty()) return false;
    out.Resize(0);
    out.Append(m_specific.Data(), m_specific.Size());
    return true;
}

int CAudioEncoder::GetVolume() { return psdk_audio_ao_get_volume(); }

int CAudioEncoder::SetVolume(int volume) { return psdk_audio_ao_set_volume(volume); }

}  // namespace Device

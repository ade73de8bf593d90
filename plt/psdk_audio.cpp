#include "plt/psdk_audio.h"

#include <speex/speex_preprocess.h>

#include <cstring>

#include "plt/psdk_config.h"
#include "plt/psdk_context.h"
#include "plt/psdk_log.h"
#include "sim/mi/mi_sys.h"
#include "src/cg/board/clock.h"

namespace {

constexpr MI_AUDIO_DEV kAudioDev = 0;
constexpr MI_S32 kAudioWaitForever = -1;
constexpr MI_S32 kAudioBufferFull = static_cast<MI_S32>(0xA005200D);
constexpr MI_U32 kAudioFramesBuffered = 16;
constexpr int kAudioMsPerFrame = 80;
constexpr uint32_t kAudioFlushBusyLimit = 320;  // 20 ms at 8000 Hz 16-bit
constexpr int64_t kAudioFlushStepUs = 5000;
constexpr int64_t kAudioFlushTailUs = 20000;
constexpr int64_t kAudioSendRetryUs = 1000;
constexpr int kAudioSpeexDefaultMs = 20;

// Vendor codes are printed as unsigned words.
unsigned AudioCode(MI_S32 rc) { return static_cast<unsigned>(rc); }

MI_S32 AudioAiChn() { return g_psdk_config->audio_ai_channel; }
MI_S32 AudioAoChn() { return g_psdk_config->audio_ao_channel; }
bool AudioMono() { return g_psdk_config->audio_sound_mode == "mono"; }
// Read whole: the configuration may be read again while the loop runs.
bool AudioFullDuplex() { return __atomic_load_n(&g_psdk_device_caps->full_duplex_speech, __ATOMIC_RELAXED) != 0; }

MI_AUDIO_SampleRate_e AudioRate() {
    switch (g_psdk_config->audio_sample_rate) {
        case 16000: return E_MI_AUDIO_SAMPLE_RATE_16000;
        case 32000: return E_MI_AUDIO_SAMPLE_RATE_32000;
        case 48000: return E_MI_AUDIO_SAMPLE_RATE_48000;
        default: return E_MI_AUDIO_SAMPLE_RATE_8000;
    }
}

// Bytes of one captured sample as the unit was set up: 24-bit or 16-bit.
uint32_t AudioSampleBytes() { return g_psdk_config->audio_bit_width == 24 ? 3 : 2; }

// The public attribute of a unit; the frame length follows the configured
// rate, not the normalised one (a 44100 setting runs 3520 samples at 8000).
MI_AUDIO_Attr_t AudioAttr(MI_S32 chn) {
    MI_AUDIO_Attr_t attr;
    std::memset(&attr, 0, sizeof attr);
    attr.eSamplerate = AudioRate();
    attr.eBitwidth = g_psdk_config->audio_bit_width == 24 ? E_MI_AUDIO_BIT_WIDTH_24 : E_MI_AUDIO_BIT_WIDTH_16;
    attr.eWorkmode = E_MI_AUDIO_MODE_I2S_MASTER;
    attr.eSoundmode = AudioMono() ? E_MI_AUDIO_SOUND_MODE_MONO : E_MI_AUDIO_SOUND_MODE_STEREO;
    attr.u32FrmNum = kAudioFramesBuffered;
    attr.u32PtNumPerFrm = static_cast<MI_U32>((g_psdk_config->audio_sample_rate / 1000) * kAudioMsPerFrame);
    attr.u32CodecChnCnt = 0;
    attr.u32ChnCnt = static_cast<MI_U32>(chn + 1);
    return attr;
}

int AudioVqeVolume(int user) { return static_cast<int>(user * 0.21); }
int AudioUserOfVqe(int vqe) { return vqe * 100 / 21; }
int AudioGain(int user) { return static_cast<int>(user * 0.94 - 64); }
int AudioUserOfGain(int gain) { return (gain + 64) * 100 / 94; }

int psdk_audio_speex_init() {
    BASE_LOG(3, "begin.\n");
    const int duration = g_psdk_config->audio_speex_frame_duration > 0 ? g_psdk_config->audio_speex_frame_duration
                                                                        : kAudioSpeexDefaultMs;
    const int rate = g_psdk_config->audio_sample_rate;
    // One block size for the state and for the frames it runs over: the
    // suppressor always works on exactly its own frame size.
    const long block = static_cast<long>(duration) * (rate / 1000);
    if (block <= 0 || block > 65535) {
        PSDK_ERROR("speex frame of %ld samples refused\n", block);
        return -1;
    }
    SpeexPreprocessState* state = speex_preprocess_state_init(static_cast<int>(block), rate);
    if (!state) {
        PSDK_ERROR("speex_preprocess_state_init failed\n");
        return -1;
    }
    int on = 1;
    speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_DENOISE, &on);
    int suppress = g_psdk_config->audio_speex_denoise;
    speex_preprocess_ctl(state, SPEEX_PREPROCESS_SET_NOISE_SUPPRESS, &suppress);
    g_psdk_context->audio.speex = state;
    g_psdk_context->audio.speex_block = static_cast<int32_t>(block);
    return 0;
}

void psdk_audio_speex_uninit() {
    if (!g_psdk_context->audio.speex) return;
    speex_preprocess_state_destroy(static_cast<SpeexPreprocessState*>(g_psdk_context->audio.speex));
    g_psdk_context->audio.speex = nullptr;
    g_psdk_context->audio.speex_block = 0;
    BASE_LOG(3, "end.\n");
}

// Reads a unit's attribute back and logs it as the unit took it.
void AudioLogAttr(const char* unit, const MI_AUDIO_Attr_t& attr) {
    BASE_LOG(2, "Audio %s Device     bitWidth : %d\n", unit, static_cast<int>(attr.eBitwidth));
    BASE_LOG(2, "Audio %s Device   sampleRate : %d\n", unit, static_cast<int>(attr.eSamplerate));
    BASE_LOG(2, "Audio %s Device    soundMode : %d\n", unit, static_cast<int>(attr.eSoundmode));
    BASE_LOG(2, "Audio %s Device  ptNumPerFrm : %d\n", unit, static_cast<int>(attr.u32PtNumPerFrm));
}

}  // namespace

int psdk_audio_init() { return 0; }

int psdk_audio_start() {
    int rc = psdk_audio_ai_init();
    if (rc != 0) return rc;
    rc = psdk_audio_ao_init();
    if (rc != 0) return rc;
    rc = psdk_audio_ai_vqe_init();
    if (rc != 0) return rc;
    g_psdk_context->audio.seq = 0;
    return 0;
}

int psdk_audio_stop() {
    MI_S32 rc = MI_AI_DisableVqe(kAudioDev, AudioAiChn());
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_AI_DisableVqe(%d) error: 0x%08x\n", kAudioDev, AudioCode(rc));
        return -1;
    }
    // The output goes down whatever its calls answer: the input follows.
    rc = MI_AO_DisableChn(kAudioDev, AudioAoChn());
    if (rc != MI_SUCCESS) PSDK_ERROR("MI_AO_DisableChn(%d, %d) error: 0x%08x\n", kAudioDev, AudioAoChn(), AudioCode(rc));
    rc = MI_AO_Disable(kAudioDev);
    if (rc != MI_SUCCESS) PSDK_ERROR("MI_AO_Disable(%d) error: 0x%08x\n", kAudioDev, AudioCode(rc));
    return psdk_audio_ai_exit() < 0 ? -1 : 0;
}

int psdk_audio_ai_init() {
    if (g_psdk_device_caps->support_speex == 1 && g_psdk_config->audio_speex_denoise < 0 &&
        !g_psdk_context->audio.speex) {
        // Without its suppressor the microphone still works.
        psdk_audio_speex_init();
    }
    const MI_S32 chn = AudioAiChn();
    MI_AUDIO_Attr_t attr = AudioAttr(chn);
    MI_S32 rc = MI_AI_SetPubAttr(kAudioDev, &attr);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_AI_SetPubAttr(%d) error: 0x%08x\n", kAudioDev, AudioCode(rc));
        return -1;
    }
    std::memset(&attr, 0, sizeof attr);
    rc = MI_AI_GetPubAttr(kAudioDev, &attr);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_AI_GetPubAttr(%d) error: 0x%08x\n", kAudioDev, AudioCode(rc));
        return -1;
    }
    AudioLogAttr("In", attr);
    rc = MI_AI_Enable(kAudioDev);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_AI_Enable(%d) error: 0x%08x\n", kAudioDev, AudioCode(rc));
        return -1;
    }
    const int vqe = AudioVqeVolume(g_psdk_config->audio_volume_in);
    BASE_LOG(3, "Set AI Veq volume: %d\n", vqe);
    rc = MI_AI_SetVqeVolume(kAudioDev, chn, vqe);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_AI_SetVqeVolume(%d, %d, %d) error: 0x%08x\n", kAudioDev, chn, vqe, AudioCode(rc));
        return -1;
    }
    MI_S32 readBack = 0;
    rc = MI_AI_GetVqeVolume(kAudioDev, chn, &readBack);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_AI_GetVolume(%d, %d) error: 0x%08x\n", kAudioDev, chn, AudioCode(rc));
        return -1;
    }
    BASE_LOG(3, "Audio In Device Vqe Volume : %d\n", AudioUserOfVqe(readBack));
    rc = MI_AI_EnableChn(kAudioDev, chn);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_AI_EnableChn(%d) error: 0x%08x\n", kAudioDev, AudioCode(rc));
        return -1;
    }
    MI_SYS_ChnPort_t port{E_MI_MODULE_ID_AI, static_cast<MI_U32>(kAudioDev), static_cast<MI_U32>(chn), 0};
    rc = MI_SYS_SetChnOutputPortDepth(&port, 4, 8);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_SYS_SetChnOutputPortDepth(%d) error: 0x%08x\n", kAudioDev, AudioCode(rc));
        return -1;
    }
    return 0;
}

int psdk_audio_ai_exit() {
    psdk_audio_speex_uninit();
    MI_S32 rc = MI_AI_DisableChn(kAudioDev, AudioAiChn());
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_AI_DisableChn(%d, %d) error: 0x%08x\n", kAudioDev, AudioAiChn(), AudioCode(rc));
        return -1;
    }
    rc = MI_AI_Disable(kAudioDev);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_AI_Disable(%d) error: 0x%08x\n", kAudioDev, AudioCode(rc));
        return -1;
    }
    return 0;
}

int psdk_audio_ao_init() {
    const MI_S32 chn = AudioAoChn();
    MI_AUDIO_Attr_t attr = AudioAttr(chn);
    MI_S32 rc = MI_AO_SetPubAttr(kAudioDev, &attr);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_AO_SetPubAttr(%d) error: 0x%08x\n", kAudioDev, AudioCode(rc));
        return -1;
    }
    std::memset(&attr, 0, sizeof attr);
    rc = MI_AO_GetPubAttr(kAudioDev, &attr);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_AO_GetPubAttr(%d) error: 0x%08x\n", kAudioDev, AudioCode(rc));
        return -1;
    }
    AudioLogAttr("Out", attr);
    rc = MI_AO_Enable(kAudioDev);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_AO_Enable(%d) error: 0x%08x\n", kAudioDev, AudioCode(rc));
        return -1;
    }
    rc = MI_AO_EnableChn(kAudioDev, chn);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_AO_EnableChn(%d) error: 0x%08x\n", kAudioDev, AudioCode(rc));
        return -1;
    }
    const int gain = AudioGain(g_psdk_config->audio_volume_out);
    BASE_LOG(3, "Set AO volume: %d\n", gain);
    rc = MI_AO_SetVolume(kAudioDev, gain);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_AO_SetVolume(%d, %d) error: 0x%08x\n", kAudioDev, gain, AudioCode(rc));
        return -1;
    }
    MI_S32 readBack = 0;
    rc = MI_AO_GetVolume(kAudioDev, &readBack);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_AO_GetVolume(%d) error: 0x%08x\n", kAudioDev, AudioCode(rc));
        return -1;
    }
    BASE_LOG(3, "Audio Out Device Volume : %d\n", AudioUserOfGain(readBack));
    return 0;
}

int psdk_audio_ao_exit() {
    MI_S32 rc = MI_AO_DisableChn(kAudioDev, AudioAoChn());
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_AO_DisableChn(%d, %d) error: 0x%08x\n", kAudioDev, AudioAoChn(), AudioCode(rc));
        return -1;
    }
    rc = MI_AO_Disable(kAudioDev);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_AO_Disable(%d) error: 0x%08x\n", kAudioDev, AudioCode(rc));
        return -1;
    }
    return 0;
}

int psdk_audio_ai_vqe_init() {
    MI_AI_VqeConfig_t vqe;
    std::memset(&vqe, 0, sizeof vqe);
    vqe.bHpfOpen = FALSE;
    vqe.bAgcOpen = FALSE;
    vqe.bEqOpen = FALSE;
    vqe.bAnrOpen = TRUE;
    vqe.stAnrCfg.eMode = E_MI_AUDIO_ALGORITHM_MODE_USER;
    vqe.stAnrCfg.u32NrIntensity = static_cast<MI_U32>(g_psdk_config->audio_anr_level);
    vqe.stAnrCfg.u32NrSmoothLevel = 10;
    vqe.stAnrCfg.eNrSpeed = E_MI_AUDIO_NR_SPEED_LOW;
    if (AudioFullDuplex()) {
        static const MI_U32 kBands[6] = {4, 6, 36, 49, 50, 51};
        static const MI_U32 kIntensity[7] = {8, 6, 6, 8, 10, 10, 10};
        vqe.bAecOpen = TRUE;
        vqe.stAecCfg.bComfortNoiseEnable = FALSE;
        vqe.stAecCfg.s16DelaySample = 0;
        std::memcpy(vqe.stAecCfg.u32AecSupfreq, kBands, sizeof kBands);
        std::memcpy(vqe.stAecCfg.u32AecSupIntensity, kIntensity, sizeof kIntensity);
    }
    vqe.u32ChnNum = AudioMono() ? 1 : 2;
    vqe.s32WorkSampleRate = AudioRate();
    vqe.s32FrameSample = 128;
    MI_S32 rc = MI_AI_SetVqeAttr(kAudioDev, AudioAiChn(), kAudioDev, AudioAoChn(), &vqe);
    if (rc == MI_SUCCESS) rc = MI_AI_EnableVqe(kAudioDev, AudioAiChn());
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_AI_SetVqeAttr(%d) error: 0x%08x\n", kAudioDev, AudioCode(rc));
        return -1;
    }
    return 0;
}

int psdk_audio_ai_vqe_exit() {
    MI_S32 rc = MI_AI_DisableVqe(kAudioDev, AudioAiChn());
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_AI_DisableVqe(%d) error: 0x%08x\n", kAudioDev, AudioCode(rc));
        return -1;
    }
    return 0;
}

namespace {

int psdk_audio_ai_aed_init() {
    MI_AI_AedConfig_t aed;
    std::memset(&aed, 0, sizeof aed);
    aed.bEnableNr = TRUE;
    aed.eSensitivity = 2;
    aed.s32OperatingPoint = -5;
    aed.s32VadThresholdDb = -40;
    aed.s32LsdThresholdDb = -15;
    MI_S32 rc = MI_AI_SetAedAttr(kAudioDev, AudioAiChn(), &aed);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_AI_SetAedAttr(%d) error: 0x%08x\n", kAudioDev, AudioCode(rc));
        return -1;
    }
    rc = MI_AI_EnableAed(kAudioDev, AudioAiChn());
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_AI_EnableAed Dev%d Chn%d err:0x%x\n", kAudioDev, AudioAiChn(), AudioCode(rc));
        return -1;
    }
    return 0;
}

int psdk_audio_ai_aed_exit() {
    MI_S32 rc = MI_AI_DisableAed(kAudioDev, AudioAiChn());
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_AI_DisableAed Dev%d Chn%d err:0x%x\n", kAudioDev, AudioAiChn(), AudioCode(rc));
        return -1;
    }
    return 0;
}

}  // namespace

int psdk_audio_cry_detect_start() { return psdk_audio_ai_aed_init(); }

int psdk_audio_cry_detect_stop() { return psdk_audio_ai_aed_exit(); }

int psdk_audio_get_aed_result() {
    MI_AI_AedResult_t result;
    std::memset(&result, 0, sizeof result);
    MI_S32 rc = MI_AI_GetAedResult(kAudioDev, AudioAiChn(), &result);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_AI_GetAedResult Dev%d Chn%d err:0x%x\n", kAudioDev, AudioAiChn(), AudioCode(rc));
        return -1;
    }
    if (!result.bAcousticEventDetected) return 0;
    BASE_LOG(2, "result crying detected is %d\n", static_cast<int>(result.bAcousticEventDetected));
    return static_cast<int>(result.bAcousticEventDetected);
}

int psdk_audio_get_frame(psdk_audio_frame_data* frame) {
    if (!frame) return -1;
    MI_S32 rc = MI_AI_GetFrame(kAudioDev, AudioAiChn(), &frame->frame, AudioFullDuplex() ? &frame->aec : nullptr,
                               kAudioWaitForever);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_AI_GetFrame(%d, %d) error: 0x%08x\n", kAudioDev, AudioAiChn(), AudioCode(rc));
        return -1;
    }
    frame->data = static_cast<uint8_t*>(frame->frame.apVirAddr[0]);
    frame->length = frame->frame.u32Len;
    frame->seq = g_psdk_context->audio.seq++;
    frame->pts = frame->frame.u64TimeStamp;
    psdk_audio_denoise(frame->data, frame->length);
    return 0;
}

int psdk_audio_release_frame(psdk_audio_frame_data* frame) {
    if (!frame) return -1;
    MI_S32 rc =
        MI_AI_ReleaseFrame(kAudioDev, AudioAiChn(), &frame->frame, AudioFullDuplex() ? &frame->aec : nullptr);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_AI_ReleaseFrame(%d, %d) error: 0x%08x\n", kAudioDev, AudioAiChn(), AudioCode(rc));
        return -1;
    }
    return 0;
}

int psdk_audio_denoise(void* data, uint32_t length) {
    auto* state = static_cast<SpeexPreprocessState*>(g_psdk_context->audio.speex);
    if (!state || !data) return 0;
    const uint32_t block = static_cast<uint32_t>(g_psdk_context->audio.speex_block);
    uint32_t samples = length / AudioSampleBytes();
    auto* at = static_cast<spx_int16_t*>(data);
    int blocks = 0;
    while (samples >= block) {
        speex_preprocess_run(state, at);
        at += block;
        samples -= block;
        ++blocks;
    }
    return blocks;
}

bool psdk_audio_denoise_on() { return g_psdk_context->audio.speex != nullptr; }

int psdk_audio_send_frame(const void* data, uint32_t length) {
    MI_AUDIO_Frame_t frame;
    std::memset(&frame, 0, sizeof frame);
    frame.apVirAddr[0] = const_cast<void*>(data);
    frame.u32Len = length;
    for (;;) {
        MI_S32 rc = MI_AO_SendFrame(kAudioDev, AudioAoChn(), &frame, kAudioWaitForever);
        if (rc == MI_SUCCESS) return 0;
        if (rc != kAudioBufferFull) {
            PSDK_ERROR("MI_AO_SendFrame(%d, %d) error: 0x%08x\n", kAudioDev, AudioAoChn(), AudioCode(rc));
            return -1;
        }
        // A full buffer drains in real time: wait a little rather than spin.
        Board::Clock::SleepUs(kAudioSendRetryUs);
    }
}

int psdk_audio_flush() {
    MI_AO_ChnState_t state;
    std::memset(&state, 0, sizeof state);
    MI_S32 rc = MI_AO_QueryChnStat(kAudioDev, AudioAoChn(), &state);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_AO_QueryChnStat(%d, %d) error: 0x%08x\n", kAudioDev, AudioAoChn(), AudioCode(rc));
        return -1;
    }
    BASE_LOG(2, "audio out state: TotalNum %d, FreeNum %d, BusyNum %d\n", static_cast<int>(state.u32ChnTotalNum),
             static_cast<int>(state.u32ChnFreeNum), static_cast<int>(state.u32ChnBusyNum));
    while (state.u32ChnBusyNum > kAudioFlushBusyLimit) {
        Board::Clock::SleepUs(kAudioFlushStepUs);
        rc = MI_AO_QueryChnStat(kAudioDev, AudioAoChn(), &state);
        if (rc != MI_SUCCESS) {
            PSDK_ERROR("MI_AO_QueryChnStat(%d, %d) error: 0x%08x\n", kAudioDev, AudioAoChn(), AudioCode(rc));
            return -1;
        }
    }
    if (state.u32ChnBusyNum != 0) Board::Clock::SleepUs(kAudioFlushTailUs);
    return 0;
}

int psdk_audio_clear() {
    MI_S32 rc = MI_AO_ClearChnBuf(kAudioDev, AudioAoChn());
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_AO_ClearChnBuf(%d, %d) error: 0x%08x\n", kAudioDev, AudioAoChn(), AudioCode(rc));
        return -1;
    }
    return 0;
}

namespace {

int AudioSetMute(bool mute) {
    MI_S32 rc = MI_AO_SetMute(kAudioDev, mute ? TRUE : FALSE);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_AO_SetMute(%d) error: 0x%08x\n", kAudioDev, AudioCode(rc));
        return -1;
    }
    return 0;
}

}  // namespace

int psdk_audio_ao_mute() { return AudioSetMute(true); }

int psdk_audio_ao_unmute() { return AudioSetMute(false); }

int psdk_audio_ai_get_volume(int* volume) {
    if (!volume) return -1;
    MI_S32 vqe = 0;
    MI_S32 rc = MI_AI_GetVqeVolume(kAudioDev, AudioAiChn(), &vqe);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_AI_GetVqeVolume(%d:%d) error: 0x%08x\n", kAudioDev, AudioAiChn(), AudioCode(rc));
        return -1;
    }
    *volume = AudioUserOfVqe(vqe);
    return 0;
}

int psdk_audio_ai_set_volume(int volume) {
    MI_S32 rc = MI_AI_SetVqeVolume(kAudioDev, AudioAiChn(), AudioVqeVolume(volume));
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_AI_SetVqeVolume(%d:%d) error: 0x%08x\n", kAudioDev, AudioAiChn(), AudioCode(rc));
        return -1;
    }
    return 0;
}

int psdk_audio_ao_get_volume() {
    MI_S32 gain = 0;
    MI_S32 rc = MI_AO_GetVolume(kAudioDev, &gain);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_AO_GetVolume(%d) error: %d\n", kAudioDev, rc);
        return -1;
    }
    const int volume = AudioUserOfGain(gain);
    BASE_LOG(3, "Audio Out Device Volume : %d\n", volume);
    return volume;
}

int psdk_audio_ao_set_volume(int volume) {
    BASE_LOG(3, "Audio Out Device Volume : %d\n", volume);
    MI_S32 rc = MI_AO_SetVolume(kAudioDev, AudioGain(volume));
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_AO_SetVolume(%d) error: %d\n", kAudioDev, rc);
        return -1;
    }
    return 0;
}

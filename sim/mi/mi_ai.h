// MI_AI: the audio input unit (microphone capture) with its voice quality
// enhancement (VQE: noise reduction, echo cancellation, gain) and the
// acoustic event detector (AED: crying and loud sounds).
#pragma once

#include "sim/mi/mi_audio.h"

typedef MI_S32 MI_AI_CHN;

typedef enum {
    E_MI_AUDIO_ALGORITHM_MODE_DEFAULT = 0,
    E_MI_AUDIO_ALGORITHM_MODE_USER = 1,
    E_MI_AUDIO_ALGORITHM_MODE_MUSIC = 2,
} MI_AUDIO_AlgorithmMode_e;

typedef enum {
    E_MI_AUDIO_NR_SPEED_LOW = 0,
    E_MI_AUDIO_NR_SPEED_MID = 1,
    E_MI_AUDIO_NR_SPEED_HIGH = 2,
} MI_AUDIO_NrSpeed_e;

typedef struct MI_AI_AnrConfig_s {
    MI_AUDIO_AlgorithmMode_e eMode;
    MI_U32 u32NrIntensity;
    MI_U32 u32NrSmoothLevel;
    MI_AUDIO_NrSpeed_e eNrSpeed;
} MI_AI_AnrConfig_t;

typedef struct MI_AI_AecConfig_s {
    MI_BOOL bComfortNoiseEnable;
    MI_S16 s16DelaySample;
    MI_U32 u32AecSupfreq[6];       // band limits
    MI_U32 u32AecSupIntensity[7];  // suppression per band
} MI_AI_AecConfig_t;

typedef struct MI_AI_AgcConfig_s {
    MI_AUDIO_AlgorithmMode_e eMode;
    MI_S16 s16TargetLevelDb;
    MI_S16 s16Compression;
} MI_AI_AgcConfig_t;

typedef struct MI_AI_VqeConfig_s {
    MI_BOOL bHpfOpen;
    MI_BOOL bAnrOpen;
    MI_BOOL bAgcOpen;
    MI_BOOL bEqOpen;
    MI_BOOL bAecOpen;
    MI_S32 s32FrameSample;  // samples per VQE frame (128)
    MI_AUDIO_SampleRate_e s32WorkSampleRate;
    MI_U32 u32ChnNum;
    MI_AI_AecConfig_t stAecCfg;
    MI_AI_AnrConfig_t stAnrCfg;
    MI_AI_AgcConfig_t stAgcCfg;
} MI_AI_VqeConfig_t;

typedef struct MI_AI_AedConfig_s {
    MI_BOOL bEnableNr;
    MI_U32 eSensitivity;        // 0 low to 2 high
    MI_S32 s32OperatingPoint;
    MI_S32 s32VadThresholdDb;
    MI_S32 s32LsdThresholdDb;   // loud sound threshold
} MI_AI_AedConfig_t;

typedef struct MI_AI_AedResult_s {
    MI_BOOL bAcousticEventDetected;  // crying
    MI_BOOL bLoudSoundDetected;
} MI_AI_AedResult_t;

MI_S32 MI_AI_SetPubAttr(MI_AUDIO_DEV dev, const MI_AUDIO_Attr_t* attr);
MI_S32 MI_AI_GetPubAttr(MI_AUDIO_DEV dev, MI_AUDIO_Attr_t* attr);
MI_S32 MI_AI_Enable(MI_AUDIO_DEV dev);
MI_S32 MI_AI_Disable(MI_AUDIO_DEV dev);
MI_S32 MI_AI_EnableChn(MI_AUDIO_DEV dev, MI_AI_CHN chn);
MI_S32 MI_AI_DisableChn(MI_AUDIO_DEV dev, MI_AI_CHN chn);
// VQE volume 0 to 21.
MI_S32 MI_AI_SetVqeVolume(MI_AUDIO_DEV dev, MI_AI_CHN chn, MI_S32 volume);
MI_S32 MI_AI_GetVqeVolume(MI_AUDIO_DEV dev, MI_AI_CHN chn, MI_S32* volume);
// The output device and channel give the echo reference.
MI_S32 MI_AI_SetVqeAttr(MI_AUDIO_DEV dev, MI_AI_CHN chn, MI_AUDIO_DEV aoDev, MI_S32 aoChn,
                        const MI_AI_VqeConfig_t* config);
MI_S32 MI_AI_EnableVqe(MI_AUDIO_DEV dev, MI_AI_CHN chn);
MI_S32 MI_AI_DisableVqe(MI_AUDIO_DEV dev, MI_AI_CHN chn);
MI_S32 MI_AI_SetAedAttr(MI_AUDIO_DEV dev, MI_AI_CHN chn, const MI_AI_AedConfig_t* config);
MI_S32 MI_AI_EnableAed(MI_AUDIO_DEV dev, MI_AI_CHN chn);
MI_S32 MI_AI_DisableAed(MI_AUDIO_DEV dev, MI_AI_CHN chn);
MI_S32 MI_AI_GetAedResult(MI_AUDIO_DEV dev, MI_AI_CHN chn, MI_AI_AedResult_t* result);
// Takes the next captured frame. timeoutMs: -1 waits without limit.
// aec may be null; it is filled when echo cancellation is on.
MI_S32 MI_AI_GetFrame(MI_AUDIO_DEV dev, MI_AI_CHN chn, MI_AUDIO_Frame_t* frame,
                      MI_AUDIO_AecFrame_t* aec, MI_S32 timeoutMs);
MI_S32 MI_AI_ReleaseFrame(MI_AUDIO_DEV dev, MI_AI_CHN chn, MI_AUDIO_Frame_t* frame,
                          MI_AUDIO_AecFrame_t* aec);

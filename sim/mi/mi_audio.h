// Types shared by the audio input (MI_AI) and output (MI_AO) units.
#pragma once

#include "sim/mi/mi_common.h"

typedef MI_S32 MI_AUDIO_DEV;

#define MI_AUDIO_MAX_CHN 16

// Sample rates are given in hertz.
typedef enum {
    E_MI_AUDIO_SAMPLE_RATE_8000 = 8000,
    E_MI_AUDIO_SAMPLE_RATE_16000 = 16000,
    E_MI_AUDIO_SAMPLE_RATE_32000 = 32000,
    E_MI_AUDIO_SAMPLE_RATE_48000 = 48000,
} MI_AUDIO_SampleRate_e;

typedef enum {
    E_MI_AUDIO_BIT_WIDTH_16 = 0,
    E_MI_AUDIO_BIT_WIDTH_24 = 1,
} MI_AUDIO_BitWidth_e;

typedef enum {
    E_MI_AUDIO_MODE_I2S_MASTER = 0,
    E_MI_AUDIO_MODE_I2S_SLAVE = 1,
} MI_AUDIO_Mode_e;

typedef enum {
    E_MI_AUDIO_SOUND_MODE_MONO = 0,
    E_MI_AUDIO_SOUND_MODE_STEREO = 1,
} MI_AUDIO_SoundMode_e;

// The public attribute of an input or output device.
typedef struct MI_AUDIO_Attr_s {
    MI_AUDIO_SampleRate_e eSamplerate;
    MI_AUDIO_BitWidth_e eBitwidth;
    MI_AUDIO_Mode_e eWorkmode;
    MI_AUDIO_SoundMode_e eSoundmode;
    MI_U32 u32FrmNum;        // frames of buffering
    MI_U32 u32PtNumPerFrm;   // samples per frame and channel
    MI_U32 u32CodecChnCnt;
    MI_U32 u32ChnCnt;
} MI_AUDIO_Attr_t;

// One frame of PCM: 16-bit samples are little-endian, one buffer per
// channel of the sound mode (the second is used in stereo only).
typedef struct MI_AUDIO_Frame_s {
    MI_AUDIO_BitWidth_e eBitwidth;
    MI_AUDIO_SoundMode_e eSoundmode;
    void* apVirAddr[2];
    MI_U64 u64TimeStamp;  // capture time, microseconds (presentation clock)
    MI_U32 u32Seq;
    MI_U32 u32Len;        // bytes in each channel buffer
} MI_AUDIO_Frame_t;

// The echo reference that belongs to a captured frame: what the output
// unit played at the same time.
typedef struct MI_AUDIO_AecFrame_s {
    MI_AUDIO_Frame_t stRefFrame;
    MI_BOOL bValid;
} MI_AUDIO_AecFrame_t;

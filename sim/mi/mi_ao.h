// MI_AO: the audio output unit (speaker playback). Frames queue up in the
// channel's buffer and play in real time.
#pragma once

#include "sim/mi/mi_audio.h"

typedef MI_S32 MI_AO_CHN;

// Buffer state of an output channel, in bytes.
typedef struct MI_AO_ChnState_s {
    MI_U32 u32ChnTotalNum;
    MI_U32 u32ChnFreeNum;
    MI_U32 u32ChnBusyNum;  // queued, not yet played
} MI_AO_ChnState_t;

MI_S32 MI_AO_SetPubAttr(MI_AUDIO_DEV dev, const MI_AUDIO_Attr_t* attr);
MI_S32 MI_AO_GetPubAttr(MI_AUDIO_DEV dev, MI_AUDIO_Attr_t* attr);
MI_S32 MI_AO_Enable(MI_AUDIO_DEV dev);
MI_S32 MI_AO_Disable(MI_AUDIO_DEV dev);
MI_S32 MI_AO_EnableChn(MI_AUDIO_DEV dev, MI_AO_CHN chn);
MI_S32 MI_AO_DisableChn(MI_AUDIO_DEV dev, MI_AO_CHN chn);
// Gain in dB, -64 to 30.
MI_S32 MI_AO_SetVolume(MI_AUDIO_DEV dev, MI_S32 volumeDb);
MI_S32 MI_AO_GetVolume(MI_AUDIO_DEV dev, MI_S32* volumeDb);
MI_S32 MI_AO_SetMute(MI_AUDIO_DEV dev, MI_BOOL mute);
MI_S32 MI_AO_GetMute(MI_AUDIO_DEV dev, MI_BOOL* mute);
// Queues one frame (apVirAddr[0], u32Len bytes). timeoutMs -1 waits for
// room without limit; 0 answers "buffer full" (0xA005200D) at once when the
// frame does not fit.
MI_S32 MI_AO_SendFrame(MI_AUDIO_DEV dev, MI_AO_CHN chn, const MI_AUDIO_Frame_t* frame,
                       MI_S32 timeoutMs);
MI_S32 MI_AO_QueryChnStat(MI_AUDIO_DEV dev, MI_AO_CHN chn, MI_AO_ChnState_t* state);
MI_S32 MI_AO_ClearChnBuf(MI_AUDIO_DEV dev, MI_AO_CHN chn);

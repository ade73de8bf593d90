// The chip's audio units: microphone capture (AI) with the vendor's voice
// quality enhancement and an optional speexdsp noise suppressor, speaker
// playback (AO), volumes, mute, drain and clear, and the vendor's
// crying-sound detector.
//
// Plain functions on device 0 of each unit, run on the caller's thread;
// no locks and no thread of their own. The capture calls belong to the
// audio manager's thread, playback, drain and clear to the speaker's. They
// return 0 on success and -1 on failure unless said otherwise; a failing
// vendor call is logged at the error level with its code.
//
// User volumes are 0 to 100. Input: the vendor's VQE volume is v x 0.21
// (0..21), read back as vq x 100 / 21. Output: the gain is v x 0.94 - 64 dB
// (-64..30), read back as (g + 64) x 100 / 94. Conversions truncate.
#pragma once

#include <cstdint>

#include "sim/mi/mi_ai.h"
#include "sim/mi/mi_ao.h"

// One captured frame, owned by the caller: filled by psdk_audio_get_frame
// and handed back with psdk_audio_release_frame.
struct psdk_audio_frame_data {
    MI_AUDIO_Frame_t frame;    // the vendor's record
    MI_AUDIO_AecFrame_t aec;   // echo reference (full-duplex boards only)
    uint8_t* data;             // PCM of the frame's first channel
    uint32_t unused;
    uint32_t length;           // bytes at data
    uint32_t seq;              // 0, 1, 2 ... since the last psdk_audio_start
    uint64_t pts;              // capture time, microseconds
};

// The module's start hook of psdk_init: nothing to do.
int psdk_audio_init();

// Input, output, then voice quality enhancement; stops at the first failing
// step and returns its -1 (units already enabled stay so). Resets the
// capture sequence on success.
int psdk_audio_start();
// VQE, output, then input (the suppressor first); the input's result.
int psdk_audio_stop();

int psdk_audio_ai_init();
int psdk_audio_ai_exit();
int psdk_audio_ao_init();
int psdk_audio_ao_exit();
int psdk_audio_ai_vqe_init();
int psdk_audio_ai_vqe_exit();

// The crying-sound detector, started after psdk_audio_start and stopped
// before psdk_audio_stop.
int psdk_audio_cry_detect_start();
int psdk_audio_cry_detect_stop();
// 1 when crying was detected, 0 when not, -1 on failure.
int psdk_audio_get_aed_result();

// Waits without limit for the next captured frame; the suppressor (when
// on) runs over its whole blocks in place.
int psdk_audio_get_frame(psdk_audio_frame_data* frame);
int psdk_audio_release_frame(psdk_audio_frame_data* frame);

// Queues one PCM block for playback, waiting for room; a "buffer full"
// answer is retried after 1 ms of the clock seam.
int psdk_audio_send_frame(const void* data, uint32_t length);
// Waits until at most 320 bytes are still queued (5 ms steps), then 20 ms
// more when any are; returns at once when nothing is queued.
int psdk_audio_flush();
// Drops everything queued for playback.
int psdk_audio_clear();
int psdk_audio_ao_mute();
int psdk_audio_ao_unmute();

int psdk_audio_ai_get_volume(int* volume);
int psdk_audio_ai_set_volume(int volume);
// The speaker volume 0..100, or -1.
int psdk_audio_ao_get_volume();
int psdk_audio_ao_set_volume(int volume);

// The suppressor over captured PCM in place, whole blocks only (a shorter
// tail stays as captured): the number of blocks run, 0 when the suppressor
// is off. psdk_audio_get_frame calls it for every frame.
int psdk_audio_denoise(void* data, uint32_t length);
// Whether the input bring-up created the suppressor.
bool psdk_audio_denoise_on();

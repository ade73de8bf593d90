// Motion detection and QR frames on the raw analysis channel. The motion
// module turns consecutive motion-size frames into a map of 8 x 8 block
// differences computed by the image analysis engine (one byte per block:
// the block's mean absolute difference in grey levels) and hands out raw
// motion frames; the QR module hands out raw QR-size frames. The video
// pipeline calls init with the motion frame size when it starts and uninit
// when it stops. Results: 0 on success, -1 on failure, -100 for a failed
// motion step.
#pragma once

#include <cstdint>

#include "plt/psdk_divp.h"

// One motion step's result: the block difference map, (w / 8) per row,
// and its number of blocks. Valid until the next step or uninit.
struct psdk_md_result {
    uint8_t* sad;
    int32_t blocks;
};

int psdk_md_init(int width, int height);
int psdk_md_uninit();
int psdk_md_recv_start();
int psdk_md_recv_stop();
// A raw motion frame; a failure of the channel passes through, a frame of
// another size is given back and gives -1.
int psdk_md_get(psdk_video_frame_data* frame, int timeout_ms);
int psdk_md_release(psdk_video_frame_data* frame);
// One motion step over the newest frame: 0 and the result, or -100. The
// first step after init or after a failed capture only primes the
// sources (the map then shows no motion).
int psdk_md_get_v2(psdk_md_result** out);
int psdk_md_release_v2(psdk_md_result* result);
int psdk_md_set_attr(void* attr);

int psdk_qrcode_recv_start();
int psdk_qrcode_recv_stop();
// The snapshot stream's configured size; nothing when either is null.
void psdk_qrcode_get_size(int* width, int* height);
// A raw QR frame; a frame other than the configured QR size is given back
// and gives -1.
int psdk_qrcode_get(psdk_video_frame_data* frame, int timeout_ms);
int psdk_qrcode_release(psdk_video_frame_data* frame);

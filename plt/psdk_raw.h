// Raw frames: the raw analysis channel (platform stream 3, scaler channel
// 4 on VPE port 2) that motion detection and QR reading share, and raw
// frames of a platform stream's source port.
//
// The analysis channel has one user at a time: motion detection (mode 0,
// the background user) or QR reading (mode 1); mode 2 is idle. QR reading
// takes the channel over from motion detection and hands it back, at the
// motion size, when it stops.
#pragma once

#include "plt/psdk_divp.h"

enum {
    PSDK_RAW_MODE_MD = 0,
    PSDK_RAW_MODE_QR = 1,
    PSDK_RAW_MODE_IDLE = 2,
};

// Run by the pipeline: the raw lock, idle, motion as background mode.
int psdk_raw_init();
int psdk_raw_uninit();
int psdk_raw_recv_start(int mode);
int psdk_raw_recv_stop(int mode);
// A frame of the current mode (divp_get's results); -1 for another mode.
int psdk_raw_get(int mode, psdk_video_frame_data* frame, int ms);
int psdk_raw_release(int mode, psdk_video_frame_data* frame);

// Raw frames of a stream's source port (refuse a stream outside 0 to 4).
int psdk_frame_recv_start(int stream);
int psdk_frame_recv_stop(int stream);
int psdk_frame_get(int stream, psdk_video_frame_data* frame, int ms);
int psdk_frame_release(int stream, psdk_video_frame_data* frame);

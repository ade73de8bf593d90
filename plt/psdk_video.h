// The video pipeline on the chip: sensor, capture (VIF), video processing
// (VPE) with its output ports, the scalers (DIVP) and the encoders (VENC)
// of the five platform streams, brought up and down as a whole under the
// video lock. Units are named by their module numbers in the logs: VIF 6,
// VPE 7, DIVP 12, VENC 2, an endpoint written MCP(module-device:channel:port).
//
// Platform streams (psdk_context.h): 0 main on VPE port 1 (ring bind),
// 1 second and 2 snapshot each through a scaler on VPE port 2, 3 the raw
// analysis channel (a scaler on VPE port 2, no encoder), 4 third on VPE
// port 1. Beside them an analysis scaler on port 1 (only with face
// recognition or an analysis flag) and the smart-encode scaler on port 2.
#pragma once

#include "plt/psdk_context.h"
#include "sim/mi/mi_sys.h"

// Once, from psdk_init: the main quality level from the board's default,
// the stream table, the VPE port sizes and depths and the scaler records.
int psdk_video_init();
// The whole bring-up: 0, or the failing step's negative result (what was
// started stays up; psdk_video_stop takes it down).
int psdk_video_start();
// The whole teardown; failures on the way are logged. Always 0.
int psdk_video_stop();

// The settings entry of the main stream for the current main quality
// level (3 super high, 1 low, 4 spare, anything else normal, stored back as
// 0); logs "main stream quality: %d.\n".
psdk_stream_config* psdk_video_select_main();

// Pieces of the bring-up, run with the video lock held.
int video_start_ex();
int video_stop_ex();
int video_stream_start(int stream);
int video_stream_stop(int stream);
// A scaler fed from VPE channel `chn` port `port` (bind type 1 frame or
// 16 ring): created, started, its output set, bound.
int video_divp_start(psdk_scaler* s, int chn, int port, int bind_type);
int video_divp_stop(psdk_scaler* s, int chn, int port);
int video_vpe_start(int chn, int port, int width, int height, int user_depth, int total_depth);
int video_vpe_stop(int chn, int port);
// A bind and an unbind, each logged with both endpoints.
int video_bind2(const MI_SYS_ChnPort_t* src, int src_fps, const MI_SYS_ChnPort_t* dst, int dst_fps, int bind_type,
                int bind_param);
int video_unbind(const MI_SYS_ChnPort_t* src, const MI_SYS_ChnPort_t* dst);
// The smart-encode detector over the smart-encode scaler, steering the
// main encoder; results are not used.
void video_sed_start();
void video_sed_stop();

// Size of the private memory pool of encoder channel `chn` (0 main, 1
// second) for a width x height picture.
uint32_t psdk_video_venc_pool_size(int chn, int width, int height);

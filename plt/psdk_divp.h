// The scaler unit (DIVP): channels that scale a VPE port's picture for the
// second and snapshot encoders, the raw analysis channel and the analysis
// and smart-encode scalers. A channel is described by its scaler record
// (psdk_context.h). Each operation logs what it does; a vendor failure is
// logged with the call's name, the channel and the code and gives -1.
#pragma once

#include "plt/psdk_context.h"
#include "sim/mi/mi_sys.h"

// One raw frame as handed to the caller: the chip's buffer information and
// its handle. The caller owns the record; the buffer is the chip's until
// released.
struct psdk_video_frame_data {
    MI_SYS_BufInfo_t info;
    MI_SYS_BUF_HANDLE handle;
};

int divp_create(psdk_scaler* s);
int divp_destroy(psdk_scaler* s);
int divp_start(psdk_scaler* s);
int divp_stop(psdk_scaler* s);
// Output size, format and depths; the port is rewritten only when it
// differs (or is compressed). The record keeps the new values.
int divp_setoutport(psdk_scaler* s, int width, int height, int format, int user_depth, int total_depth);
int divp_recv_start(psdk_scaler* s);
int divp_recv_stop(psdk_scaler* s);
// Waits at most `ms` for a frame and takes it: 0 with a frame in the
// record's format, -1 on time-out or failure, -2 for a buffer of another
// type in the right format, -3 for a buffer in another format (both given
// back at once).
int divp_get(psdk_scaler* s, psdk_video_frame_data* frame, int ms);
int divp_release(psdk_video_frame_data* frame);

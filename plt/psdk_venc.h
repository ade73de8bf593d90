// The encoder channels (VENC) behind the platform streams: channel N
// encodes platform stream N (main 0, second 1, snapshot 2, third 4; the raw
// analysis channel 3 has none). The video manager pulls encoded frames on
// one thread per stream: psdk_stream_recv_start, then psdk_stream_get and
// psdk_stream_release for each frame, finally psdk_stream_recv_stop.
//
// Every operation that takes a stream number refuses one outside 0 to 4
// with "invalid stream id: %d\n" and -1.
#pragma once

#include "sim/mi/mi_venc.h"

// One encoded frame as handed to the caller. The record points into
// itself (stream.pstPack = &pack), so it is filled in place and copied only
// through psdk_frame_copy; the data belongs to the encoder until
// psdk_stream_release or psdk_frame_return, and holds its room in the
// encoder's output until then.
struct psdk_video_stream_data {
    MI_VENC_Pack_t pack;
    MI_VENC_Stream_t stream;
    int encoder;  // the encoder channel it came from
};

// A copy of a frame record that points into itself.
void psdk_frame_copy(psdk_video_stream_data* to, const psdk_video_stream_data* from);
// Gives a frame back to the encoder it came from, on any thread, also once
// its stream has stopped or the platform was taken down (the encoder keeps
// a frame's memory until it comes back). 0, or -1 when the encoder does not
// know it.
int psdk_frame_return(psdk_video_stream_data* frame);

// Creates encoder channel `chn`. codec: 2 H.264, 3 H.265, 4 JPEG;
// rc_mode: 0 constant, 1 variable, 2 and above average variable bit rate
// (variable for H.264); the GOP is gop_seconds x fps frames.
int venc_create(int chn, int codec, int rc_mode, int width, int height, int fps, int bitrate, int max_qp,
                int min_qp, int gop_seconds, int still_percent, int motion_sensitivity);
int venc_destroy(int chn);
// The channel's device id (JPEG channels sit on their own device), or -1.
int venc_getdev(int chn);
int venc_setportdepth(int chn, int user_depth, int total_depth);
int venc_closefd(int chn);

// Stream 0 first selects the main settings entry by the main quality
// level; streams other than 0 and 1 are left alone (0).
int psdk_stream_start(int stream);
int psdk_stream_stop(int stream);
// 0 H.264, 1 H.265 for the main entries (and the second stream when there
// is one); the encoders take it at their next start.
int psdk_stream_set_codec(int codec);
// New settings of the main (0) or second (1) stream; values of 0 or less
// and codec values other than 0 and 1 leave a field as it is. 1 when
// something changed; the encoder takes it at its next start.
int psdk_stream_set_qualitylevel(int stream, int codec, int width, int height, int fps, int unused, int bitrate,
                                 int max_qp, int min_qp, int gop);
// The main quality level for the next start of stream 0.
int psdk_stream_set_quality(int level);
// The main quality level now: any thread may read it while another sets it.
int psdk_stream_quality();
int psdk_stream_set_bitrate(int stream, int bitrate);
int psdk_stream_set_osd(int stream, int value);
// An instant IDR frame on an H.264 or H.265 stream; other streams: 0.
int psdk_stream_req_idr(int stream);
int psdk_stream_recv_start(int stream);
int psdk_stream_recv_stop(int stream);
// Waits at most `ms` milliseconds for a frame: 0 with the frame in
// `frame`, -1 on time-out or failure.
int psdk_stream_get(int stream, psdk_video_stream_data* frame, int ms);
// Cuts the stream's current or next psdk_stream_get short (it gives -1):
// a consumer being stopped need not wait for its time-out. The next
// psdk_stream_recv_start forgets a wake-up nobody took.
int psdk_stream_wake(int stream);
int psdk_stream_release(int stream, psdk_video_stream_data* frame);

// The platform's run-time state: one record for the process, cleared by
// psdk_init and used only inside the platform layer. Each module keeps its
// own part here; every part is plain data, so clearing the record with
// zeros is a valid start state (a zeroed pthread mutex is an unlocked one).
#pragma once

#include <pthread.h>

#include <cstdint>
#include <type_traits>

#include "plt/psdk_config.h"
#include "sim/mi/mi_snr.h"

// Platform streams: 0 main, 1 second, 2 snapshot (JPEG), 3 raw analysis
// channel, 4 third.
enum psdk_stream_id {
    PSDK_STREAM_MAIN = 0,
    PSDK_STREAM_SECOND = 1,
    PSDK_STREAM_SNAPSHOT = 2,
    PSDK_STREAM_RAW = 3,
    PSDK_STREAM_THIRD = 4,
    PSDK_STREAM_COUNT = 5,
};

enum {
    PSDK_VPE_PORTS = 3,
    PSDK_OSD_LAYERS = 16,
    PSDK_SCENE_TEXT = 80,  // an IQ scene name, terminator included
    PSDK_DAYNIGHT_MODES = 3,
};

// Day/night modes.
enum {
    PSDK_DAYNIGHT_DAY = 0,
    PSDK_DAYNIGHT_COLOR_NIGHT = 1,
    PSDK_DAYNIGHT_IR_NIGHT = 2,
};

// Codec types of a stream entry.
enum {
    PSDK_CODEC_H264 = 2,
    PSDK_CODEC_H265 = 3,
    PSDK_CODEC_JPEG = 4,
    PSDK_CODEC_OTHER = 5,
};

// One scaler channel (DIVP) and its single output.
struct psdk_scaler {
    int32_t width;
    int32_t height;
    int32_t format;       // 11: YUV 4:2:0 semi-planar
    int32_t chn;          // scaler channel
    int32_t user_depth;
    int32_t total_depth;
    int32_t fps;
    int32_t fd;           // frame descriptor, -1 closed
};

// One output port of the video processing channel.
struct psdk_vpe_port {
    uint8_t enabled;
    int32_t width;
    int32_t height;
    int32_t user_depth;
    int32_t total_depth;
    int32_t spare;
    uint8_t consumers;    // streams and scalers fed from it
};

struct psdk_osd_layer;

struct psdk_video_stream {
    uint8_t enabled;
    uint8_t src_set;
    int32_t src_mod, src_dev, src_chn, src_port;
    int32_t raw_fd;                       // frames of the source port, -1 closed
    uint8_t venc_present;
    int32_t venc_mod, venc_dev, venc_chn, venc_port;
    int32_t venc_fd;                      // -1 closed
    int32_t codec_type;                   // PSDK_CODEC_*
    pthread_mutex_t lock;                 // for the stream's encoder calls
    uint8_t lock_ready;                   // the lock exists (stream started)
    uint8_t osd_enabled;
    uint8_t osd_layer_flags[PSDK_OSD_LAYERS];
    psdk_osd_layer* osd_layers[PSDK_OSD_LAYERS];  // owned; null: empty slot
    uint8_t osd_extra[3];                 // cover flags and cover count
    psdk_stream_config* config;           // none for the raw channel
    psdk_scaler* scaler;                  // none: fed straight from the VPE
    int32_t vpe_port;
    int32_t bind_type;                    // 16 ring, 1 frame
};

// The raw analysis channel shared by motion detection and QR reading.
struct psdk_raw_state {
    pthread_mutex_t lock;
    uint8_t lock_ready;
    int32_t mode;         // 0 motion, 1 QR, 2 idle
    int32_t bg_mode;      // always 0, motion detection
    uint8_t bg_wanted;
};

// The video pipeline's part.
struct psdk_video_context {
    uint8_t hdr_cap;      // the sensor can run in HDR mode
    uint32_t sensor_max_fps;
    uint32_t sensor_fps;  // current sensor frame rate
    int32_t sensor_pad;   // always 0
    int32_t res_index;
    MI_SNR_Res_t res;
    MI_SNR_PADInfo_t pad_info;
    MI_SNR_PlaneInfo_t plane_info;
    psdk_vpe_port vpe_ports[PSDK_VPE_PORTS];
    psdk_video_stream streams[PSDK_STREAM_COUNT];
    // The analysis scaler (only with face recognition or an analysis
    // flag) and the smart-encode scaler (always).
    int32_t dla_vpe_port;
    int32_t dla_bind_type;
    psdk_scaler* dla;
    int32_t sed_vpe_port;
    int32_t sed_bind_type;
    psdk_scaler* sed;
    psdk_scaler scalers[5];  // streams 1 to 3, analysis, smart-encode
    psdk_raw_state raw;
    uint8_t running;      // between a successful start and the stop
    uint8_t hdr_cur;      // current HDR setting
    int32_t antiflicker_cur;
    int32_t daynight_cur;
    int32_t rotate_cur;
    char scene_cur[PSDK_DAYNIGHT_MODES][PSDK_SCENE_TEXT];
    uint8_t hdr_req;      // requested HDR setting, applied at the next start
    int32_t antiflicker_req;
    int32_t daynight_req;
    int32_t rotate_req;
    char scene_req[PSDK_DAYNIGHT_MODES][PSDK_SCENE_TEXT];
    uint8_t hdr_eff;      // HDR on and a day mode
    pthread_mutex_t lock; // the video lock
};

// The audio module's part.
struct psdk_audio_context {
    uint32_t seq;          // capture sequence, reset by psdk_audio_start
    void* speex;           // the speexdsp suppressor state; null when off
    int32_t speex_block;   // samples per suppressor block
};

struct psdk_context {
    psdk_video_context video;
    psdk_audio_context audio;
};

static_assert(std::is_trivially_copyable<psdk_context>::value,
              "psdk_context is cleared with zeros: plain data only");

extern psdk_context* const g_psdk_context;

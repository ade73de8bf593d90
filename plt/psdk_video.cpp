#include "plt/psdk_video.h"

#include <cstdlib>
#include <cstring>

#include "plt/psdk_divp.h"
#include "plt/psdk_image.h"
#include "plt/psdk_log.h"
#include "plt/psdk_md.h"
#include "plt/psdk_pd.h"
#include "plt/psdk_raw.h"
#include "plt/psdk_rgn.h"
#include "plt/psdk_sed.h"
#include "plt/psdk_vdf.h"
#include "plt/psdk_venc.h"
#include "plt/psdk_vif.h"
#include "plt/psdk_vpe.h"
#include "sim/mi/mi_isp.h"
#include "sim/mi/mi_snr.h"
#include "sim/mi/mi_vpe.h"
#include "src/cg/board/clock.h"

namespace {

constexpr int kVideoFormatNv12 = E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420;
constexpr int kVideoBindFrame = E_MI_SYS_BIND_TYPE_FRAME_BASE;
constexpr int kVideoBindRealtime = E_MI_SYS_BIND_TYPE_REALTIME;
constexpr int kVideoBindRing = E_MI_SYS_BIND_TYPE_HW_RING;
constexpr int kVideoVpeRealtimeMode = E_MI_VPE_RUN_REALTIME_MODE;
constexpr int kVideoSedChn = 1;
constexpr int64_t kVideoIspSettleUs = 500000;  // the ISP's IQ comes up after the pipeline
constexpr const char* kVideoHeap = "mma_heap_name0";

// Scaler records of the context.
enum { kVideoScalerSecond = 0, kVideoScalerSnapshot, kVideoScalerRaw, kVideoScalerDla, kVideoScalerSed };

psdk_video_context& VideoCtx() { return g_psdk_context->video; }

MI_SYS_ChnPort_t VideoPort(int mod, int dev, int chn, int port) {
    return MI_SYS_ChnPort_t{static_cast<MI_ModuleId_e>(mod), static_cast<MI_U32>(dev), static_cast<MI_U32>(chn),
                            static_cast<MI_U32>(port)};
}

void VideoScaler(psdk_scaler* s, int width, int height, int chn, int user_depth, int total_depth, int fps) {
    s->width = width;
    s->height = height;
    s->format = kVideoFormatNv12;
    s->chn = chn;
    s->user_depth = user_depth;
    s->total_depth = total_depth;
    s->fps = fps;
    s->fd = -1;
}

// A stream entry in its start state: OSD on with all layer flags set and
// no layers, descriptors closed.
void VideoStream(psdk_video_stream* e, uint8_t enabled, int vpe_port, psdk_stream_config* config,
                 psdk_scaler* scaler, int venc_chn, int bind_type) {
    e->enabled = enabled;
    e->src_set = 0;
    e->src_mod = E_MI_MODULE_ID_VPE;
    e->src_dev = 0;
    e->src_chn = 0;
    e->src_port = vpe_port;
    e->raw_fd = -1;
    e->venc_present = venc_chn >= 0 ? 1 : 0;
    e->venc_mod = E_MI_MODULE_ID_VENC;
    e->venc_dev = 0;
    e->venc_chn = venc_chn;
    e->venc_port = 0;
    e->venc_fd = -1;
    e->codec_type = 0;
    e->lock_ready = 0;
    e->osd_enabled = 1;
    std::memset(e->osd_layer_flags, 1, sizeof(e->osd_layer_flags));
    std::memset(e->osd_layers, 0, sizeof(e->osd_layers));
    e->osd_extra[0] = 1;
    e->osd_extra[1] = 1;
    e->osd_extra[2] = 0;
    e->config = config;
    e->scaler = scaler;
    e->vpe_port = vpe_port;
    e->bind_type = bind_type;
}

// Both dimensions larger.
bool VideoLarger(int w, int h, const psdk_vpe_port& p) { return w > p.width && h > p.height; }

int VideoCodecType(const std::string& codec) {
    if (codec == "h265") return PSDK_CODEC_H265;
    if (codec == "h264") return PSDK_CODEC_H264;
    if (codec == "mjpeg" || codec == "jpeg") return PSDK_CODEC_JPEG;
    return PSDK_CODEC_OTHER;
}

uint32_t VideoAlign32(uint32_t v) { return (v + 31) & ~31u; }

// The three private pools: the VPE-to-encoder ring and the working memory
// of encoder channels 0 and 1. Results are only logged.
void VideoPools(bool create) {
    const psdk_stream_config& main = g_psdk_config->streams[PSDK_ENTRY_MAIN_NORMAL];
    const psdk_stream_config& second = g_psdk_config->streams[PSDK_ENTRY_SECOND];
    struct Pool {
        MI_SYS_PrivPoolKind_e kind;
        MI_ModuleId_e module;
        int chn;
        uint32_t size;
        uint16_t lines;
        int id;
    } pools[3] = {
        {E_MI_SYS_PRIVPOOL_RING, E_MI_MODULE_ID_VPE, 0,
         VideoAlign32(static_cast<uint32_t>(main.height)) * static_cast<uint32_t>(main.width) * 3 / 2,
         static_cast<uint16_t>(main.height), 1},
        {E_MI_SYS_PRIVPOOL_DEVICE, E_MI_MODULE_ID_VENC, 0, psdk_video_venc_pool_size(0, main.width, main.height), 0,
         8},
        {E_MI_SYS_PRIVPOOL_DEVICE, E_MI_MODULE_ID_VENC, 1, psdk_video_venc_pool_size(1, second.width, second.height),
         0, 9},
    };
    for (const Pool& p : pools) {
        MI_SYS_PrivPoolConfig_t config;
        std::memset(&config, 0, sizeof(config));
        config.eKind = p.kind;
        config.bCreate = create ? TRUE : FALSE;
        config.eModule = p.module;
        config.u32DevId = 0;
        config.u32ChnId = static_cast<MI_U32>(p.chn);
        config.u32Size = p.size;
        config.u16RingLines = p.lines;
        std::strncpy(config.szHeapName, kVideoHeap, sizeof(config.szHeapName) - 1);
        MI_S32 rc = MI_SYS_ConfigPrivateMMAPool(&config);
        PSDK_INFO("[%s] alloc or free:%d, result is 0x%x, size(0x%x), ID: %d\n", "config_mma_heap", create ? 1 : 0,
                  static_cast<unsigned>(rc), p.size, p.id);
    }
}

// Reads PSDK_MIRROR or PSDK_FLIP: -1 when unset, else 0 or 1.
int VideoEnvFlag(const char* name) {
    const char* text = std::getenv(name);
    if (!text) return -1;
    return std::atoi(text) != 0 ? 1 : 0;
}

// Sensor start: orientation, plane mode, resolution 0, enable, pad and
// plane information, frame rates lowered to the resolution's maximum.
// Failures are logged and do not stop the start.
void VideoSensorStart() {
    psdk_video_context& v = VideoCtx();
    PSDK_INFO("sensor_start()\n");
    int mirror = VideoEnvFlag("PSDK_MIRROR");
    if (mirror >= 0) {
        PSDK_INFO("mirror_env is %d\n", mirror);
        g_psdk_device_caps->mirror = static_cast<uint8_t>(mirror);
    }
    int flip = VideoEnvFlag("PSDK_FLIP");
    if (flip >= 0) {
        PSDK_INFO("flip_env is %d\n", flip);
        g_psdk_device_caps->flip = static_cast<uint8_t>(flip);
    }
    MI_SNR_PAD_ID_e pad = static_cast<MI_SNR_PAD_ID_e>(v.sensor_pad);
    MI_S32 rc = MI_SNR_SetOrien(pad, g_psdk_device_caps->mirror, g_psdk_device_caps->flip);
    if (rc != MI_SUCCESS) PSDK_ERROR("MI_SNR_SetOrien failed: 0x%08x\n", static_cast<unsigned>(rc));
    rc = MI_SNR_SetPlaneMode(pad, v.hdr_eff);
    if (rc != MI_SUCCESS) PSDK_ERROR("MI_SNR_SetPlaneMode failed: 0x%08x\n", static_cast<unsigned>(rc));
    MI_U32 count = 0;
    rc = MI_SNR_QueryResCount(pad, &count);
    if (rc != MI_SUCCESS) PSDK_ERROR("MI_SNR_QueryResCount failed: 0x%08x\n", static_cast<unsigned>(rc));
    for (MI_U32 i = 0; i < count && i < 256; ++i) {
        MI_SNR_Res_t res;
        std::memset(&res, 0, sizeof(res));
        rc = MI_SNR_GetRes(pad, static_cast<MI_U8>(i), &res);
        if (rc != MI_SUCCESS) {
            PSDK_ERROR("MI_SNR_GetRes failed: 0x%08x\n", static_cast<unsigned>(rc));
            continue;
        }
        res.strResDesc[sizeof(res.strResDesc) - 1] = 0;
        PSDK_INFO("index %d, Crop(%d, %d, %d, %d), outputsize(%d, %d), maxfps %d, minfps %d, ResDesc %s\n",
                  static_cast<int>(i), res.stCropRect.u16X, res.stCropRect.u16Y, res.stCropRect.u16Width,
                  res.stCropRect.u16Height, res.stOutputSize.u16Width, res.stOutputSize.u16Height, res.u32MaxFps,
                  res.u32MinFps, res.strResDesc);
    }
    rc = MI_SNR_SetRes(pad, 0);
    if (rc != MI_SUCCESS) PSDK_ERROR("MI_SNR_SetRes failed: 0x%08x\n", static_cast<unsigned>(rc));
    MI_U8 index = 0;
    rc = MI_SNR_GetCurRes(pad, &index, &v.res);
    if (rc != MI_SUCCESS) PSDK_ERROR("MI_SNR_GetCurRes failed: 0x%08x\n", static_cast<unsigned>(rc));
    v.res_index = index;
    rc = MI_SNR_Enable(pad);
    if (rc != MI_SUCCESS) PSDK_ERROR("MI_SNR_Enable failed: 0x%08x\n", static_cast<unsigned>(rc));
    rc = MI_SNR_GetPadInfo(pad, &v.pad_info);
    if (rc != MI_SUCCESS) PSDK_ERROR("MI_SNR_GetPadInfo failed: 0x%08x\n", static_cast<unsigned>(rc));
    rc = MI_SNR_GetPlaneInfo(pad, 0, &v.plane_info);
    if (rc != MI_SUCCESS) PSDK_ERROR("MI_SNR_GetPlaneInfo failed: 0x%08x\n", static_cast<unsigned>(rc));

    psdk_config& cfg = *g_psdk_config;
    int max = static_cast<int>(v.res.u32MaxFps);
    v.sensor_max_fps = v.res.u32MaxFps;
    if (cfg.sensor_fps > max) cfg.sensor_fps = max;
    rc = MI_SNR_SetFps(pad, static_cast<MI_U32>(cfg.sensor_fps));
    if (rc != MI_SUCCESS) PSDK_ERROR("MI_SNR_SetFps failed: 0x%08x\n", static_cast<unsigned>(rc));
    v.sensor_fps = static_cast<uint32_t>(cfg.sensor_fps);
    if (cfg.normal_fps > max) cfg.normal_fps = max;
    if (cfg.low_light_fps > max) cfg.low_light_fps = max;
    PSDK_INFO("cap_maxfps: %d, cap_fps: %d\n", max, cfg.sensor_fps);
    PSDK_INFO("sensor_fps: %d, normal_fps: %d, low_light_fps: %d\n", cfg.sensor_fps, cfg.normal_fps,
              cfg.low_light_fps);
}

void VideoSensorStop() {
    PSDK_INFO("sensor_stop()\n");
    MI_S32 rc = MI_SNR_Disable(static_cast<MI_SNR_PAD_ID_e>(VideoCtx().sensor_pad));
    if (rc != MI_SUCCESS) PSDK_ERROR("MI_SNR_Disable failed: 0x%08x\n", static_cast<unsigned>(rc));
}

}  // namespace

uint32_t psdk_video_venc_pool_size(int chn, int width, int height) {
    uint64_t w = static_cast<uint64_t>(width > 0 ? width : 0);
    uint64_t h = static_cast<uint64_t>(height > 0 ? height : 0);
    uint64_t k;
    if (chn != 0 || h <= 360) {
        k = 393216;
    } else if (h <= 1080) {
        k = 528384;
    } else if (h <= 1296) {
        k = 569344;
    } else {
        k = 1048576;
    }
    uint64_t size = (VideoAlign32(static_cast<uint32_t>(h)) + 64) * w * 3 / 2 + h * w / 2 +
                    ((h + 31) / 64 + 1) * w * 8 + (h + 31) / 32 * w * 4 + k;
    return static_cast<uint32_t>(size);
}

psdk_stream_config* psdk_video_select_main() {
    psdk_config& cfg = *g_psdk_config;
    int entry;
    switch (cfg.main_quality) {
        case 3: entry = PSDK_ENTRY_MAIN_SUPER_HIGH; break;
        case 1: entry = PSDK_ENTRY_MAIN_LOW; break;
        case 4: entry = PSDK_ENTRY_MAIN_SPARE; break;
        default:
            entry = PSDK_ENTRY_MAIN_NORMAL;
            __atomic_store_n(&cfg.main_quality, 0, __ATOMIC_RELAXED);
            break;
    }
    PSDK_INFO("main stream quality: %d.\n", cfg.main_quality);
    return &cfg.streams[entry];
}

int psdk_video_init() {
    psdk_video_context& v = VideoCtx();
    psdk_config& cfg = *g_psdk_config;
    const psdk_device_caps& caps = *g_psdk_device_caps;
    const psdk_analysis_config& an = *g_psdk_analysis_config;
    __atomic_store_n(&cfg.main_quality, caps.main_default_quality, __ATOMIC_RELAXED);
    psdk_stream_config* main = psdk_video_select_main();
    psdk_stream_config& second = cfg.streams[PSDK_ENTRY_SECOND];
    psdk_stream_config& snap = cfg.streams[PSDK_ENTRY_SNAPSHOT];
    psdk_stream_config& third = cfg.streams[PSDK_ENTRY_THIRD];
    bool hasSecond = caps.second_stream > 0;
    bool hasThird = caps.third_stream > 0;
    bool hasDla = caps.face_recog || caps.analysis_flags[0] || caps.analysis_flags[1];

    psdk_scaler* sc = v.scalers;
    VideoScaler(&sc[kVideoScalerSecond], second.width, second.height, 2, 0, 2, second.fps);
    VideoScaler(&sc[kVideoScalerSnapshot], snap.width, snap.height, 3, 0, 2, snap.fps);
    VideoScaler(&sc[kVideoScalerRaw], an.qr_width, an.qr_height, 4, 2, 2, 10);
    VideoScaler(&sc[kVideoScalerDla], 1920, 1080, 1, 3, 3, 15);
    VideoScaler(&sc[kVideoScalerSed], an.qr_width, an.qr_height, 5, 2, 2, 10);

    VideoStream(&v.streams[PSDK_STREAM_MAIN], 1, 1, main, nullptr, 0, kVideoBindRing);
    VideoStream(&v.streams[PSDK_STREAM_SECOND], hasSecond ? 1 : 0, 2, &second, &sc[kVideoScalerSecond], 1,
                kVideoBindFrame);
    VideoStream(&v.streams[PSDK_STREAM_SNAPSHOT], 1, 2, &snap, &sc[kVideoScalerSnapshot], 2, kVideoBindFrame);
    VideoStream(&v.streams[PSDK_STREAM_RAW], 1, 2, nullptr, &sc[kVideoScalerRaw], -1, kVideoBindFrame);
    VideoStream(&v.streams[PSDK_STREAM_THIRD], hasThird ? 1 : 0, 1, &third, nullptr, 4, kVideoBindFrame);
    v.dla_vpe_port = 1;
    v.dla_bind_type = kVideoBindFrame;
    v.dla = hasDla ? &sc[kVideoScalerDla] : nullptr;
    v.sed_vpe_port = 2;
    v.sed_bind_type = kVideoBindFrame;
    v.sed = &sc[kVideoScalerSed];

    // Port 0 is never used. Port 1 carries the main picture (the third
    // stream's when that is larger), port 2 the largest of the second,
    // snapshot and QR pictures, scaled down by the scalers behind it.
    std::memset(v.vpe_ports, 0, sizeof(v.vpe_ports));
    psdk_vpe_port& p1 = v.vpe_ports[1];
    p1.enabled = 1;
    p1.width = main->width;
    p1.height = main->height;
    p1.total_depth = 1;
    p1.consumers = 1;
    if (hasThird) {
        if (VideoLarger(third.width, third.height, p1)) {
            p1.width = third.width;
            p1.height = third.height;
        }
        p1.total_depth += 2;
        ++p1.consumers;
    }
    if (hasDla) {
        p1.total_depth += 2;
        ++p1.consumers;
    }
    psdk_vpe_port& p2 = v.vpe_ports[2];
    p2.enabled = 1;
    if (hasSecond) {
        p2.width = second.width;
        p2.height = second.height;
        p2.total_depth = 2;
        ++p2.consumers;
    }
    if (VideoLarger(snap.width, snap.height, p2)) {
        p2.width = snap.width;
        p2.height = snap.height;
    }
    if (VideoLarger(an.qr_width, an.qr_height, p2)) {
        p2.width = an.qr_width;
        p2.height = an.qr_height;
    }
    p2.total_depth += 6;
    p2.consumers += 3;  // snapshot, raw channel, smart-encode scaler

    v.raw.mode = 2;
    v.raw.bg_mode = 0;
    return 0;
}

int video_bind2(const MI_SYS_ChnPort_t* src, int src_fps, const MI_SYS_ChnPort_t* dst, int dst_fps, int bind_type,
                int bind_param) {
    PSDK_INFO("video bind2: MCP(%d-%d:%d:%d)@%dfps -> MCP(%d-%d:%d:%d)@%dfps, type: %d, param: %d\n", src->eModId,
              src->u32DevId, src->u32ChnId, src->u32PortId, src_fps, dst->eModId, dst->u32DevId, dst->u32ChnId,
              dst->u32PortId, dst_fps, bind_type, bind_param);
    MI_S32 rc = MI_SYS_BindChnPort2(src, dst, static_cast<MI_U32>(src_fps), static_cast<MI_U32>(dst_fps),
                                    static_cast<MI_SYS_BindType_e>(bind_type), static_cast<MI_U32>(bind_param));
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_SYS_BindChnPort2 failed: 0x%08x\n", static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

int video_unbind(const MI_SYS_ChnPort_t* src, const MI_SYS_ChnPort_t* dst) {
    PSDK_INFO("video unbind: MCP(%d-%d:%d:%d) -> MCP(%d-%d%d:%d)\n", src->eModId, src->u32DevId, src->u32ChnId,
              src->u32PortId, dst->eModId, dst->u32DevId, dst->u32ChnId, dst->u32PortId);
    MI_S32 rc = MI_SYS_UnBindChnPort(src, dst);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_SYS_UnBindChnPort failed: 0x%08x\n", static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

int video_vpe_start(int chn, int port, int width, int height, int user_depth, int total_depth) {
    if (vpe_setport(chn, port, width, height, kVideoFormatNv12) != 0) return -1;
    return vpe_startport(chn, port, user_depth, total_depth);
}

int video_vpe_stop(int chn, int port) { return vpe_stopport(chn, port); }

int video_divp_start(psdk_scaler* s, int chn, int port, int bind_type) {
    if (bind_type != kVideoBindRing && bind_type != kVideoBindFrame) {
        PSDK_ERROR("wrong bindtype: %d\n", bind_type);
        return -1;
    }
    if (divp_create(s) != 0) return -1;
    if (divp_start(s) != 0) return -1;
    if (divp_setoutport(s, s->width, s->height, s->format, s->user_depth, s->total_depth) != 0) return -1;
    MI_SYS_ChnPort_t src = VideoPort(E_MI_MODULE_ID_VPE, 0, chn, port);
    MI_SYS_ChnPort_t dst = VideoPort(E_MI_MODULE_ID_DIVP, 0, s->chn, 0);
    return video_bind2(&src, static_cast<int>(VideoCtx().sensor_fps), &dst, s->fps, bind_type,
                       bind_type == kVideoBindRing ? s->height : 0);
}

int video_divp_stop(psdk_scaler* s, int chn, int port) {
    MI_SYS_ChnPort_t src = VideoPort(E_MI_MODULE_ID_VPE, 0, chn, port);
    MI_SYS_ChnPort_t dst = VideoPort(E_MI_MODULE_ID_DIVP, 0, s->chn, 0);
    video_unbind(&src, &dst);
    divp_stop(s);
    divp_destroy(s);
    return 0;
}

void video_sed_start() {
    const psdk_scaler* s = VideoCtx().sed;
    if (psdk_sed_create(kVideoSedChn, s->width, s->height, s->fps, s->chn) &&
        psdk_sed_attch_venc(kVideoSedChn, 0)) {
        psdk_sed_start(kVideoSedChn);
    }
}

void video_sed_stop() {
    psdk_sed_stop(kVideoSedChn, 0);
    psdk_sed_detach_venc(kVideoSedChn, 0);
    psdk_sed_destroy(kVideoSedChn);
}

int video_stream_start(int stream) {
    psdk_video_context& v = VideoCtx();
    psdk_video_stream& e = v.streams[stream];
    PSDK_INFO("start stream(%d) ...\n", stream);
    if (!e.enabled) {
        PSDK_INFO("stream(%d) is NOT on\n", stream);
        return 0;
    }
    int sensorFps = static_cast<int>(v.sensor_fps);
    if (!e.config) {
        // The raw analysis channel: only its source is recorded.
        if (e.scaler) {
            video_divp_start(e.scaler, 0, e.vpe_port, kVideoBindFrame);
            e.src_mod = E_MI_MODULE_ID_DIVP;
            e.src_chn = e.scaler->chn;
            e.src_port = 0;
        } else {
            e.src_mod = E_MI_MODULE_ID_VPE;
            e.src_chn = 0;
            e.src_port = e.vpe_port;
        }
        e.src_dev = 0;
        e.src_set = 1;
        if (!e.lock_ready) {
            pthread_mutex_init(&e.lock, nullptr);
            e.lock_ready = 1;
        }
        return 0;
    }
    const psdk_stream_config& c = *e.config;
    psdk_vpe_port& port = v.vpe_ports[e.vpe_port];
    if (!e.scaler && port.consumers == 1 && (port.width != c.width || port.height != c.height)) {
        // The only user of its port: the port follows the stream's size.
        if (vpe_setport(0, e.vpe_port, c.width, c.height, kVideoFormatNv12) == 0) {
            port.width = c.width;
            port.height = c.height;
        }
    }
    MI_VENC_InputSourceConfig_t input{};
    int bindParam;
    if (e.bind_type == kVideoBindRing) {
        input.eInputSrcBufferMode = E_MI_VENC_INPUT_MODE_RING_ONE_FRM;
        bindParam = c.height;
    } else if (e.bind_type == kVideoBindFrame) {
        input.eInputSrcBufferMode = E_MI_VENC_INPUT_MODE_NORMAL_FRAME;
        bindParam = 0;
    } else {
        PSDK_ERROR("wrong bindtype: %d\n", e.bind_type);
        return -1;
    }
    const psdk_stream_config& normal = g_psdk_config->streams[PSDK_ENTRY_MAIN_NORMAL];
    PSDK_INFO("[%d,%d,%d], payload is %s\n", normal.rc_mode, c.rc_min_still_percent, c.rc_motion_sensitivity,
              c.codec.c_str());
    e.codec_type = VideoCodecType(c.codec);

    MI_SYS_ChnPort_t src;
    int srcFps;
    if (e.scaler) {
        if (video_divp_start(e.scaler, 0, e.vpe_port, kVideoBindFrame) != 0) return -1;
        src = VideoPort(E_MI_MODULE_ID_DIVP, 0, e.scaler->chn, 0);
        srcFps = c.fps;
    } else {
        src = VideoPort(E_MI_MODULE_ID_VPE, 0, 0, e.vpe_port);
        srcFps = sensorFps;
    }
    if (venc_create(e.venc_chn, e.codec_type, normal.rc_mode, c.width, c.height, c.fps, c.bitrate, c.max_qp,
                    c.min_qp, c.gop, c.rc_min_still_percent, c.rc_motion_sensitivity) != 0) {
        return -1;
    }
    int dev = venc_getdev(e.venc_chn);
    if (dev < 0) return -1;
    MI_S32 rc = MI_VENC_SetInputSourceConfig(e.venc_chn, &input);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_VENC_SetInputSourceConfig failed: 0x%08x\n", static_cast<unsigned>(rc));
        return -1;
    }
    e.venc_dev = dev;
    e.src_mod = static_cast<int32_t>(src.eModId);
    e.src_dev = static_cast<int32_t>(src.u32DevId);
    e.src_chn = static_cast<int32_t>(src.u32ChnId);
    e.src_port = static_cast<int32_t>(src.u32PortId);
    e.src_set = 1;
    MI_SYS_ChnPort_t dst = VideoPort(E_MI_MODULE_ID_VENC, dev, e.venc_chn, 0);
    // A failed bind is logged there; the stream counts as started.
    video_bind2(&src, srcFps, &dst, c.fps, e.bind_type, bindParam);
    if (!e.lock_ready) {
        pthread_mutex_init(&e.lock, nullptr);
        e.lock_ready = 1;
    }
    return 0;
}

int video_stream_stop(int stream) {
    psdk_video_context& v = VideoCtx();
    psdk_video_stream& e = v.streams[stream];
    PSDK_INFO("stop stream(%d) ...\n", stream);
    if (!e.enabled) {
        PSDK_INFO("stream(%d) is NOT on\n", stream);
        return 0;
    }
    // The lock exists only when the start got that far.
    if (e.lock_ready) {
        pthread_mutex_destroy(&e.lock);
        e.lock_ready = 0;
    }
    if (e.config) {
        MI_SYS_ChnPort_t src = e.scaler ? VideoPort(E_MI_MODULE_ID_DIVP, 0, e.scaler->chn, 0)
                                        : VideoPort(E_MI_MODULE_ID_VPE, 0, 0, e.vpe_port);
        MI_SYS_ChnPort_t dst = VideoPort(E_MI_MODULE_ID_VENC, e.venc_dev, e.venc_chn, 0);
        video_unbind(&src, &dst);
        venc_destroy(e.venc_chn);
    }
    if (e.scaler) video_divp_stop(e.scaler, 0, e.vpe_port);
    e.src_set = 0;
    return 0;
}

int video_start_ex() {
    psdk_video_context& v = VideoCtx();
    const psdk_analysis_config& an = *g_psdk_analysis_config;
    const psdk_device_caps& caps = *g_psdk_device_caps;
    PSDK_INFO("init begin\n");
    int format = static_cast<int>(E_MI_SYS_PIXEL_FRAME_RGB_BAYER_BASE + v.plane_info.eBayerId +
                                  12 * v.plane_info.ePixPrecision);
    int capW = v.plane_info.stCapRect.u16Width;
    int capH = v.plane_info.stCapRect.u16Height;
    int rc = psdk_md_init(an.md_width, an.md_height);
    if (rc != 0) {
        PSDK_ERROR("psdk_md_init failed: %d\n", rc);
        return -1;
    }
    rc = psdk_pd_init(an.md_width, an.md_height);
    if (rc != 0) {
        PSDK_ERROR("psdk_pd_init failed: %d\n", rc);
        return -1;
    }
    PSDK_INFO("init video vif ...\n");
    rc = vif_start(v.hdr_eff, &v.pad_info);
    if (rc != 0) {
        PSDK_ERROR("vif_start failed: %d\n", rc);
        return -1;
    }
    // The capture window the sensor reports must lie inside its current
    // resolution; on a sane sensor the two are the same size.
    rc = vif_setport(0, 0, v.res.stOutputSize.u16Width, v.res.stOutputSize.u16Height, capW, capH, format);
    if (rc != 0) {
        PSDK_ERROR("vif_setport failed: %d\n", rc);
        return -1;
    }
    rc = vif_startport(0, 0);
    if (rc != 0) {
        PSDK_ERROR("vif_startport failed: %d\n", rc);
        return -1;
    }
    PSDK_INFO("init video vpe ...\n");
    rc = vpe_create(0, kVideoVpeRealtimeMode, v.hdr_eff, capW, capH, format);
    if (rc != 0) {
        PSDK_ERROR("vpe_create failed: %d\n", rc);
        return -1;
    }
    rc = vpe_start(0);
    if (rc != 0) {
        PSDK_ERROR("vpe_start failed: %d\n", rc);
        return -1;
    }
    MI_SYS_ChnPort_t vif = VideoPort(E_MI_MODULE_ID_VIF, 0, 0, 0);
    MI_SYS_ChnPort_t vpe = VideoPort(E_MI_MODULE_ID_VPE, 0, 0, 0);
    int fps = static_cast<int>(v.sensor_fps);
    rc = video_bind2(&vif, fps, &vpe, fps, kVideoBindRealtime, 0);
    if (rc != 0) {
        PSDK_ERROR("video_bind2 failed: %d\n", rc);
        return -1;
    }
    for (int port = 0; port < PSDK_VPE_PORTS; ++port) {
        const psdk_vpe_port& p = v.vpe_ports[port];
        if (!p.enabled) continue;
        rc = video_vpe_start(0, port, p.width, p.height, p.user_depth, p.total_depth);
        if (rc != 0) {
            PSDK_ERROR("video_vpe_start(%d) failed: %d\n", port, rc);
            return -1;
        }
    }
    for (int stream = 0; stream < PSDK_STREAM_COUNT; ++stream) {
        rc = video_stream_start(stream);
        if (rc != 0) {
            PSDK_ERROR("video_stream_start(%d) failed: %d\n", stream, rc);
            return -1;
        }
    }
    if (v.dla) {
        PSDK_INFO("init divp dla ...\n");
        video_divp_start(v.dla, 0, v.dla_vpe_port, v.dla_bind_type);
    }
    PSDK_INFO("init divp sed ...\n");
    if (v.sed && video_divp_start(v.sed, 0, v.sed_vpe_port, v.sed_bind_type) == 0) video_sed_start();
    PSDK_INFO("init raw ...\n");
    psdk_raw_init();
    if (caps.invade_detect && psdk_vdf_init() != 0) {
        PSDK_ERROR("psdk_vdf_init fail\n");
        return -1;
    }
    rc = rgn_init();
    if (rc != 0) {
        PSDK_ERROR("rgn_init failed: %d\n", rc);
        return -1;
    }
    Board::Clock::SleepUs(kVideoIspSettleUs);
    MI_ISP_IQ_VersionInfo_t version{};
    MI_S32 mi = MI_ISP_IQ_GetVersionInfo(0, &version);
    if (mi != MI_SUCCESS) {
        PSDK_ERROR("MI_ISP_IQ_GetVersionInfo(%d) failed: %d\n", 0, mi);
        PSDK_ERROR("mstar_dumpispver failed: %d\n", -1);
        return -1;
    }
    PSDK_INFO("ISP IQ version: %d.%d.%d\n", version.u32Vendor, version.u32Major, version.u32Minor);
    psdk_image_sensor_orien(v.rotate_cur);
    rc = psdk_image_antiflicker(v.antiflicker_cur);
    if (rc != 0) {
        PSDK_ERROR("psdk_image_antiflicker failed: %d\n", rc);
        return -1;
    }
    rc = psdk_image_daynight_act(v.daynight_cur);
    if (rc != 0) {
        PSDK_ERROR("psdk_image_daynight_act failed: %d\n", rc);
        return -1;
    }
    if (caps.iq_server) {
        PSDK_INFO("MI_IQSERVER_Open ...\n");
        mi = MI_IQSERVER_Open(static_cast<MI_U16>(capW), static_cast<MI_U16>(capH), 0);
        if (mi != MI_SUCCESS) {
            PSDK_ERROR("MI_IQSERVER_Open(%dx%d) failed: 0x%08x\n", capW, capH, static_cast<unsigned>(mi));
            return -1;
        }
    }
    PSDK_INFO("init end\n");
    return 0;
}

int video_stop_ex() {
    psdk_video_context& v = VideoCtx();
    const psdk_device_caps& caps = *g_psdk_device_caps;
    PSDK_INFO("video_stop_ex()\n");
    if (caps.iq_server) {
        PSDK_INFO("MI_IQSERVER_Close ...\n");
        MI_S32 rc = MI_IQSERVER_Close();
        if (rc != MI_SUCCESS) PSDK_ERROR("MI_IQSERVER_Close failed: 0x%08x\n", static_cast<unsigned>(rc));
    }
    rgn_uninit();
    if (caps.invade_detect) psdk_vdf_uninit();
    psdk_raw_uninit();
    video_sed_stop();
    if (v.sed) video_divp_stop(v.sed, 0, v.sed_vpe_port);
    if (v.dla) video_divp_stop(v.dla, 0, v.dla_vpe_port);
    for (int stream = 0; stream < PSDK_STREAM_COUNT; ++stream) video_stream_stop(stream);
    for (int port = 0; port < PSDK_VPE_PORTS; ++port) {
        if (v.vpe_ports[port].enabled) video_vpe_stop(0, port);
    }
    MI_SYS_ChnPort_t vif = VideoPort(E_MI_MODULE_ID_VIF, 0, 0, 0);
    MI_SYS_ChnPort_t vpe = VideoPort(E_MI_MODULE_ID_VPE, 0, 0, 0);
    video_unbind(&vif, &vpe);
    vpe_stop(0);
    vpe_destroy(0);
    vif_stopport(0, 0);
    vif_stop();
    psdk_pd_uninit();
    psdk_md_uninit();
    return 0;
}

int psdk_video_start() {
    psdk_video_context& v = VideoCtx();
    pthread_mutex_lock(&v.lock);
    v.hdr_cur = v.hdr_req;
    v.antiflicker_cur = v.antiflicker_req;
    v.daynight_cur = v.daynight_req;
    v.rotate_cur = v.rotate_req;
    std::memcpy(v.scene_cur, v.scene_req, sizeof(v.scene_cur));
    v.hdr_eff = v.hdr_cur && v.daynight_cur != PSDK_DAYNIGHT_COLOR_NIGHT && v.daynight_cur != PSDK_DAYNIGHT_IR_NIGHT;
    int mode = v.daynight_cur >= 0 && v.daynight_cur < PSDK_DAYNIGHT_MODES ? v.daynight_cur : 0;
    PSDK_INFO("cur_hdr: %d, cur_antiflicker: %d, daynight: %d, cur_rotate: %d, cur_scene: %s, hdr_eff: %d\n",
              v.hdr_cur, v.antiflicker_cur, v.daynight_cur, v.rotate_cur, v.scene_cur[mode], v.hdr_eff);
    VideoSensorStart();
    VideoPools(true);
    int rc = video_start_ex();
    if (rc != 0) {
        pthread_mutex_unlock(&v.lock);
        return rc;
    }
    v.running = 1;
    pthread_mutex_unlock(&v.lock);
    return 0;
}

int psdk_video_stop() {
    psdk_video_context& v = VideoCtx();
    pthread_mutex_lock(&v.lock);
    PSDK_INFO("psdk_video_raw_switch()\n");
    video_stop_ex();
    VideoPools(false);
    VideoSensorStop();
    v.running = 0;
    pthread_mutex_unlock(&v.lock);
    return 0;
}

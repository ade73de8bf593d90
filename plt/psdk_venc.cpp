#include "plt/psdk_venc.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <mutex>

#include "plt/psdk_context.h"
#include "plt/psdk_log.h"
#include "plt/psdk_video.h"
#include "plt/psdk_wait.h"
#include "sim/mi/mi_sys.h"
#include "src/cg/board/clock.h"

namespace {

// Time the encoder gets to fill its pipeline before the first IDR request.
constexpr int64_t kVencRecvSettleUs = 200000;
constexpr MI_U32 kVencJpegQfactor = 50;

bool VencStreamValid(int stream) {
    if (stream < 0 || stream >= PSDK_STREAM_COUNT) {
        PSDK_ERROR("invalid stream id: %d\n", stream);
        return false;
    }
    return true;
}

psdk_video_stream& VencEntry(int stream) { return g_psdk_context->video.streams[stream]; }

// One wake-up event per stream, made at the first use of any and kept
// for the life of the process (-1 where none could be made).
int VencWakeFd(int stream) {
    static int fds[PSDK_STREAM_COUNT];
    static std::once_flag made;
    std::call_once(made, [] {
        for (int& fd : fds) fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    });
    return fds[stream];
}

bool VencIsH26x(const psdk_video_stream& e) {
    return e.codec_type == PSDK_CODEC_H264 || e.codec_type == PSDK_CODEC_H265;
}

// Fills the geometry of an H.264 or H.265 channel.
void VencH26xAttr(MI_VENC_AttrH26x_t* a, int width, int height) {
    a->u32MaxPicWidth = static_cast<MI_U32>(width);
    a->u32MaxPicHeight = static_cast<MI_U32>(height);
    a->u32PicWidth = static_cast<MI_U32>(width);
    a->u32PicHeight = static_cast<MI_U32>(height);
    a->bByFrame = TRUE;
}

// The codec text of a settings call: 0 H.264, 1 H.265, else none.
const char* VencCodecText(int codec) { return codec == 0 ? "h264" : codec == 1 ? "h265" : nullptr; }

// Applies one field of psdk_stream_set_qualitylevel: a positive value that
// differs from the first entry is written into every entry given; `who`
// names the stream in the log ("main" or "seco").
bool VencChange(const char* who, const char* what, int value, int32_t psdk_stream_config::*field,
                psdk_stream_config* first, psdk_stream_config* second) {
    if (value <= 0 || first->*field == value) return false;
    PSDK_INFO("changed %s %s [%d]-->[%d]\n", who, what, first->*field, value);
    first->*field = value;
    if (second) second->*field = value;
    return true;
}

// Holds the video lock for a settings change, so a stream starting on
// another thread reads whole values.
class VencSettingsLock {
public:
    VencSettingsLock() : lock_(&g_psdk_context->video.lock) { pthread_mutex_lock(lock_); }
    ~VencSettingsLock() { pthread_mutex_unlock(lock_); }
    VencSettingsLock(const VencSettingsLock&) = delete;
    VencSettingsLock& operator=(const VencSettingsLock&) = delete;

private:
    pthread_mutex_t* lock_;
};

}  // namespace

int venc_create(int chn, int codec, int rc_mode, int width, int height, int fps, int bitrate, int max_qp,
                int min_qp, int gop_seconds, int still_percent, int motion_sensitivity) {
    PSDK_INFO(
        "venc create (%d), type: %d, res: %dx%d, fps: %d, bitrate: %d, percent: %d, sensitivity: %d ,maxqp:%d "
        ",minqp:%d\n",
        chn, codec, width, height, fps, bitrate, still_percent, motion_sensitivity, max_qp, min_qp);
    if (codec != PSDK_CODEC_H264 && codec != PSDK_CODEC_H265 && codec != PSDK_CODEC_JPEG) {
        PSDK_ERROR("unsupported encode type: %d, we only support (h265, h264, mjpeg, jpeg)\n", codec);
        PSDK_ERROR("setattr error!\n");
        return -1;
    }
    MI_VENC_ChnAttr_t attr;
    std::memset(&attr, 0, sizeof(attr));
    MI_U32 gop = static_cast<MI_U32>(gop_seconds) * static_cast<MI_U32>(fps);
    MI_VENC_RcAttr_t& rc = attr.stRcAttr;
    if (codec == PSDK_CODEC_H265) {
        attr.stVeAttr.eType = E_MI_VENC_MODTYPE_H265E;
        VencH26xAttr(&attr.stVeAttr.stAttrH265e, width, height);
        if (rc_mode == 0) {
            rc.eRcMode = E_MI_VENC_RC_MODE_H265CBR;
            rc.stAttrH265Cbr = MI_VENC_RcCbr_t{gop, 0, static_cast<MI_U32>(fps), 1, static_cast<MI_U32>(bitrate), 0};
        } else if (rc_mode == 1) {
            rc.eRcMode = E_MI_VENC_RC_MODE_H265VBR;
            rc.stAttrH265Vbr = MI_VENC_RcVbr_t{gop, 0, static_cast<MI_U32>(fps), 1, static_cast<MI_U32>(bitrate),
                                               static_cast<MI_U32>(max_qp), static_cast<MI_U32>(min_qp)};
        } else {
            rc.eRcMode = E_MI_VENC_RC_MODE_H265AVBR;
            rc.stAttrH265Avbr = MI_VENC_RcAvbr_t{gop, 0, static_cast<MI_U32>(fps), 1, static_cast<MI_U32>(bitrate),
                                                 static_cast<MI_U32>(max_qp), static_cast<MI_U32>(min_qp)};
        }
        PSDK_INFO("venc setattr h265, rcmode: %d, res: %dx%d, fps: %d, bitrate: %d\n", rc.eRcMode, width, height, fps,
                  bitrate);
    } else if (codec == PSDK_CODEC_H264) {
        attr.stVeAttr.eType = E_MI_VENC_MODTYPE_H264E;
        VencH26xAttr(&attr.stVeAttr.stAttrH264e, width, height);
        attr.stVeAttr.stAttrH264e.u32RefNum = 2;
        int logged;
        if (rc_mode == 0) {
            rc.eRcMode = E_MI_VENC_RC_MODE_H264CBR;
            rc.stAttrH264Cbr = MI_VENC_RcCbr_t{gop, 0, static_cast<MI_U32>(fps), 1, static_cast<MI_U32>(bitrate), 0};
            logged = E_MI_VENC_RC_MODE_H264CBR;
        } else {
            // The average mode of H.264 runs as variable bit rate; the log
            // names the mode that was asked for.
            rc.eRcMode = E_MI_VENC_RC_MODE_H264VBR;
            rc.stAttrH264Vbr = MI_VENC_RcVbr_t{gop, 0, static_cast<MI_U32>(fps), 1, static_cast<MI_U32>(bitrate),
                                               static_cast<MI_U32>(max_qp), static_cast<MI_U32>(min_qp)};
            logged = rc_mode == 1 ? E_MI_VENC_RC_MODE_H264VBR : E_MI_VENC_RC_MODE_H264AVBR;
        }
        PSDK_INFO("venc setattr h264, rcmode: %d, res: %dx%d, fps: %d, bitrate: %d\n", logged, width, height, fps,
                  bitrate);
    } else {
        attr.stVeAttr.eType = E_MI_VENC_MODTYPE_JPEGE;
        MI_VENC_AttrJpeg_t& j = attr.stVeAttr.stAttrJpeg;
        j.u32MaxPicWidth = static_cast<MI_U32>(width);
        j.u32MaxPicHeight = static_cast<MI_U32>(height);
        j.u32PicWidth = static_cast<MI_U32>(width);
        j.u32PicHeight = static_cast<MI_U32>(height);
        j.bByFrame = TRUE;
        rc.eRcMode = E_MI_VENC_RC_MODE_MJPEGFIXQP;
        rc.stAttrMjpegFixQp.u32SrcFrmRateNum = static_cast<MI_U32>(fps);
        rc.stAttrMjpegFixQp.u32SrcFrmRateDen = 1;
        PSDK_INFO("venc setattr jpeg, res: %dx%d\n", width, height);
    }
    MI_S32 ret = MI_VENC_CreateChn(chn, &attr);
    if (ret != MI_SUCCESS) {
        PSDK_ERROR("MI_VENC_CreateChn failed: 0x%08x\n", static_cast<unsigned>(ret));
        return -1;
    }
    if (rc_mode == 2 && codec != PSDK_CODEC_JPEG) {
        MI_VENC_RcParam_t param;
        std::memset(&param, 0, sizeof(param));
        ret = MI_VENC_GetRcParam(chn, &param);
        if (ret != MI_SUCCESS) {
            PSDK_ERROR("MI_VENC_GetRcParam failed: 0x%08x\n", static_cast<unsigned>(ret));
            return -1;
        }
        param.u32MinQp = static_cast<MI_U32>(min_qp);
        param.u32MaxQp = static_cast<MI_U32>(max_qp);
        param.u32MinStillPercent = static_cast<MI_U32>(still_percent);
        param.u32MotionSensitivity = static_cast<MI_U32>(motion_sensitivity);
        ret = MI_VENC_SetRcParam(chn, &param);
        if (ret != MI_SUCCESS) {
            PSDK_ERROR("MI_VENC_SetRcParam failed: 0x%08x\n", static_cast<unsigned>(ret));
            return -1;
        }
    }
    if (codec == PSDK_CODEC_JPEG) {
        MI_VENC_ParamJpeg_t jpeg;
        std::memset(&jpeg, 0, sizeof(jpeg));
        ret = MI_VENC_GetJpegParam(chn, &jpeg);
        if (ret != MI_SUCCESS) {
            PSDK_ERROR("MI_VENC_GetJpegParam failed: 0x%08x\n", static_cast<unsigned>(ret));
            return -1;
        }
        PSDK_INFO("Get u32Qfactor:%d\n", jpeg.u32Qfactor);
        jpeg.u32Qfactor = kVencJpegQfactor;
        ret = MI_VENC_SetJpegParam(chn, &jpeg);
        if (ret != MI_SUCCESS) {
            PSDK_ERROR("MI_VENC_SetJpegParam failed: 0x%08x\n", static_cast<unsigned>(ret));
            return -1;
        }
    }
    return 0;
}

int venc_destroy(int chn) {
    PSDK_INFO("venc destroy (%d)\n", chn);
    MI_S32 rc = MI_VENC_DestroyChn(chn);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_VENC_DestroyChn failed: 0x%08x\n", static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

int venc_getdev(int chn) {
    MI_U32 dev = 0;
    MI_S32 rc = MI_VENC_GetChnDevid(chn, &dev);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_VENC_GetChnDevid failed: 0x%08x\n", static_cast<unsigned>(rc));
        return -1;
    }
    return static_cast<int>(dev);
}

int venc_setportdepth(int chn, int user_depth, int total_depth) {
    PSDK_INFO("venc set port depth (%d:0), usrbuf: %d, sysbuf: %d\n", chn, user_depth, total_depth);
    int dev = venc_getdev(chn);
    MI_SYS_ChnPort_t port{E_MI_MODULE_ID_VENC, static_cast<MI_U32>(dev), static_cast<MI_U32>(chn), 0};
    MI_S32 rc = MI_SYS_SetChnOutputPortDepth(&port, static_cast<MI_U32>(user_depth), static_cast<MI_U32>(total_depth));
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_SYS_SetChnOutputPortDepth failed: 0x%08x\n", static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

int venc_closefd(int chn) {
    MI_S32 rc = MI_VENC_CloseFd(chn);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_VENC_CloseFd(%d) failed: 0x%08x\n", chn, static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

int psdk_stream_start(int stream) {
    if (!VencStreamValid(stream)) return -1;
    if (stream != PSDK_STREAM_MAIN && stream != PSDK_STREAM_SECOND) return 0;
    psdk_video_context& v = g_psdk_context->video;
    pthread_mutex_lock(&v.lock);
    if (stream == PSDK_STREAM_MAIN) v.streams[PSDK_STREAM_MAIN].config = psdk_video_select_main();
    int rc = video_stream_start(stream);
    pthread_mutex_unlock(&v.lock);
    return rc;
}

int psdk_stream_stop(int stream) {
    if (!VencStreamValid(stream)) return -1;
    if (stream != PSDK_STREAM_MAIN && stream != PSDK_STREAM_SECOND) return 0;
    psdk_video_context& v = g_psdk_context->video;
    pthread_mutex_lock(&v.lock);
    int rc = video_stream_stop(stream);
    pthread_mutex_unlock(&v.lock);
    return rc;
}

int psdk_stream_set_codec(int codec) {
    const char* text = VencCodecText(codec);
    if (!text) return -1;
    VencSettingsLock guard;
    psdk_stream_config* s = g_psdk_config->streams;
    s[PSDK_ENTRY_MAIN_NORMAL].codec = text;
    s[PSDK_ENTRY_MAIN_LOW].codec = text;
    s[PSDK_ENTRY_MAIN_SUPER_HIGH].codec = text;
    if (g_psdk_device_caps->second_stream > 0) s[PSDK_ENTRY_SECOND].codec = text;
    return 0;
}

int psdk_stream_set_qualitylevel(int stream, int codec, int width, int height, int fps, int unused, int bitrate,
                                 int max_qp, int min_qp, int gop) {
    (void)unused;
    if (!VencStreamValid(stream)) return -1;
    if (stream != PSDK_STREAM_MAIN && stream != PSDK_STREAM_SECOND) return 0;
    VencSettingsLock guard;
    psdk_stream_config* s = g_psdk_config->streams;
    bool main = stream == PSDK_STREAM_MAIN;
    psdk_stream_config* first = main ? &s[PSDK_ENTRY_MAIN_NORMAL] : &s[PSDK_ENTRY_SECOND];
    psdk_stream_config* second = main ? &s[PSDK_ENTRY_MAIN_SUPER_HIGH] : nullptr;
    const char* who = main ? "main" : "seco";
    bool changed = false;
    const char* wanted = VencCodecText(codec);
    if (wanted && first->codec != wanted) {
        first->codec = wanted;
        if (main) {
            s[PSDK_ENTRY_MAIN_LOW].codec = wanted;
            s[PSDK_ENTRY_MAIN_SUPER_HIGH].codec = wanted;
        }
        PSDK_INFO("changed %s payload %s\n", who, wanted);
        changed = true;
    }
    using C = psdk_stream_config;
    changed |= VencChange(who, "width", width, &C::width, first, second);
    changed |= VencChange(who, "height", height, &C::height, first, second);
    changed |= VencChange(who, "fps", fps, &C::fps, first, second);
    changed |= VencChange(who, "bitrate", bitrate, &C::bitrate, first, second);
    changed |= VencChange(who, "maxqp", max_qp, &C::max_qp, first, second);
    changed |= VencChange(who, "minqp", min_qp, &C::min_qp, first, second);
    changed |= VencChange(who, "gop", gop, &C::gop, first, second);
    return changed ? 1 : 0;
}

int psdk_stream_set_quality(int level) {
    VencSettingsLock guard;
    if (g_psdk_config->main_quality == level) {
        PSDK_INFO("same quality.\n");
        return 0;
    }
    PSDK_INFO("set quality to %d.\n", level);
    // Channel threads read it (their overlay's picture size) without the lock.
    __atomic_store_n(&g_psdk_config->main_quality, level, __ATOMIC_RELAXED);
    return 0;
}

int psdk_stream_quality() { return __atomic_load_n(&g_psdk_config->main_quality, __ATOMIC_RELAXED); }

int psdk_stream_set_bitrate(int stream, int bitrate) {
    (void)bitrate;
    return VencStreamValid(stream) ? 0 : -1;
}

int psdk_stream_set_osd(int stream, int value) {
    if (!VencStreamValid(stream)) return -1;
    VencEntry(stream).osd_enabled = static_cast<uint8_t>(value);
    return 0;
}

int psdk_stream_req_idr(int stream) {
    if (!VencStreamValid(stream)) return -1;
    psdk_video_stream& e = VencEntry(stream);
    if (!VencIsH26x(e)) return 0;
    PSDK_INFO("MI_VENC_RequestIdr(%d)\n", e.venc_chn);
    MI_S32 rc = MI_VENC_RequestIdr(e.venc_chn, TRUE);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_VENC_RequestIdr(%d) failed: 0x%08x\n", e.venc_chn, static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

int psdk_stream_recv_start(int stream) {
    if (!VencStreamValid(stream)) return -1;
    psdk_video_stream& e = VencEntry(stream);
    if (!e.venc_present) {
        PSDK_ERROR("stream(%d) has no encoder\n", stream);
        return -1;
    }
    MI_S32 fd = MI_VENC_GetFd(e.venc_chn);
    if (fd < 0) {
        PSDK_ERROR("MI_VENC_GetFd(%d) failed: 0x%08x\n", e.venc_chn, static_cast<unsigned>(fd));
        return -1;
    }
    __atomic_store_n(&e.venc_fd, fd, __ATOMIC_RELEASE);
    uint64_t stale;
    while (read(VencWakeFd(stream), &stale, sizeof stale) > 0) {
    }
    MI_S32 rc = MI_VENC_StartRecvPic(e.venc_chn);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_VENC_StartRecvPic(%d) failed: 0x%08x\n", e.venc_chn, static_cast<unsigned>(rc));
        return -1;
    }
    Board::Clock::SleepUs(kVencRecvSettleUs);
    if (VencIsH26x(e)) {
        rc = MI_VENC_RequestIdr(e.venc_chn, TRUE);
        if (rc != MI_SUCCESS) {
            PSDK_ERROR("MI_VENC_RequestIdr(%d) failed: 0x%08x\n", e.venc_chn, static_cast<unsigned>(rc));
            return -1;
        }
    }
    return 0;
}

int psdk_stream_recv_stop(int stream) {
    if (!VencStreamValid(stream)) return -1;
    psdk_video_stream& e = VencEntry(stream);
    if (!e.venc_present) {
        PSDK_ERROR("stream(%d) has no encoder\n", stream);
        return -1;
    }
    MI_S32 rc = MI_VENC_StopRecvPic(e.venc_chn);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_VENC_StopRecvPic(%d) failed: 0x%08x\n", e.venc_chn, static_cast<unsigned>(rc));
        return -1;
    }
    rc = MI_VENC_CloseFd(e.venc_chn);
    if (rc != MI_SUCCESS) PSDK_ERROR("MI_VENC_CloseFd(%d) failed: 0x%08x\n", e.venc_chn, static_cast<unsigned>(rc));
    __atomic_store_n(&e.venc_fd, -1, __ATOMIC_RELEASE);
    return 0;
}

int psdk_stream_get(int stream, psdk_video_stream_data* frame, int ms) {
    if (!VencStreamValid(stream)) return -1;
    psdk_video_stream& e = VencEntry(stream);
    const int wake = VencWakeFd(stream);
    switch (psdk_wait_readable_or_woken(__atomic_load_n(&e.venc_fd, __ATOMIC_ACQUIRE), wake, ms)) {
        case PSDK_WAIT_READY:
            break;
        case PSDK_WAIT_WOKEN: {
            uint64_t count;
            if (read(wake, &count, sizeof count) < 0) {
                // Another reader took it first: woken all the same.
            }
            return -1;
        }
        case PSDK_WAIT_TIMEOUT:
            PSDK_INFO("select timeout(%dms)\n", ms);
            return -1;
        case PSDK_WAIT_UNWANTED:
            PSDK_ERROR("not wanted fd\n");
            return -1;
        default:
            PSDK_ERROR("select error!\n");
            return -1;
    }
    std::memset(&frame->pack, 0, sizeof(frame->pack));
    std::memset(&frame->stream, 0, sizeof(frame->stream));
    frame->stream.pstPack = &frame->pack;
    frame->stream.u32PackCount = 1;
    frame->encoder = e.venc_chn;
    MI_S32 rc = MI_VENC_GetStream(e.venc_chn, &frame->stream, ms);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_VENC_GetStream(%d) failed: 0x%08x\n", e.venc_chn, static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

int psdk_stream_wake(int stream) {
    if (!VencStreamValid(stream)) return -1;
    const uint64_t one = 1;
    return write(VencWakeFd(stream), &one, sizeof one) == sizeof one ? 0 : -1;
}

int psdk_stream_release(int stream, psdk_video_stream_data* frame) {
    if (!VencStreamValid(stream)) return -1;
    psdk_video_stream& e = VencEntry(stream);
    if (!e.venc_present) {
        PSDK_ERROR("stream(%d) has no encoder\n", stream);
        return -1;
    }
    MI_S32 rc = MI_VENC_ReleaseStream(e.venc_chn, &frame->stream);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_VENC_ReleaseStream(%d) failed: 0x%08x\n", e.venc_chn, static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

void psdk_frame_copy(psdk_video_stream_data* to, const psdk_video_stream_data* from) {
    *to = *from;
    to->stream.pstPack = &to->pack;
}

int psdk_frame_return(psdk_video_stream_data* frame) {
    MI_S32 rc = MI_VENC_ReleaseStream(frame->encoder, &frame->stream);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_VENC_ReleaseStream(%d) failed: 0x%08x\n", frame->encoder, static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

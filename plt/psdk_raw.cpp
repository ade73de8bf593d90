#include "plt/psdk_raw.h"

#include "plt/psdk_log.h"
#include "plt/psdk_wait.h"

namespace {

constexpr int kRawFormatNv12 = E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420;

psdk_raw_state& RawState() { return g_psdk_context->video.raw; }
psdk_scaler* RawScaler() { return g_psdk_context->video.streams[PSDK_STREAM_RAW].scaler; }

int RawMode() { return __atomic_load_n(&RawState().mode, __ATOMIC_ACQUIRE); }
void RawSetMode(int mode) { __atomic_store_n(&RawState().mode, mode, __ATOMIC_RELEASE); }

// Puts the channel's output at a mode's size and opens its descriptor.
int RawSwitch(int mode) {
    const psdk_analysis_config& an = *g_psdk_analysis_config;
    int width = mode == PSDK_RAW_MODE_QR ? an.qr_width : an.md_width;
    int height = mode == PSDK_RAW_MODE_QR ? an.qr_height : an.md_height;
    psdk_scaler* s = RawScaler();
    if (divp_setoutport(s, width, height, kRawFormatNv12, 2, 2) != 0) return -1;
    if (divp_recv_start(s) != 0) return -1;
    RawSetMode(mode);
    return 0;
}

bool RawStreamValid(int stream) {
    if (stream < 0 || stream >= PSDK_STREAM_COUNT) {
        PSDK_ERROR("invalid stream id: %d\n", stream);
        return false;
    }
    return true;
}

MI_SYS_ChnPort_t RawSourcePort(const psdk_video_stream& e) {
    return MI_SYS_ChnPort_t{static_cast<MI_ModuleId_e>(e.src_mod), static_cast<MI_U32>(e.src_dev),
                            static_cast<MI_U32>(e.src_chn), static_cast<MI_U32>(e.src_port)};
}

}  // namespace

int psdk_raw_init() {
    psdk_raw_state& r = RawState();
    if (!r.lock_ready) {
        pthread_mutex_init(&r.lock, nullptr);
        r.lock_ready = 1;
    }
    RawSetMode(PSDK_RAW_MODE_IDLE);
    r.bg_mode = PSDK_RAW_MODE_MD;
    r.bg_wanted = 0;
    return 0;
}

int psdk_raw_uninit() {
    psdk_raw_state& r = RawState();
    if (!r.lock_ready) return 0;  // the pipeline never got this far
    // A user still reading loses its descriptor with the channel.
    divp_recv_stop(RawScaler());
    RawSetMode(PSDK_RAW_MODE_IDLE);
    pthread_mutex_destroy(&r.lock);
    r.lock_ready = 0;
    return 0;
}

int psdk_raw_recv_start(int mode) {
    if (mode != PSDK_RAW_MODE_MD && mode != PSDK_RAW_MODE_QR) {
        PSDK_ERROR("Not a valid mode.\n");
        return -1;
    }
    psdk_raw_state& r = RawState();
    if (!r.lock_ready) return -1;
    pthread_mutex_lock(&r.lock);
    int cur = RawMode();
    PSDK_INFO("raw recv start, prev: %d, now: %d\n", cur, mode);
    if (mode == r.bg_mode) r.bg_wanted = 1;
    int rc;
    if (cur == PSDK_RAW_MODE_IDLE || (cur == r.bg_mode && mode != r.bg_mode)) {
        rc = RawSwitch(mode);
    } else {
        // The background user waits for the channel; a second QR user is refused.
        rc = mode == r.bg_mode ? 0 : -1;
    }
    pthread_mutex_unlock(&r.lock);
    return rc;
}

int psdk_raw_recv_stop(int mode) {
    if (mode != PSDK_RAW_MODE_MD && mode != PSDK_RAW_MODE_QR) {
        PSDK_ERROR("Not a valid mode.\n");
        return -1;
    }
    psdk_raw_state& r = RawState();
    if (!r.lock_ready) return -1;
    pthread_mutex_lock(&r.lock);
    int cur = RawMode();
    PSDK_INFO("raw recv start, prev: %d, now: %d\n", cur, mode);
    if (mode == r.bg_mode) r.bg_wanted = 0;
    int rc = 0;
    if (mode == cur) {
        divp_recv_stop(RawScaler());
        if (r.bg_wanted) {
            rc = RawSwitch(r.bg_mode);
            if (rc != 0) RawSetMode(PSDK_RAW_MODE_IDLE);
        } else {
            RawSetMode(PSDK_RAW_MODE_IDLE);
        }
    } else {
        rc = mode == r.bg_mode ? 0 : -1;
    }
    pthread_mutex_unlock(&r.lock);
    return rc;
}

int psdk_raw_get(int mode, psdk_video_frame_data* frame, int ms) {
    if (!RawScaler()) return -1;  // the layer was never initialised
    int cur = RawMode();
    if (mode != cur) {
        PSDK_ERROR("raw mode is not match(%d - %d).\n", cur, mode);
        return -1;
    }
    return divp_get(RawScaler(), frame, ms);
}

int psdk_raw_release(int mode, psdk_video_frame_data* frame) {
    (void)mode;
    return divp_release(frame);
}

int psdk_frame_recv_start(int stream) {
    if (!RawStreamValid(stream)) return -1;
    psdk_video_stream& e = g_psdk_context->video.streams[stream];
    MI_SYS_ChnPort_t port = RawSourcePort(e);
    MI_S32 fd = -1;
    MI_S32 rc = MI_SYS_GetFd(&port, &fd);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_SYS_GetFd(%d-%d:%d:%d) failed: 0x%08x\n", e.src_mod, e.src_dev, e.src_chn, e.src_port,
                   static_cast<unsigned>(rc));
        fd = -1;
    }
    __atomic_store_n(&e.raw_fd, fd, __ATOMIC_RELEASE);
    return 0;
}

int psdk_frame_recv_stop(int stream) {
    if (!RawStreamValid(stream)) return -1;
    psdk_video_stream& e = g_psdk_context->video.streams[stream];
    int fd = __atomic_exchange_n(&e.raw_fd, -1, __ATOMIC_ACQ_REL);
    if (fd >= 0) {
        MI_S32 rc = MI_SYS_CloseFd(fd);
        if (rc != MI_SUCCESS) PSDK_ERROR("MI_SYS_CloseFd(%d) failed: 0x%08x\n", fd, static_cast<unsigned>(rc));
    }
    return 0;
}

int psdk_frame_get(int stream, psdk_video_frame_data* frame, int ms) {
    if (!RawStreamValid(stream)) return -1;
    psdk_video_stream& e = g_psdk_context->video.streams[stream];
    switch (psdk_wait_readable(__atomic_load_n(&e.raw_fd, __ATOMIC_ACQUIRE), ms)) {
        case PSDK_WAIT_READY:
            break;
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
    MI_SYS_ChnPort_t port = RawSourcePort(e);
    MI_S32 rc = MI_SYS_ChnOutputPortGetBuf(&port, &frame->info, &frame->handle);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_SYS_ChnOutputPortGetBuf(%d) failed: 0x%08x\n", stream, static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

int psdk_frame_release(int stream, psdk_video_frame_data* frame) {
    if (!RawStreamValid(stream)) return -1;
    MI_S32 rc = MI_SYS_ChnOutputPortPutBuf(frame->handle);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_SYS_ChnOutputPortPutBuf(%d) failed: 0x%08x\n", stream, static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

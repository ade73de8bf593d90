#include "plt/psdk_divp.h"

#include "plt/psdk_log.h"
#include "plt/psdk_wait.h"
#include "sim/mi/mi_divp.h"

namespace {

constexpr const char* kDivpHeap = "mma_heap_name0";

MI_SYS_ChnPort_t DivpPort(const psdk_scaler* s) {
    return MI_SYS_ChnPort_t{E_MI_MODULE_ID_DIVP, 0, static_cast<MI_U32>(s->chn), 0};
}

}  // namespace

int divp_create(psdk_scaler* s) {
    PSDK_INFO("divp create (%d), res: %dx%d, format: %d\n", s->chn, s->width, s->height, s->format);
    MI_DIVP_ChnAttr_t attr{};
    MI_S32 rc = MI_DIVP_CreateChn(s->chn, &attr);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_DIVP_CreateChn failed: 0x%08x\n", static_cast<unsigned>(rc));
        return -1;
    }
    __atomic_store_n(&s->fd, -1, __ATOMIC_RELEASE);
    rc = MI_SYS_SetChnMMAConf(E_MI_MODULE_ID_DIVP, 0, static_cast<MI_U32>(s->chn), kDivpHeap);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_SYS_SetChnMMAConf failed: 0x%08x\n", static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

int divp_destroy(psdk_scaler* s) {
    PSDK_INFO("divp destroy (%d)\n", s->chn);
    MI_S32 rc = MI_DIVP_DestroyChn(s->chn);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_DIVP_DestroyChn(%d) failed: 0x%08x\n", s->chn, static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

int divp_start(psdk_scaler* s) {
    PSDK_INFO("divp start (%d)\n", s->chn);
    MI_S32 rc = MI_DIVP_StartChn(s->chn);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_DIVP_StartChn(%d) failed: 0x%08x\n", s->chn, static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

int divp_stop(psdk_scaler* s) {
    PSDK_INFO("divp stop (%d)\n", s->chn);
    MI_S32 rc = MI_DIVP_StopChn(s->chn);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_DIVP_StopChn(%d) failed: 0x%08x\n", s->chn, static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

int divp_setoutport(psdk_scaler* s, int width, int height, int format, int user_depth, int total_depth) {
    PSDK_INFO("divp set port attr (%d), res: %dx%d, format: %d, usrbuf: %d, sysbuf: %d\n", s->chn, width, height,
              format, user_depth, total_depth);
    MI_DIVP_OutputPortAttr_t attr{};
    MI_S32 rc = MI_DIVP_GetOutputPortAttr(s->chn, &attr);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_DIVP_GetOutputPortAttr(%d) failed: 0x%08x\n", s->chn, static_cast<unsigned>(rc));
        return -1;
    }
    if (attr.eCompMode != E_MI_SYS_COMPRESS_MODE_NONE || attr.ePixelFormat != format ||
        attr.u32Width != static_cast<MI_U32>(width) || attr.u32Height != static_cast<MI_U32>(height)) {
        PSDK_INFO("reset divp output size from (%d:%d:%dx%d) to (%d:%d:%dx%d)\n", attr.eCompMode, attr.ePixelFormat,
                  attr.u32Width, attr.u32Height, 0, format, width, height);
        attr.eCompMode = E_MI_SYS_COMPRESS_MODE_NONE;
        attr.ePixelFormat = static_cast<MI_SYS_PixelFormat_e>(format);
        attr.u32Width = static_cast<MI_U32>(width);
        attr.u32Height = static_cast<MI_U32>(height);
        rc = MI_DIVP_SetOutputPortAttr(s->chn, &attr);
        if (rc != MI_SUCCESS) {
            PSDK_ERROR("MI_DIVP_SetOutputPortAttr(%d) failed: 0x%08x\n", s->chn, static_cast<unsigned>(rc));
            return -1;
        }
    }
    MI_SYS_ChnPort_t port = DivpPort(s);
    rc = MI_SYS_SetChnOutputPortDepth(&port, static_cast<MI_U32>(user_depth), static_cast<MI_U32>(total_depth));
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_SYS_SetChnOutputPortDepth(%d) failed: 0x%08x\n", s->chn, static_cast<unsigned>(rc));
        return -1;
    }
    s->width = width;
    s->height = height;
    s->format = format;
    s->user_depth = user_depth;
    s->total_depth = total_depth;
    return 0;
}

int divp_recv_start(psdk_scaler* s) {
    MI_SYS_ChnPort_t port = DivpPort(s);
    MI_S32 fd = -1;
    MI_S32 rc = MI_SYS_GetFd(&port, &fd);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_SYS_GetFd failed: 0x%08x\n", static_cast<unsigned>(rc));
        return -1;
    }
    __atomic_store_n(&s->fd, fd, __ATOMIC_RELEASE);
    PSDK_INFO("divp fd (%d): %d\n", s->chn, fd);
    return 0;
}

int divp_recv_stop(psdk_scaler* s) {
    int fd = __atomic_exchange_n(&s->fd, -1, __ATOMIC_ACQ_REL);
    if (fd < 0) return 0;
    MI_S32 rc = MI_SYS_CloseFd(fd);
    if (rc != MI_SUCCESS) PSDK_ERROR("MI_SYS_CloseFd(%d) failed: 0x%08x\n", fd, static_cast<unsigned>(rc));
    return 0;
}

int divp_get(psdk_scaler* s, psdk_video_frame_data* frame, int ms) {
    switch (psdk_wait_readable(__atomic_load_n(&s->fd, __ATOMIC_ACQUIRE), ms)) {
        case PSDK_WAIT_READY:
            break;
        case PSDK_WAIT_TIMEOUT:
            PSDK_INFO("select timeout\n");
            return -1;
        case PSDK_WAIT_UNWANTED:
            PSDK_ERROR("not wanted fd\n");
            return -1;
        default:
            PSDK_ERROR("select error!\n");
            return -1;
    }
    MI_SYS_ChnPort_t port = DivpPort(s);
    MI_S32 rc = MI_SYS_ChnOutputPortGetBuf(&port, &frame->info, &frame->handle);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_SYS_ChnOutputPortGetBuf failed: 0x%08x\n", static_cast<unsigned>(rc));
        return -1;
    }
    bool isFrame = frame->info.eBufType == E_MI_SYS_BUFDATA_FRAME;
    bool rightFormat = frame->info.stFrameData.ePixelFormat == s->format;
    if (isFrame && rightFormat) return 0;
    if (!isFrame) PSDK_ERROR("buf.eBufType: %d\n", frame->info.eBufType);
    rc = MI_SYS_ChnOutputPortPutBuf(frame->handle);
    if (rc != MI_SUCCESS) PSDK_ERROR("MI_SYS_ChnOutputPortPutBuf failed: 0x%08x\n", static_cast<unsigned>(rc));
    return rightFormat ? -2 : -3;
}

int divp_release(psdk_video_frame_data* frame) {
    MI_S32 rc = MI_SYS_ChnOutputPortPutBuf(frame->handle);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_SYS_ChnOutputPortPutBuf failed: 0x%08x\n", static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

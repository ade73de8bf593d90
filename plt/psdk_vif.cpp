#include "plt/psdk_vif.h"

#include "plt/psdk_log.h"
#include "sim/mi/mi_sys.h"
#include "sim/mi/mi_vif.h"

int vif_start(int hdr, const MI_SNR_PADInfo_t* pad) {
    MI_VIF_DevAttr_t attr{};
    attr.eIntfMode = pad->eIntfMode;
    attr.eWorkMode = E_MI_VIF_WORK_MODE_RGB_REALTIME;
    attr.eHDRType = hdr ? E_MI_VIF_HDR_TYPE_DOL : E_MI_VIF_HDR_TYPE_OFF;
    attr.eClkEdge = E_MI_VIF_CLK_EDGE_DOUBLE;
    attr.eDataSeq = E_MI_VIF_DATA_SEQ_UYVY;
    if (pad->eIntfMode == E_MI_VIF_MODE_MIPI) {
        attr.eDataSeq = pad->unIntfAttr.stMipiAttr.eDataYUVOrder;
    } else if (pad->eIntfMode == E_MI_VIF_MODE_PARALLEL) {
        attr.eClkEdge = pad->unIntfAttr.stParallelAttr.eClkEdge;
        attr.stSyncAttr = pad->unIntfAttr.stParallelAttr.stSyncAttr;
    }
    PSDK_INFO("vif start, intf: %d, hdr: %d\n", attr.eIntfMode, hdr);
    MI_S32 rc = MI_VIF_SetDevAttr(0, &attr);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_VIF_SetDevAttr failed: 0x%08x\n", static_cast<unsigned>(rc));
        return -1;
    }
    rc = MI_VIF_EnableDev(0);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_VIF_EnableDev failed: 0x%08x\n", static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

int vif_stop() {
    PSDK_INFO("vif stop\n");
    MI_S32 rc = MI_VIF_DisableDev(0);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_VIF_DisableDev failed: 0x%08x\n", static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

int vif_setport(int chn, int port, int cap_width, int cap_height, int width, int height, int format) {
    PSDK_INFO("vif set port (%d:%d), capture: %dx%d, res: %dx%d, format: %d\n", chn, port, cap_width, cap_height,
              width, height, format);
    if (cap_width < width || cap_height < height) {
        PSDK_ERROR("sensor res: %dx%d, require res: %dx%d\n", cap_width, cap_height, width, height);
        return -1;
    }
    MI_VIF_ChnPortAttr_t attr{};
    attr.stCapRect = MI_SYS_WindowRect_t{0, 0, static_cast<MI_U16>(cap_width), static_cast<MI_U16>(cap_height)};
    attr.stDestSize = MI_SYS_WindowSize_t{static_cast<MI_U16>(width), static_cast<MI_U16>(height)};
    attr.ePixFormat = static_cast<MI_SYS_PixelFormat_e>(format);
    MI_S32 rc = MI_VIF_SetChnPortAttr(chn, port, &attr);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_VIF_SetChnPortAttr failed: 0x%08x\n", static_cast<unsigned>(rc));
        return -1;
    }
    MI_SYS_ChnPort_t out{E_MI_MODULE_ID_VIF, 0, static_cast<MI_U32>(chn), static_cast<MI_U32>(port)};
    rc = MI_SYS_SetChnOutputPortDepth(&out, 0, 4);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_SYS_SetChnOutputPortDepth failed: 0x%08x\n", static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

int vif_startport(int chn, int port) {
    PSDK_INFO("vif start port (%d:%d)\n", chn, port);
    MI_S32 rc = MI_VIF_EnableChnPort(chn, port);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_VIF_EnableChnPort failed: 0x%08x\n", static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

int vif_stopport(int chn, int port) {
    PSDK_INFO("vif stop port (%d:%d)\n", chn, port);
    MI_S32 rc = MI_VIF_DisableChnPort(chn, port);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_VIF_DisableChnPort failed: 0x%08x\n", static_cast<unsigned>(rc));
        return -1;
    }
    return 0;
}

// sim_grab: takes one raw analysis frame from the simulated chip of a board
// and writes its luma plane as a PGM picture.
//
//   PELUX_ROOT=<board> sim_grab WIDTH HEIGHT OUT.pgm
//
// It brings up sensor, capture, video processing and one scaler channel at
// the given size, waits for a frame (at most five seconds), writes it and
// takes everything down again. Exit status 0 on success.
#include <sys/select.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "sim/mi/mi.h"
#include "src/cg/board/board_root.h"

namespace {

bool GrabCheck(MI_S32 rc, const char* what) {
    if (rc != MI_SUCCESS) std::fprintf(stderr, "sim_grab: %s failed: 0x%08x\n", what, static_cast<unsigned>(rc));
    return rc == MI_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s WIDTH HEIGHT OUT.pgm\n", argv[0]);
        return 2;
    }
    if (!Board::IsSimulated()) {
        std::fprintf(stderr, "sim_grab: PELUX_ROOT names no board\n");
        return 2;
    }
    int w = std::atoi(argv[1]), h = std::atoi(argv[2]);
    if (w < 16 || h < 16 || w > 1920 || h > 1080 || (w & 1) || (h & 1)) {
        std::fprintf(stderr, "sim_grab: bad size %dx%d\n", w, h);
        return 2;
    }
    bool ok = GrabCheck(MI_SYS_Init(), "MI_SYS_Init") && GrabCheck(MI_SNR_SetRes(0, 0), "MI_SNR_SetRes") &&
              GrabCheck(MI_SNR_Enable(0), "MI_SNR_Enable");
    MI_VIF_DevAttr_t dev{};
    dev.eIntfMode = E_MI_VIF_MODE_MIPI;
    dev.eWorkMode = E_MI_VIF_WORK_MODE_RGB_REALTIME;
    MI_VIF_ChnPortAttr_t vifPort{};
    vifPort.stCapRect = MI_SYS_WindowRect_t{0, 0, 1920, 1080};
    vifPort.stDestSize = MI_SYS_WindowSize_t{1920, 1080};
    vifPort.ePixFormat = E_MI_SYS_PIXEL_FRAME_RGB_BAYER_BASE;
    ok = ok && GrabCheck(MI_VIF_SetDevAttr(0, &dev), "MI_VIF_SetDevAttr") &&
         GrabCheck(MI_VIF_EnableDev(0), "MI_VIF_EnableDev") &&
         GrabCheck(MI_VIF_SetChnPortAttr(0, 0, &vifPort), "MI_VIF_SetChnPortAttr") &&
         GrabCheck(MI_VIF_EnableChnPort(0, 0), "MI_VIF_EnableChnPort");
    MI_VPE_ChannelAttr_t vpe{};
    vpe.u16MaxW = 1920;
    vpe.u16MaxH = 1080;
    vpe.ePixFmt = vifPort.ePixFormat;
    vpe.eRunningMode = E_MI_VPE_RUN_REALTIME_MODE;
    MI_VPE_PortMode_t mode{};
    mode.u16Width = static_cast<MI_U16>(w);
    mode.u16Height = static_cast<MI_U16>(h);
    mode.ePixelFormat = E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420;
    MI_SYS_ChnPort_t vifOut{E_MI_MODULE_ID_VIF, 0, 0, 0}, vpeIn{E_MI_MODULE_ID_VPE, 0, 0, 0};
    MI_SYS_ChnPort_t vpeOut{E_MI_MODULE_ID_VPE, 0, 0, 2}, divpIn{E_MI_MODULE_ID_DIVP, 0, 4, 0};
    ok = ok && GrabCheck(MI_VPE_CreateChannel(0, &vpe), "MI_VPE_CreateChannel") &&
         GrabCheck(MI_VPE_StartChannel(0), "MI_VPE_StartChannel") &&
         GrabCheck(MI_SYS_BindChnPort2(&vifOut, &vpeIn, 25, 25, E_MI_SYS_BIND_TYPE_REALTIME, 0), "bind VIF-VPE") &&
         GrabCheck(MI_VPE_SetPortMode(0, 2, &mode), "MI_VPE_SetPortMode") &&
         GrabCheck(MI_VPE_EnablePort(0, 2), "MI_VPE_EnablePort");
    MI_DIVP_ChnAttr_t divp{};
    MI_DIVP_OutputPortAttr_t out{};
    out.ePixelFormat = E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420;
    out.u32Width = static_cast<MI_U32>(w);
    out.u32Height = static_cast<MI_U32>(h);
    ok = ok && GrabCheck(MI_DIVP_CreateChn(4, &divp), "MI_DIVP_CreateChn") &&
         GrabCheck(MI_DIVP_SetOutputPortAttr(4, &out), "MI_DIVP_SetOutputPortAttr") &&
         GrabCheck(MI_DIVP_StartChn(4), "MI_DIVP_StartChn") &&
         GrabCheck(MI_SYS_BindChnPort2(&vpeOut, &divpIn, 25, 10, E_MI_SYS_BIND_TYPE_FRAME_BASE, 0), "bind VPE-DIVP") &&
         GrabCheck(MI_SYS_SetChnOutputPortDepth(&divpIn, 2, 2), "MI_SYS_SetChnOutputPortDepth");
    MI_S32 fd = -1;
    ok = ok && GrabCheck(MI_SYS_GetFd(&divpIn, &fd), "MI_SYS_GetFd");
    int status = 1;
    if (ok) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        struct timeval tv = {5, 0};
        MI_SYS_BufInfo_t info;
        MI_SYS_BUF_HANDLE handle;
        if (select(fd + 1, &set, nullptr, nullptr, &tv) == 1 &&
            GrabCheck(MI_SYS_ChnOutputPortGetBuf(&divpIn, &info, &handle), "MI_SYS_ChnOutputPortGetBuf")) {
            const MI_SYS_FrameData_t& f = info.stFrameData;
            FILE* pgm = std::fopen(argv[3], "wb");
            if (pgm) {
                std::fprintf(pgm, "P5\n%u %u\n255\n", f.u16Width, f.u16Height);
                const unsigned char* luma = static_cast<const unsigned char*>(f.pVirAddr[0]);
                for (unsigned y = 0; y < f.u16Height; ++y) {
                    std::fwrite(luma + y * f.u32Stride[0], 1, f.u16Width, pgm);
                }
                if (std::fclose(pgm) == 0) status = 0;
            }
            MI_SYS_ChnOutputPortPutBuf(handle);
        } else {
            std::fprintf(stderr, "sim_grab: no frame within five seconds\n");
        }
    }
    MI_SYS_Exit();
    return status;
}

#include "plt/psdk_rgn.h"

#include "plt/psdk_log.h"
#include "sim/mi/mi_rgn.h"

namespace {

struct RgnPalette {
    uint8_t entries[256][4];
    RgnPalette() : entries{} {
        static const uint8_t kListed[][5] = {
            {0, 255, 0, 0, 0},       {1, 255, 255, 0, 0},     {2, 255, 0, 255, 0},     {3, 255, 0, 0, 255},
            {4, 255, 255, 255, 0},   {5, 255, 0, 112, 255},   {6, 255, 0, 255, 255},   {7, 255, 255, 255, 255},
            {8, 255, 128, 0, 0},     {9, 255, 128, 128, 0},   {10, 255, 128, 0, 128},  {11, 255, 0, 128, 0},
            {12, 255, 0, 0, 0},      {13, 255, 0, 128, 128},  {14, 255, 128, 128, 128}, {15, 255, 64, 64, 64},
            {17, 0, 0, 0, 30},       {18, 0, 0, 255, 60},     {19, 0, 128, 0, 90},     {20, 255, 0, 0, 120},
            {21, 0, 255, 255, 150},  {22, 255, 255, 0, 180},  {23, 0, 255, 0, 210},    {24, 255, 0, 255, 240},
            {25, 192, 192, 192, 255}, {26, 128, 128, 128, 10}, {236, 192, 160, 224, 255},
            {255, 192, 160, 224, 255},
        };
        for (const auto& e : kListed) {
            for (int i = 0; i < 4; ++i) entries[e[0]][i] = e[i + 1];
        }
        // White in sixteen alpha steps, for glyph and logo masks.
        for (int k = 0; k < 16; ++k) {
            uint8_t* p = entries[128 + k];
            p[0] = static_cast<uint8_t>(16 * k + 15);
            p[1] = p[2] = p[3] = 255;
        }
    }
};

const RgnPalette& RgnThePalette() {
    static const RgnPalette palette;
    return palette;
}

MI_RGN_ChnPort_t RgnPort(int mod, int dev, int chn, int port) {
    MI_RGN_ChnPort_t p{};
    p.eModId = static_cast<MI_RGN_ModId_e>(mod);
    p.s32DevId = dev;
    p.s32ChnId = chn;
    p.s32OutputPortId = port;
    return p;
}

unsigned RgnCode(MI_S32 rc) { return static_cast<unsigned>(rc); }

int RgnAttachParam(int handle, const MI_RGN_ChnPort_t& port, const MI_RGN_ChnPortParam_t& param) {
    MI_S32 rc = MI_RGN_AttachToChn(static_cast<MI_RGN_HANDLE>(handle), &port, &param);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_RGN_AttachToChn(%d) -> %d(%d-%d:%d) failed: 0x%08x\n", handle, port.eModId, port.s32DevId,
                   port.s32ChnId, port.s32OutputPortId, RgnCode(rc));
        return -1;
    }
    return 0;
}

}  // namespace

const uint8_t (*rgn_palette())[4] { return RgnThePalette().entries; }

int rgn_init() {
    PSDK_INFO("rgn init\n");
    MI_RGN_PaletteTable_t table{};
    const RgnPalette& palette = RgnThePalette();
    for (int i = 0; i < 256; ++i) {
        table.astElement[i].u8Alpha = palette.entries[i][0];
        table.astElement[i].u8Red = palette.entries[i][1];
        table.astElement[i].u8Green = palette.entries[i][2];
        table.astElement[i].u8Blue = palette.entries[i][3];
    }
    MI_S32 rc = MI_RGN_Init(&table);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_RGN_Init failed: 0x%08x\n", RgnCode(rc));
        return -1;
    }
    return 0;
}

int rgn_uninit() {
    PSDK_INFO("rgn uninit\n");
    MI_S32 rc = MI_RGN_DeInit();
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_RGN_DeInit failed: 0x%08x\n", RgnCode(rc));
        return -1;
    }
    return 0;
}

int rgn_create(int handle, int type, int width, int height, int format) {
    MI_RGN_Attr_t attr{};
    attr.eType = static_cast<MI_RGN_Type_e>(type);
    attr.stOsdInitParam.ePixelFmt = static_cast<MI_RGN_PixelFormat_e>(format);
    attr.stOsdInitParam.stSize.u32Width = static_cast<MI_U32>(width);
    attr.stOsdInitParam.stSize.u32Height = static_cast<MI_U32>(height);
    MI_S32 rc = MI_RGN_Create(static_cast<MI_RGN_HANDLE>(handle), &attr);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_RGN_Create(%d) failed: 0x%08x\n", handle, RgnCode(rc));
        return -1;
    }
    return 0;
}

int rgn_destroy(int handle) {
    MI_S32 rc = MI_RGN_Destroy(static_cast<MI_RGN_HANDLE>(handle));
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_RGN_Destroy(%d) failed: 0x%08x\n", handle, RgnCode(rc));
        return -1;
    }
    return 0;
}

int rgn_attach(int handle, int mod, int dev, int chn, int port, int x, int y, int layer) {
    MI_RGN_ChnPortParam_t param{};
    param.bShow = TRUE;
    param.stPoint.u32X = static_cast<MI_U32>(x);
    param.stPoint.u32Y = static_cast<MI_U32>(y);
    param.stOsdChnPort.u32Layer = static_cast<MI_U32>(layer);
    return RgnAttachParam(handle, RgnPort(mod, dev, chn, port), param);
}

int rgn_attach_cover(int handle, int mod, int dev, int chn, int port, int x, int y, int width, int height,
                     uint32_t color, int layer) {
    MI_RGN_ChnPortParam_t param{};
    param.bShow = TRUE;
    param.stPoint.u32X = static_cast<MI_U32>(x);
    param.stPoint.u32Y = static_cast<MI_U32>(y);
    param.stCoverPara.u32Layer = static_cast<MI_U32>(layer);
    param.stCoverPara.stSize.u32Width = static_cast<MI_U32>(width);
    param.stCoverPara.stSize.u32Height = static_cast<MI_U32>(height);
    param.stCoverPara.u32Color = color;
    return RgnAttachParam(handle, RgnPort(mod, dev, chn, port), param);
}

int rgn_detach(int handle, int mod, int dev, int chn, int port) {
    MI_RGN_ChnPort_t p = RgnPort(mod, dev, chn, port);
    MI_S32 rc = MI_RGN_DetachFromChn(static_cast<MI_RGN_HANDLE>(handle), &p);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_RGN_DetachFromChn(%d) <- %d(%d-%d:%d) failed: 0x%08x\n", handle, mod, dev, chn, port,
                   RgnCode(rc));
        return -1;
    }
    return 0;
}

int rgn_show(int handle, int mod, int dev, int chn, int port, int show) {
    MI_RGN_ChnPort_t p = RgnPort(mod, dev, chn, port);
    MI_RGN_ChnPortParam_t param{};
    MI_S32 rc = MI_RGN_GetDisplayAttr(static_cast<MI_RGN_HANDLE>(handle), &p, &param);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_RGN_GetDisplayAttr(%d) failed: 0x%08x\n", handle, RgnCode(rc));
        return -1;
    }
    if ((param.bShow != 0) == (show != 0)) return 0;
    param.bShow = param.bShow ? FALSE : TRUE;
    rc = MI_RGN_SetDisplayAttr(static_cast<MI_RGN_HANDLE>(handle), &p, &param);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_RGN_SetDisplayAttr(%d) failed: 0x%08x\n", handle, RgnCode(rc));
        return -1;
    }
    return 0;
}

int rgn_getcanvas(int handle, psdk_canvas* canvas) {
    MI_RGN_CanvasInfo_t info{};
    MI_S32 rc = MI_RGN_GetCanvasInfo(static_cast<MI_RGN_HANDLE>(handle), &info);
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_RGN_GetCanvasInfo(%d) failed: 0x%08x\n", handle, RgnCode(rc));
        return -1;
    }
    canvas->addr = static_cast<uint8_t*>(info.virtAddr);
    canvas->width = info.stSize.u32Width;
    canvas->height = info.stSize.u32Height;
    canvas->stride = info.u32Stride;
    canvas->format = info.ePixelFmt;
    return 0;
}

int rgn_updatecanvas(int handle) {
    MI_S32 rc = MI_RGN_UpdateCanvas(static_cast<MI_RGN_HANDLE>(handle));
    if (rc != MI_SUCCESS) {
        PSDK_ERROR("MI_RGN_UpdateCanvas(%d) failed: 0x%08x\n", handle, RgnCode(rc));
        return -1;
    }
    return 0;
}

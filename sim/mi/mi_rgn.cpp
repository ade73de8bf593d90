// The region unit: OSD canvases and covers, attached to video processing
// or scaler outputs and drawn onto every picture that leaves those ports.
#include <algorithm>
#include <cstring>

#include "sim/mi/sim_core.h"

using namespace SimMi;

namespace {

MI_S32 RgnCheck(Core& c) {
    if (!c.inited) return Err(E_MI_MODULE_ID_RGN, MI_ERR_REASON_SYS_NOTREADY);
    if (!c.rgnInited) return Err(E_MI_MODULE_ID_RGN, MI_ERR_REASON_NOT_PERM);
    return MI_SUCCESS;
}

MI_S32 RgnFind(Core& c, MI_RGN_HANDLE handle, RgnRegion** out) {
    if (MI_S32 rc = RgnCheck(c)) return rc;
    if (handle >= MI_RGN_MAX_HANDLE) return Err(E_MI_MODULE_ID_RGN, MI_ERR_REASON_INVALID_CHNID);
    auto it = c.regions.find(handle);
    if (it == c.regions.end()) return Err(E_MI_MODULE_ID_RGN, MI_ERR_REASON_UNEXIST);
    *out = it->second.get();
    return MI_SUCCESS;
}

// The video processing or scaler port a region is attached to.
MI_S32 RgnPortKey(Core& c, const MI_RGN_ChnPort_t* port, PortKey* key) {
    if (!port) return Err(E_MI_MODULE_ID_RGN, MI_ERR_REASON_NULL_PTR);
    if (port->eModId == E_MI_RGN_MODID_VPE) {
        if (port->s32DevId != 0 || port->s32ChnId < 0 || port->s32ChnId >= MI_VPE_MAX_CHANNEL ||
            port->s32OutputPortId < 0 || port->s32OutputPortId >= MI_VPE_MAX_PORT) {
            return Err(E_MI_MODULE_ID_RGN, MI_ERR_REASON_INVALID_CHNID);
        }
        if (!c.vpe[port->s32ChnId].created) return Err(E_MI_MODULE_ID_RGN, MI_ERR_REASON_UNEXIST);
        *key = PortKey{E_MI_MODULE_ID_VPE, 0, port->s32ChnId, port->s32OutputPortId};
        return MI_SUCCESS;
    }
    if (port->eModId == E_MI_RGN_MODID_DIVP) {
        if (port->s32DevId != 0 || port->s32ChnId < 0 || port->s32ChnId >= MI_DIVP_MAX_CHN ||
            port->s32OutputPortId != 0) {
            return Err(E_MI_MODULE_ID_RGN, MI_ERR_REASON_INVALID_CHNID);
        }
        if (!c.divp[port->s32ChnId].created) return Err(E_MI_MODULE_ID_RGN, MI_ERR_REASON_UNEXIST);
        *key = PortKey{E_MI_MODULE_ID_DIVP, 0, port->s32ChnId, 0};
        return MI_SUCCESS;
    }
    return Err(E_MI_MODULE_ID_RGN, MI_ERR_REASON_ILLEGAL_PARAM);
}

// Bytes per row of a canvas.
MI_U32 RgnStride(MI_RGN_PixelFormat_e fmt, MI_U32 w) {
    switch (fmt) {
        case E_MI_RGN_PIXEL_FORMAT_ARGB8888: return w * 4;
        case E_MI_RGN_PIXEL_FORMAT_ARGB1555:
        case E_MI_RGN_PIXEL_FORMAT_ARGB4444:
        case E_MI_RGN_PIXEL_FORMAT_RGB565: return w * 2;
        case E_MI_RGN_PIXEL_FORMAT_I8: return w;
        case E_MI_RGN_PIXEL_FORMAT_I4: return (w + 1) / 2;
        case E_MI_RGN_PIXEL_FORMAT_I2: return (w + 3) / 4;
        default: return 0;
    }
}

struct RgnArgb {
    int a, r, g, b;
};

// One canvas pixel as alpha and colour. Palette index 0 is see-through.
RgnArgb RgnPixel(const Core& c, const RgnRegion& rg, const uint8_t* row, MI_U32 x) {
    auto pal = [&](int idx) {
        if (idx == 0) return RgnArgb{0, 0, 0, 0};
        const MI_RGN_PaletteElement_t& e = c.palette.astElement[idx];
        return RgnArgb{e.u8Alpha, e.u8Red, e.u8Green, e.u8Blue};
    };
    switch (rg.attr.stOsdInitParam.ePixelFmt) {
        case E_MI_RGN_PIXEL_FORMAT_ARGB8888:
            return RgnArgb{row[4 * x + 3], row[4 * x + 2], row[4 * x + 1], row[4 * x]};
        case E_MI_RGN_PIXEL_FORMAT_ARGB1555: {
            int v = row[2 * x] | row[2 * x + 1] << 8;
            return RgnArgb{(v & 0x8000) ? 255 : 0, ((v >> 10) & 31) * 255 / 31, ((v >> 5) & 31) * 255 / 31,
                           (v & 31) * 255 / 31};
        }
        case E_MI_RGN_PIXEL_FORMAT_ARGB4444: {
            int v = row[2 * x] | row[2 * x + 1] << 8;
            return RgnArgb{((v >> 12) & 15) * 17, ((v >> 8) & 15) * 17, ((v >> 4) & 15) * 17, (v & 15) * 17};
        }
        case E_MI_RGN_PIXEL_FORMAT_RGB565: {
            int v = row[2 * x] | row[2 * x + 1] << 8;
            return RgnArgb{255, ((v >> 11) & 31) * 255 / 31, ((v >> 5) & 63) * 255 / 63, (v & 31) * 255 / 31};
        }
        case E_MI_RGN_PIXEL_FORMAT_I8:
            return pal(row[x]);
        case E_MI_RGN_PIXEL_FORMAT_I4:
            return pal((x & 1) ? row[x / 2] & 15 : row[x / 2] >> 4);
        case E_MI_RGN_PIXEL_FORMAT_I2:
            return pal((row[x / 4] >> (6 - 2 * (x & 3))) & 3);
        default:
            return RgnArgb{0, 0, 0, 0};
    }
}

inline uint8_t RgnMix(int under, int over, int alpha) {
    return static_cast<uint8_t>((under * (255 - alpha) + over * alpha) / 255);
}

void RgnDrawOsd(const Core& c, const RgnRegion& rg, const MI_RGN_ChnPortParam_t& p, uint8_t* y, uint8_t* uv,
                int w, int h) {
    const MI_RGN_Size_t& size = rg.attr.stOsdInitParam.stSize;
    for (MI_U32 ry = 0; ry < size.u32Height; ++ry) {
        int py = static_cast<int>(p.stPoint.u32Y + ry);
        if (py >= h) break;
        const uint8_t* row = rg.shown.data() + static_cast<size_t>(ry) * rg.stride;
        for (MI_U32 rx = 0; rx < size.u32Width; ++rx) {
            int px = static_cast<int>(p.stPoint.u32X + rx);
            if (px >= w) break;
            RgnArgb pix = RgnPixel(c, rg, row, rx);
            if (pix.a == 0) continue;
            int yy = (66 * pix.r + 129 * pix.g + 25 * pix.b + 128) / 256 + 16;
            uint8_t* yp = y + static_cast<size_t>(py) * w + px;
            *yp = RgnMix(*yp, yy, pix.a);
            if (!(px & 1) && !(py & 1)) {
                int u = (-38 * pix.r - 74 * pix.g + 112 * pix.b + 128) / 256 + 128;
                int v = (112 * pix.r - 94 * pix.g - 18 * pix.b + 128) / 256 + 128;
                uint8_t* c2 = uv + static_cast<size_t>(py / 2) * w + px;
                c2[0] = RgnMix(c2[0], u, pix.a);
                c2[1] = RgnMix(c2[1], v, pix.a);
            }
        }
    }
}

// Covers are placed in a space of 8192 x 8192 over the picture; the colour
// is (V << 16) | (Y << 8) | U.
void RgnDrawCover(const MI_RGN_ChnPortParam_t& p, uint8_t* y, uint8_t* uv, int w, int h) {
    int x0 = static_cast<int>(static_cast<int64_t>(p.stPoint.u32X) * w / 8192) & ~1;
    int y0 = static_cast<int>(static_cast<int64_t>(p.stPoint.u32Y) * h / 8192) & ~1;
    int x1 = std::min<int>(w, static_cast<int>(static_cast<int64_t>(p.stPoint.u32X + p.stCoverPara.stSize.u32Width) * w / 8192));
    int y1 = std::min<int>(h, static_cast<int>(static_cast<int64_t>(p.stPoint.u32Y + p.stCoverPara.stSize.u32Height) * h / 8192));
    uint8_t cy = static_cast<uint8_t>(p.stCoverPara.u32Color >> 8);
    uint8_t cu = static_cast<uint8_t>(p.stCoverPara.u32Color);
    uint8_t cv = static_cast<uint8_t>(p.stCoverPara.u32Color >> 16);
    for (int row = y0; row < y1; ++row) {
        std::memset(y + static_cast<size_t>(row) * w + x0, cy, std::max(0, x1 - x0));
        if (row & 1) continue;
        uint8_t* c2 = uv + static_cast<size_t>(row / 2) * w;
        for (int col = x0; col < x1 && col + 1 < w; col += 2) {
            c2[col] = cu;
            c2[col + 1] = cv;
        }
    }
}

}  // namespace

namespace SimMi {

void RgnShutdownAll(Core& c) {
    c.regions.clear();
    c.rgnInited = false;
}

void DrawRegions(const PortKey& port, uint8_t* y, uint8_t* uv, int w, int h) {
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (!c.rgnInited || c.regions.empty()) return;
    struct Item {
        MI_U32 layer;
        const RgnRegion* rg;
        const MI_RGN_ChnPortParam_t* p;
    };
    std::vector<Item> items;
    for (const auto& kv : c.regions) {
        auto it = kv.second->attached.find(port);
        if (it == kv.second->attached.end() || !it->second.bShow) continue;
        bool cover = kv.second->attr.eType == E_MI_RGN_TYPE_COVER;
        items.push_back(Item{cover ? it->second.stCoverPara.u32Layer : it->second.stOsdChnPort.u32Layer,
                             kv.second.get(), &it->second});
    }
    // Covers first (they hide the picture), then the OSD layers bottom up.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
        bool ca = a.rg->attr.eType == E_MI_RGN_TYPE_COVER, cb = b.rg->attr.eType == E_MI_RGN_TYPE_COVER;
        if (ca != cb) return ca;
        return a.layer < b.layer;
    });
    for (const Item& item : items) {
        if (item.rg->attr.eType == E_MI_RGN_TYPE_COVER) {
            RgnDrawCover(*item.p, y, uv, w, h);
        } else {
            RgnDrawOsd(c, *item.rg, *item.p, y, uv, w, h);
        }
    }
}

}  // namespace SimMi

MI_S32 MI_RGN_Init(const MI_RGN_PaletteTable_t* palette) {
    SIM_MI_INJECT();
    if (!palette) return Err(E_MI_MODULE_ID_RGN, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (!c.inited) return Err(E_MI_MODULE_ID_RGN, MI_ERR_REASON_SYS_NOTREADY);
    if (c.rgnInited) return Err(E_MI_MODULE_ID_RGN, MI_ERR_REASON_EXIST);
    c.palette = *palette;
    c.rgnInited = true;
    return MI_SUCCESS;
}

MI_S32 MI_RGN_DeInit(void) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = RgnCheck(c)) return rc;
    RgnShutdownAll(c);
    return MI_SUCCESS;
}

MI_S32 MI_RGN_Create(MI_RGN_HANDLE handle, const MI_RGN_Attr_t* attr) {
    SIM_MI_INJECT();
    if (!attr) return Err(E_MI_MODULE_ID_RGN, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (MI_S32 rc = RgnCheck(c)) return rc;
    if (handle >= MI_RGN_MAX_HANDLE) return Err(E_MI_MODULE_ID_RGN, MI_ERR_REASON_INVALID_CHNID);
    if (c.regions.count(handle)) return Err(E_MI_MODULE_ID_RGN, MI_ERR_REASON_EXIST);
    auto rg = std::make_unique<RgnRegion>();
    rg->attr = *attr;
    if (attr->eType == E_MI_RGN_TYPE_OSD) {
        const MI_RGN_OsdInitParam_t& o = attr->stOsdInitParam;
        if (o.ePixelFmt >= E_MI_RGN_PIXEL_FORMAT_MAX || o.stSize.u32Width == 0 || o.stSize.u32Height == 0 ||
            o.stSize.u32Width > 4096 || o.stSize.u32Height > 4096) {
            return Err(E_MI_MODULE_ID_RGN, MI_ERR_REASON_ILLEGAL_PARAM);
        }
        rg->stride = RgnStride(o.ePixelFmt, o.stSize.u32Width);
        rg->canvas.assign(static_cast<size_t>(rg->stride) * o.stSize.u32Height, 0);
        rg->shown = rg->canvas;
    } else if (attr->eType != E_MI_RGN_TYPE_COVER) {
        return Err(E_MI_MODULE_ID_RGN, MI_ERR_REASON_ILLEGAL_PARAM);
    }
    c.regions[handle] = std::move(rg);
    return MI_SUCCESS;
}

MI_S32 MI_RGN_Destroy(MI_RGN_HANDLE handle) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    RgnRegion* rg;
    if (MI_S32 rc = RgnFind(c, handle, &rg)) return rc;
    if (!rg->attached.empty()) return Err(E_MI_MODULE_ID_RGN, MI_ERR_REASON_BUSY);
    c.regions.erase(handle);
    return MI_SUCCESS;
}

MI_S32 MI_RGN_AttachToChn(MI_RGN_HANDLE handle, const MI_RGN_ChnPort_t* port,
                          const MI_RGN_ChnPortParam_t* param) {
    SIM_MI_INJECT();
    if (!param) return Err(E_MI_MODULE_ID_RGN, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    RgnRegion* rg;
    if (MI_S32 rc = RgnFind(c, handle, &rg)) return rc;
    PortKey key;
    if (MI_S32 rc = RgnPortKey(c, port, &key)) return rc;
    if (rg->attached.count(key)) return Err(E_MI_MODULE_ID_RGN, MI_ERR_REASON_EXIST);
    if (rg->attr.eType == E_MI_RGN_TYPE_COVER &&
        (param->stPoint.u32X > 8192 || param->stPoint.u32Y > 8192 || param->stCoverPara.stSize.u32Width > 8192 ||
         param->stCoverPara.stSize.u32Height > 8192)) {
        return Err(E_MI_MODULE_ID_RGN, MI_ERR_REASON_ILLEGAL_PARAM);
    }
    rg->attached[key] = *param;
    return MI_SUCCESS;
}

MI_S32 MI_RGN_DetachFromChn(MI_RGN_HANDLE handle, const MI_RGN_ChnPort_t* port) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    RgnRegion* rg;
    if (MI_S32 rc = RgnFind(c, handle, &rg)) return rc;
    PortKey key;
    if (MI_S32 rc = RgnPortKey(c, port, &key)) return rc;
    if (!rg->attached.erase(key)) return Err(E_MI_MODULE_ID_RGN, MI_ERR_REASON_UNEXIST);
    return MI_SUCCESS;
}

MI_S32 MI_RGN_GetDisplayAttr(MI_RGN_HANDLE handle, const MI_RGN_ChnPort_t* port, MI_RGN_ChnPortParam_t* param) {
    SIM_MI_INJECT();
    if (!param) return Err(E_MI_MODULE_ID_RGN, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    RgnRegion* rg;
    if (MI_S32 rc = RgnFind(c, handle, &rg)) return rc;
    PortKey key;
    if (MI_S32 rc = RgnPortKey(c, port, &key)) return rc;
    auto it = rg->attached.find(key);
    if (it == rg->attached.end()) return Err(E_MI_MODULE_ID_RGN, MI_ERR_REASON_UNEXIST);
    *param = it->second;
    return MI_SUCCESS;
}

MI_S32 MI_RGN_SetDisplayAttr(MI_RGN_HANDLE handle, const MI_RGN_ChnPort_t* port,
                             const MI_RGN_ChnPortParam_t* param) {
    SIM_MI_INJECT();
    if (!param) return Err(E_MI_MODULE_ID_RGN, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    RgnRegion* rg;
    if (MI_S32 rc = RgnFind(c, handle, &rg)) return rc;
    PortKey key;
    if (MI_S32 rc = RgnPortKey(c, port, &key)) return rc;
    auto it = rg->attached.find(key);
    if (it == rg->attached.end()) return Err(E_MI_MODULE_ID_RGN, MI_ERR_REASON_UNEXIST);
    it->second = *param;
    return MI_SUCCESS;
}

MI_S32 MI_RGN_GetCanvasInfo(MI_RGN_HANDLE handle, MI_RGN_CanvasInfo_t* info) {
    SIM_MI_INJECT();
    if (!info) return Err(E_MI_MODULE_ID_RGN, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    RgnRegion* rg;
    if (MI_S32 rc = RgnFind(c, handle, &rg)) return rc;
    if (rg->attr.eType != E_MI_RGN_TYPE_OSD) return Err(E_MI_MODULE_ID_RGN, MI_ERR_REASON_NOT_SUPPORT);
    std::memset(info, 0, sizeof(*info));
    info->phyAddr = 0x70000000ULL + (static_cast<MI_PHY>(handle) << 20);
    info->virtAddr = rg->canvas.data();
    info->stSize = rg->attr.stOsdInitParam.stSize;
    info->u32Stride = rg->stride;
    info->ePixelFmt = rg->attr.stOsdInitParam.ePixelFmt;
    return MI_SUCCESS;
}

MI_S32 MI_RGN_UpdateCanvas(MI_RGN_HANDLE handle) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    RgnRegion* rg;
    if (MI_S32 rc = RgnFind(c, handle, &rg)) return rc;
    if (rg->attr.eType != E_MI_RGN_TYPE_OSD) return Err(E_MI_MODULE_ID_RGN, MI_ERR_REASON_NOT_SUPPORT);
    rg->shown = rg->canvas;
    return MI_SUCCESS;
}

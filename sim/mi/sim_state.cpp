// The state dump of the simulated units: what a test or a person reads to
// see how the platform layer set the chip up.
#include <cstdarg>
#include <cstdio>
#include <fstream>

#include "sim/mi/sim_control.h"
#include "sim/mi/sim_controls.h"
#include "sim/mi/sim_core.h"
#include "src/cg/board/board_root.h"

namespace SimMi {
namespace {

std::string StateFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string StateFormat(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

void StateLine(std::string* out, const std::string& key, const std::string& value) {
    *out += key;
    *out += " = ";
    *out += value;
    *out += '\n';
}

const char* StateOn(bool on) { return on ? "on" : "off"; }

}  // namespace

std::string StateDumpLocked(Core& c) {
    std::string out;
    StateLine(&out, "sys", c.inited ? "up" : "down");
    const SnrState& snr = c.snr[0];
    const SensorRes& res = SensorResolution(c, snr.resIndex);
    StateLine(&out, "snr.0",
              StateFormat("%s res=%d %dx%d fps=%u mirror=%d flip=%d hdr=%d", StateOn(snr.enabled), snr.resIndex,
                          res.outW, res.outH, SensorFps(c), snr.mirror ? 1 : 0, snr.flip ? 1 : 0, snr.hdr ? 1 : 0));
    for (int d = 0; d < 2; ++d) {
        const VifDevState& v = c.vifDev[d];
        if (!v.attrSet) continue;
        StateLine(&out, StateFormat("vif.dev.%d", d),
                  StateFormat("%s intf=%d work=%d hdr=%d clock=%d order=%d", StateOn(v.enabled), v.attr.eIntfMode,
                              v.attr.eWorkMode, v.attr.eHDRType, v.attr.eClkEdge, v.attr.eDataSeq));
    }
    for (int chn = 0; chn < 4; ++chn) {
        for (int port = 0; port < 2; ++port) {
            const VifPortState& p = c.vifPort[chn][port];
            if (!p.attrSet) continue;
            const MI_SYS_WindowRect_t& cap = p.attr.stCapRect;
            StateLine(&out, StateFormat("vif.port.%d.%d", chn, port),
                      StateFormat("%s cap=%u,%u,%ux%u dest=%ux%u format=%d", StateOn(p.enabled), cap.u16X, cap.u16Y,
                                  cap.u16Width, cap.u16Height, p.attr.stDestSize.u16Width,
                                  p.attr.stDestSize.u16Height, p.attr.ePixFormat));
        }
    }
    for (int chn = 0; chn < MI_VPE_MAX_CHANNEL; ++chn) {
        const VpeChnState& v = c.vpe[chn];
        if (!v.created) continue;
        StateLine(&out, StateFormat("vpe.chn.%d", chn),
                  StateFormat("%s max=%ux%u mode=%d rotation=%d hdr=%d nr=%u", v.started ? "started" : "stopped",
                              v.attr.u16MaxW, v.attr.u16MaxH, v.attr.eRunningMode, v.rotate, v.param.eHDRType,
                              v.param.u32NrLevel));
        for (int port = 0; port < MI_VPE_MAX_PORT; ++port) {
            const VpePortState& p = v.ports[port];
            if (!p.modeSet) continue;
            StateLine(&out, StateFormat("vpe.port.%d.%d", chn, port),
                      StateFormat("%s %ux%u format=%d", StateOn(p.enabled), p.mode.u16Width, p.mode.u16Height,
                                  p.mode.ePixelFormat));
        }
    }
    for (int chn = 0; chn < MI_DIVP_MAX_CHN; ++chn) {
        const DivpChnState& d = c.divp[chn];
        if (!d.created) continue;
        StateLine(&out, StateFormat("divp.chn.%d", chn),
                  StateFormat("%s out=%ux%u format=%d heap=%s", d.started ? "started" : "stopped", d.out.u32Width,
                              d.out.u32Height, d.out.ePixelFormat, d.heap.empty() ? "-" : d.heap.c_str()));
    }
    for (const auto& kv : c.venc) StateLine(&out, StateFormat("venc.chn.%d", kv.first), VencDescribe(*kv.second));
    for (const auto& kv : c.depths) {
        StateLine(&out, "depth." + KeyText(kv.first), StateFormat("%u/%u", kv.second.first, kv.second.second));
    }
    for (const auto& kv : c.binds) {
        const Bind& b = kv.second;
        StateLine(&out, "bind." + KeyText(b.dst),
                  KeyText(b.src) + StateFormat("@%u -> ", b.srcFps) + KeyText(b.dst) +
                      StateFormat("@%u type=%d param=%u", b.dstFps, b.type, b.param));
    }
    for (const auto& kv : c.privPools) StateLine(&out, "pool." + kv.first, StateFormat("%u", kv.second));
    if (!c.mma.empty()) {
        uint64_t bytes = 0;
        for (const auto& kv : c.mma) bytes += kv.second.size;
        StateLine(&out, "mma.blocks", StateFormat("%zu bytes=%llu", c.mma.size(), static_cast<unsigned long long>(bytes)));
    }
    if (!c.ive.empty()) {
        std::string handles;
        for (MI_IVE_HANDLE h : c.ive) handles += (handles.empty() ? "" : " ") + std::to_string(h);
        StateLine(&out, "ive", handles);
    }
    for (int chn = 0; chn < MI_SED_MAX_CHN; ++chn) {
        const SedChn& s = c.sed[chn];
        if (!s.created) continue;
        const MI_SED_InputAttr_t& in = s.attr.stInputAttr;
        PortKey port = KeyOf(s.attr.stInputPort);
        StateLine(&out, StateFormat("sed.chn.%d", chn),
                  StateFormat("%s input=%s %ux%u@%u venc=%d", s.started ? "started" : "stopped",
                              KeyText(port).c_str(), in.u32Width, in.u32Height, in.u32FrameRate, s.vencChn));
    }
    for (const auto& kv : c.regions) {
        const RgnRegion& rg = *kv.second;
        const MI_RGN_OsdInitParam_t& osd = rg.attr.stOsdInitParam;
        for (const auto& at : rg.attached) {
            const MI_RGN_ChnPortParam_t& p = at.second;
            bool cover = rg.attr.eType == E_MI_RGN_TYPE_COVER;
            MI_U32 w = cover ? p.stCoverPara.stSize.u32Width : osd.stSize.u32Width;
            MI_U32 h = cover ? p.stCoverPara.stSize.u32Height : osd.stSize.u32Height;
            StateLine(&out, StateFormat("rgn.%u.%s", kv.first, KeyText(at.first).c_str()),
                      StateFormat("%s format=%d size=%ux%u point=%u,%u layer=%u shown=%d color=0x%06x",
                                  cover ? "cover" : "osd", cover ? -1 : static_cast<int>(osd.ePixelFmt), w, h,
                                  p.stPoint.u32X, p.stPoint.u32Y,
                                  cover ? p.stCoverPara.u32Layer : p.stOsdChnPort.u32Layer, p.bShow ? 1 : 0,
                                  cover ? p.stCoverPara.u32Color : 0u));
        }
    }
    StateLine(&out, "isp.flicker", StateFormat("%d", c.flicker));
    StateLine(&out, "isp.iqfile", c.lastIqFile.empty() ? "-" : c.lastIqFile);
    StateLine(&out, "iqserver", c.iqServerOpen ? "open" : "closed");
    return out;
}

void WriteStateDump(const std::string& text) {
    if (!Board::IsSimulated()) return;  // never a file on the host itself
    std::string path = Board::Path(kStateDump);
    std::string tmp = path + ".new";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) return;
        out << text;
        if (!out) return;
    }
    std::rename(tmp.c_str(), path.c_str());
}

bool ShownCanvas(MI_U32 handle, std::vector<uint8_t>* pixels, MI_U32* stride) {
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    auto it = c.regions.find(handle);
    if (it == c.regions.end() || it->second->attr.eType != E_MI_RGN_TYPE_OSD) return false;
    *pixels = it->second->shown;
    *stride = it->second->stride;
    return true;
}

std::string StateDump() {
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    return StateDumpLocked(c);
}

}  // namespace SimMi

// The media system: the shared core, binds, port depths, raw frames of
// output ports with their descriptors, the presentation clock and MMA.
#include <pthread.h>
#include <sys/eventfd.h>
#include <sanitizer/asan_interface.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "sim/mi/sim_control.h"
#include "sim/mi/sim_controls.h"
#include "sim/mi/sim_core.h"
#include "sim/mi/sim_scene.h"
#include "src/cg/board/clock.h"

namespace SimMi {
namespace {

std::atomic<int64_t> g_sysPtsOffsetUs{0};

// Fault injection: call name -> code, calls to let pass, calls to fail.
struct SysFault {
    MI_S32 code = 0;
    int after = 0;
    int times = 0;
};
std::mutex g_sysFaultMu;
std::map<std::string, SysFault> g_sysFaults;
std::atomic<bool> g_sysAnyFault{false};

// Stray buffers: type and format of the next `times` buffers handed out.
struct SysWrongBuffer {
    MI_S32 type = 0;
    MI_S32 format = 0;
    int times = 0;
};
SysWrongBuffer g_sysWrongBuffer;  // guarded by g_sysFaultMu

// Lets the calls skip the fault lock while nothing is pending (lock held).
void SysRefreshAnyFault() {
    g_sysAnyFault.store(!g_sysFaults.empty() || g_sysWrongBuffer.times > 0, std::memory_order_release);
}

constexpr uint64_t kSysHeapBytes = 64ull << 20;
constexpr const char* kSysHeapName = "mma_heap_name0";
constexpr int64_t kSysIdleCheckUs = 100000;
// Raw frame memory given back: how many buffers rest before one is used
// again, and how many are kept at most.
constexpr size_t kSysRawSparesResting = 4;
constexpr size_t kSysRawSparesKept = 16;

// The sensor's resolutions when the sensor control file names none.
const std::vector<SensorRes>& SysDefaultRes() {
    static const auto* list = new std::vector<SensorRes>{
        {1920, 1080, 1920, 1080, 30, 3, "1920x1080@30fps"},
        {1280, 720, 1280, 720, 30, 3, "1280x720@30fps"},
    };
    return *list;
}

bool SysHeapKnown(const char* name) { return !name || !*name || std::strcmp(name, kSysHeapName) == 0; }

void SysTicker();

}  // namespace

void RawSpares::Put(std::vector<uint8_t> data) {
    if (data.capacity() == 0) return;
    ASAN_POISON_MEMORY_REGION(data.data(), data.capacity());
    kept_.push_back(std::move(data));
    while (kept_.size() > kSysRawSparesKept) {
        ASAN_UNPOISON_MEMORY_REGION(kept_.front().data(), kept_.front().capacity());
        kept_.pop_front();
    }
}

bool RawSpares::Take(size_t size, std::vector<uint8_t>* data) {
    // Only memory of the frame's exact size, so that a read past the frame
    // still runs off its allocation.
    size_t resting = 0;
    for (const auto& d : kept_) resting += d.capacity() == size;
    if (resting < kSysRawSparesResting) return false;
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->capacity() != size) continue;
        *data = std::move(*it);
        kept_.erase(it);
        ASAN_UNPOISON_MEMORY_REGION(data->data(), data->capacity());
        return true;
    }
    return false;
}

void RawSpares::Clear() {
    for (auto& d : kept_) ASAN_UNPOISON_MEMORY_REGION(d.data(), d.capacity());
    kept_.clear();
}

Core& TheCore() {
    // Never destroyed: frame threads may still run while the process exits.
    static Core* core = new Core;
    return *core;
}

MI_S32 InjectedFault(const char* call) {
    if (!g_sysAnyFault.load(std::memory_order_acquire)) return 0;
    std::lock_guard<std::mutex> lock(g_sysFaultMu);
    auto it = g_sysFaults.find(call);
    if (it == g_sysFaults.end()) return 0;
    if (it->second.after > 0) {
        --it->second.after;
        return 0;
    }
    MI_S32 code = it->second.code;
    if (--it->second.times <= 0) g_sysFaults.erase(it);
    SysRefreshAnyFault();
    return code;
}

bool InjectedWrongBuffer(MI_S32* bufType, MI_S32* pixelFormat) {
    if (!g_sysAnyFault.load(std::memory_order_acquire)) return false;
    std::lock_guard<std::mutex> lock(g_sysFaultMu);
    if (g_sysWrongBuffer.times <= 0) return false;
    *bufType = g_sysWrongBuffer.type;
    *pixelFormat = g_sysWrongBuffer.format;
    --g_sysWrongBuffer.times;
    SysRefreshAnyFault();
    return true;
}

void FailCall(const std::string& call, MI_S32 code, int times, int after) {
    std::lock_guard<std::mutex> lock(g_sysFaultMu);
    if (times <= 0) {
        g_sysFaults.erase(call);
    } else {
        g_sysFaults[call] = SysFault{code, after > 0 ? after : 0, times};
    }
    SysRefreshAnyFault();
}

int FailuresLeft(const std::string& call) {
    std::lock_guard<std::mutex> lock(g_sysFaultMu);
    auto it = g_sysFaults.find(call);
    return it == g_sysFaults.end() ? 0 : it->second.times;
}

void WrongBuffer(MI_S32 bufType, MI_S32 pixelFormat, int times) {
    std::lock_guard<std::mutex> lock(g_sysFaultMu);
    g_sysWrongBuffer = SysWrongBuffer{bufType, pixelFormat, times > 0 ? times : 0};
    SysRefreshAnyFault();
}

void ClearFailures() {
    std::lock_guard<std::mutex> lock(g_sysFaultMu);
    g_sysFaults.clear();
    g_sysWrongBuffer = SysWrongBuffer{};
    g_sysAnyFault.store(false, std::memory_order_release);
}

std::string KeyText(const PortKey& k) {
    char text[64];
    std::snprintf(text, sizeof(text), "MCP(%d-%d:%d:%d)", k.mod, k.dev, k.chn, k.port);
    return text;
}

int64_t PtsOfMonotonic(int64_t monotonicUs) { return monotonicUs - g_sysPtsOffsetUs.load(); }

const SensorRes& SensorResolution(const Core& c, int index) {
    const std::vector<SensorRes>& list = c.snrRes.empty() ? SysDefaultRes() : c.snrRes;
    if (index < 0 || index >= static_cast<int>(list.size())) index = 0;
    return list[index];
}

int SensorResolutionCount(const Core& c) {
    return static_cast<int>(c.snrRes.empty() ? SysDefaultRes().size() : c.snrRes.size());
}

void SensorRefresh(Core& c) {
    std::shared_ptr<const SensorControl> ctl = CurrentSensorControl();
    c.snrRes.clear();
    for (const SensorResSetting& r : ctl->resolutions) {
        char desc[32];
        std::snprintf(desc, sizeof(desc), "%dx%d@%dfps", r.width, r.height, r.maxFps);
        c.snrRes.push_back(SensorRes{r.width, r.height, r.width, r.height, static_cast<MI_U32>(r.maxFps), 3, desc});
    }
    c.snrCaptureW = ctl->captureW;
    c.snrCaptureH = ctl->captureH;
    for (SnrState& s : c.snr) {
        if (s.resIndex >= SensorResolutionCount(c)) s.resIndex = 0;
    }
}

MI_U32 SensorFps(const Core& c) {
    const SensorRes& res = SensorResolution(c, c.snr[0].resIndex);
    return c.snr[0].fps ? std::min(c.snr[0].fps, res.maxFps) : res.maxFps;
}

uint64_t SensorFrameIndex(const Core& c, int64_t monotonicUs) {
    int64_t since = monotonicUs - c.snr[0].enabledAtUs;
    if (since < 0) return 0;
    return static_cast<uint64_t>(since) * SensorFps(c) / 1000000;
}

SourceState InputOf(Core& c, const PortKey& in) {
    auto it = c.binds.find(in);
    if (it == c.binds.end()) return SourceState{};
    SourceState s = OutputOf(c, it->second.src);
    if (s.live && it->second.dstFps) s.fps = std::min(s.fps, it->second.dstFps);
    return s;
}

SourceState OutputOf(Core& c, const PortKey& out) {
    SourceState s;
    switch (out.mod) {
        case E_MI_MODULE_ID_VIF: {
            if (out.dev != 0 || out.chn < 0 || out.chn >= 4 || out.port < 0 || out.port >= 2) break;
            const VifPortState& p = c.vifPort[out.chn][out.port];
            if (!c.snr[0].enabled || !c.vifDev[0].enabled || !p.attrSet || !p.enabled) break;
            s.live = true;
            s.width = p.attr.stDestSize.u16Width;
            s.height = p.attr.stDestSize.u16Height;
            s.fps = SensorFps(c);
            s.mirror = c.snr[0].mirror;
            s.flip = c.snr[0].flip;
            break;
        }
        case E_MI_MODULE_ID_VPE: {
            if (out.dev != 0 || out.chn < 0 || out.chn >= MI_VPE_MAX_CHANNEL || out.port < 0 ||
                out.port >= MI_VPE_MAX_PORT) {
                break;
            }
            const VpeChnState& v = c.vpe[out.chn];
            const VpePortState& p = v.ports[out.port];
            if (!v.created || !v.started || !p.enabled) break;
            s = InputOf(c, PortKey{E_MI_MODULE_ID_VPE, 0, out.chn, 0});
            if (!s.live) break;
            if (p.modeSet && p.mode.u16Width && p.mode.u16Height) {
                s.width = p.mode.u16Width;
                s.height = p.mode.u16Height;
            }
            bool turn = v.rotate == E_MI_SYS_ROTATE_180;
            s.mirror = (s.mirror != turn) != ((v.param.bMirror != 0) != (p.mode.bMirror != 0));
            s.flip = (s.flip != turn) != ((v.param.bFlip != 0) != (p.mode.bFlip != 0));
            break;
        }
        case E_MI_MODULE_ID_DIVP: {
            if (out.dev != 0 || out.chn < 0 || out.chn >= MI_DIVP_MAX_CHN || out.port != 0) break;
            const DivpChnState& d = c.divp[out.chn];
            if (!d.created || !d.started) break;
            s = InputOf(c, PortKey{E_MI_MODULE_ID_DIVP, 0, out.chn, 0});
            if (!s.live) break;
            if (d.outSet && d.out.u32Width && d.out.u32Height) {
                s.width = static_cast<int>(d.out.u32Width);
                s.height = static_cast<int>(d.out.u32Height);
            }
            bool turn = d.attr.eRotateType == E_MI_SYS_ROTATE_180;
            s.mirror = (s.mirror != turn) != (d.attr.bHorMirror != 0);
            s.flip = (s.flip != turn) != (d.attr.bVerMirror != 0);
            break;
        }
        default:
            break;
    }
    if (s.live && (s.width <= 0 || s.height <= 0 || s.fps == 0)) s.live = false;
    return s;
}

bool ChannelBound(const Core& c, int mod, int dev, int chn) {
    for (const auto& kv : c.binds) {
        const Bind& b = kv.second;
        if ((b.src.mod == mod && b.src.chn == chn && (mod == E_MI_MODULE_ID_VENC || b.src.dev == dev)) ||
            (b.dst.mod == mod && b.dst.chn == chn && (mod == E_MI_MODULE_ID_VENC || b.dst.dev == dev))) {
            return true;
        }
    }
    return false;
}

void FdSignal(int fd) {
    if (fd < 0) return;
    uint64_t one = 1;
    ssize_t n = ::write(fd, &one, sizeof(one));
    (void)n;
}

void FdConsume(int fd) {
    if (fd < 0) return;
    uint64_t v = 0;
    ssize_t n = ::read(fd, &v, sizeof(v));  // semaphore mode: takes one
    (void)n;
}

void ResetRawPort(Core& c, const PortKey& key) {
    auto it = c.rawPorts.find(key);
    if (it == c.rawPorts.end()) return;
    for (size_t i = 0; i < it->second.pending.size(); ++i) FdConsume(it->second.fd);
    it->second.pending.clear();
    it->second.nextDueUs = 0;
}

void ResetRawPortsOf(Core& c, int mod, int dev, int chn) {
    for (auto& kv : c.rawPorts) {
        if (kv.first.mod == mod && kv.first.dev == dev && kv.first.chn == chn) ResetRawPort(c, kv.first);
    }
}

namespace {

// Checks that an output port exists (its channel created).
MI_S32 SysCheckOutput(Core& c, const PortKey& k, MI_ModuleId_e errUnit) {
    switch (k.mod) {
        case E_MI_MODULE_ID_VIF:
            if (k.dev != 0 || k.chn < 0 || k.chn >= 4 || k.port < 0 || k.port >= 2)
                return Err(errUnit, MI_ERR_REASON_INVALID_CHNID);
            return MI_SUCCESS;
        case E_MI_MODULE_ID_VPE:
            if (k.dev != 0 || k.chn < 0 || k.chn >= MI_VPE_MAX_CHANNEL || k.port < 0 || k.port >= MI_VPE_MAX_PORT)
                return Err(errUnit, MI_ERR_REASON_INVALID_CHNID);
            return c.vpe[k.chn].created ? MI_SUCCESS : Err(errUnit, MI_ERR_REASON_UNEXIST);
        case E_MI_MODULE_ID_DIVP:
            if (k.dev != 0 || k.chn < 0 || k.chn >= MI_DIVP_MAX_CHN || k.port != 0)
                return Err(errUnit, MI_ERR_REASON_INVALID_CHNID);
            return c.divp[k.chn].created ? MI_SUCCESS : Err(errUnit, MI_ERR_REASON_UNEXIST);
        default:
            return Err(errUnit, MI_ERR_REASON_NOT_SUPPORT);
    }
}

// Checks that an input port exists.
MI_S32 SysCheckInput(Core& c, const PortKey& k) {
    switch (k.mod) {
        case E_MI_MODULE_ID_VPE:
            if (k.dev != 0 || k.chn < 0 || k.chn >= MI_VPE_MAX_CHANNEL || k.port != 0)
                return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_INVALID_CHNID);
            return c.vpe[k.chn].created ? MI_SUCCESS : Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_UNEXIST);
        case E_MI_MODULE_ID_DIVP:
            if (k.dev != 0 || k.chn < 0 || k.chn >= MI_DIVP_MAX_CHN || k.port != 0)
                return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_INVALID_CHNID);
            return c.divp[k.chn].created ? MI_SUCCESS : Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_UNEXIST);
        case E_MI_MODULE_ID_VENC: {
            auto it = c.venc.find(k.chn);
            if (k.port != 0 || it == c.venc.end()) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_UNEXIST);
            if (static_cast<MI_U32>(k.dev) != VencDevOf(*it->second))
                return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_INVALID_DEVID);
            return MI_SUCCESS;
        }
        default:
            return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_NOT_SUPPORT);
    }
}

bool SysRawCapable(int mod) { return mod == E_MI_MODULE_ID_VPE || mod == E_MI_MODULE_ID_DIVP; }

// Hands a frame to every raw output port that is due, at the port's rate,
// keeping at most the port's user depth of frames (the oldest go first).
void SysTicker() {
    Core& c = TheCore();
    std::unique_lock<std::mutex> lock(c.mu);
    std::string dumped;
    while (!c.tickerStop) {
        while (c.tickerHeld && !c.tickerStop) c.cv.wait(lock);
        if (c.tickerStop) break;
        // The state dump follows every change (written without the lock).
        uint64_t seen = c.changes;
        std::string dump = StateDumpLocked(c);
        if (dump != dumped) {
            lock.unlock();
            WriteStateDump(dump);
            lock.lock();
            dumped = std::move(dump);
            if (c.tickerStop) break;
        }
        int64_t now = Board::Clock::MonotonicUs();
        int64_t wake = now + kSysIdleCheckUs;
        for (auto& kv : c.rawPorts) {
            RawPort& p = kv.second;
            SourceState src = p.userDepth ? OutputOf(c, kv.first) : SourceState{};
            if (!src.live) {
                if (p.nextDueUs) ResetRawPort(c, kv.first);
                continue;
            }
            int64_t interval = 1000000 / src.fps;
            if (!p.nextDueUs) p.nextDueUs = now + interval;
            if (p.nextDueUs < now - 1000000) p.nextDueUs = now;  // fell far behind
            while (p.nextDueUs <= now) {
                if (p.outstanding < static_cast<int>(p.userDepth)) {
                    if (p.pending.size() + p.outstanding >= p.userDepth) {
                        p.pending.pop_front();
                    } else {
                        FdSignal(p.fd);
                    }
                    // Only the port's descriptor tells of the frame: no
                    // waiter in the chip is about raw frames.
                    p.pending.push_back(p.nextDueUs);
                }
                p.nextDueUs += interval;
            }
            wake = std::min(wake, p.nextDueUs);
        }
        c.tickerWakeUs.store(wake, std::memory_order_release);
        Board::Clock::WaitUntil(c.cv, lock, wake, [&] { return c.tickerStop || c.changes != seen; });
    }
}

}  // namespace

void HoldFrameTicker(bool held) {
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    c.tickerHeld = held;
    c.cv.notify_all();
}

bool FramesCaughtUp() {
    Core& c = TheCore();
    {
        std::lock_guard<std::mutex> lock(c.mu);
        if (!c.inited || !c.ticker.joinable()) return true;
    }
    return Board::Clock::MonotonicUs() < c.tickerWakeUs.load(std::memory_order_acquire);
}

}  // namespace SimMi

using namespace SimMi;

MI_S32 MI_SYS_Init(void) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (c.inited) return MI_SUCCESS;
    c.inited = true;
    c.tickerStop = false;
    c.tickerWakeUs.store(0, std::memory_order_release);
    c.ticker = std::thread(SysTicker);
    ::pthread_setname_np(c.ticker.native_handle(), "sim_ticker");
    return MI_SUCCESS;
}

MI_S32 MI_SYS_Exit(void) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::vector<std::unique_ptr<VencChannel>> channels;
    std::thread ticker;
    {
        std::lock_guard<std::mutex> lock(c.mu);
        if (!c.inited) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_SYS_NOTREADY);
        c.inited = false;
        ++c.generation;
        c.tickerStop = true;
        channels = VencShutdownAll(c);
        ticker = std::move(c.ticker);
        AudioShutdownAll(c);
        RgnShutdownAll(c);
        for (auto& kv : c.rawPorts) {
            if (kv.second.fd >= 0) ::close(kv.second.fd);
        }
        c.rawPorts.clear();
        c.rawBuffers.clear();
        c.rawSpares.Clear();
        c.binds.clear();
        c.depths.clear();
        c.privPools.clear();
        for (auto& s : c.snr) s = SnrState{};
        for (auto& d : c.vifDev) d = VifDevState{};
        for (auto& row : c.vifPort)
            for (auto& p : row) p = VifPortState{};
        for (auto& v : c.vpe) v = VpeChnState{};
        for (auto& d : c.divp) d = DivpChnState{};
        for (auto& s : c.sed) s = SedChn{};
        c.ive.clear();
        c.flicker = E_MI_ISP_AE_FLICKER_OFF;
        c.iqServerOpen = false;
        Changed(c);
    }
    if (ticker.joinable()) ticker.join();
    {
        std::string dump;
        {
            std::lock_guard<std::mutex> lock(c.mu);
            dump = StateDumpLocked(c);
        }
        WriteStateDump(dump);
    }
    for (auto& ch : channels) {
        if (ch->worker.joinable()) ch->worker.join();
    }
    return MI_SUCCESS;
}

MI_S32 MI_SYS_GetVersion(MI_SYS_Version_t* version) {
    SIM_MI_INJECT();
    if (!version) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (!c.inited) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_SYS_NOTREADY);
    std::memset(version, 0, sizeof(*version));
    std::snprintf(reinterpret_cast<char*>(version->u8Version), sizeof(version->u8Version),
                  "MI_SIM_1.0.0 host simulation");
    return MI_SUCCESS;
}

MI_S32 MI_SYS_GetCurPts(MI_U64* pts) {
    SIM_MI_INJECT();
    if (!pts) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (!c.inited) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_SYS_NOTREADY);
    *pts = static_cast<MI_U64>(PtsOfMonotonic(Board::Clock::MonotonicUs()));
    return MI_SUCCESS;
}

MI_S32 MI_SYS_InitPtsBase(MI_U64 base) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (!c.inited) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_SYS_NOTREADY);
    g_sysPtsOffsetUs.store(Board::Clock::MonotonicUs() - static_cast<int64_t>(base));
    return MI_SUCCESS;
}

MI_S32 MI_SYS_SyncPts(MI_U64 pts) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (!c.inited) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_SYS_NOTREADY);
    g_sysPtsOffsetUs.store(Board::Clock::MonotonicUs() - static_cast<int64_t>(pts));
    return MI_SUCCESS;
}

MI_S32 MI_SYS_BindChnPort2(const MI_SYS_ChnPort_t* src, const MI_SYS_ChnPort_t* dst, MI_U32 srcFrameRate,
                           MI_U32 dstFrameRate, MI_SYS_BindType_e bindType, MI_U32 bindParam) {
    SIM_MI_INJECT();
    if (!src || !dst) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (!c.inited) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_SYS_NOTREADY);
    PortKey s = KeyOf(*src), d = KeyOf(*dst);
    if (MI_S32 rc = SysCheckOutput(c, s, E_MI_MODULE_ID_SYS)) return rc;
    if (MI_S32 rc = SysCheckInput(c, d)) return rc;
    if (srcFrameRate == 0 || dstFrameRate == 0) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_ILLEGAL_PARAM);
    switch (bindType) {
        case E_MI_SYS_BIND_TYPE_FRAME_BASE:
            break;
        case E_MI_SYS_BIND_TYPE_REALTIME:
            // The direct path exists only from capture into video processing.
            if (s.mod != E_MI_MODULE_ID_VIF || d.mod != E_MI_MODULE_ID_VPE)
                return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_NOT_SUPPORT);
            break;
        case E_MI_SYS_BIND_TYPE_HW_RING:
            // The line ring exists only from video processing into an encoder.
            if (s.mod != E_MI_MODULE_ID_VPE || d.mod != E_MI_MODULE_ID_VENC || bindParam == 0)
                return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_NOT_SUPPORT);
            break;
        default:
            return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_ILLEGAL_PARAM);
    }
    if (c.binds.count(d)) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_EXIST);
    Bind b;
    b.src = s;
    b.dst = d;
    b.srcFps = srcFrameRate;
    b.dstFps = dstFrameRate;
    b.type = bindType;
    b.param = bindParam;
    c.binds[d] = b;
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_SYS_UnBindChnPort(const MI_SYS_ChnPort_t* src, const MI_SYS_ChnPort_t* dst) {
    SIM_MI_INJECT();
    if (!src || !dst) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (!c.inited) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_SYS_NOTREADY);
    auto it = c.binds.find(KeyOf(*dst));
    if (it == c.binds.end() || !(it->second.src == KeyOf(*src))) {
        return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_UNEXIST);
    }
    c.binds.erase(it);
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_SYS_SetChnOutputPortDepth(const MI_SYS_ChnPort_t* port, MI_U32 userDepth, MI_U32 totalDepth) {
    SIM_MI_INJECT();
    if (!port) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (!c.inited) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_SYS_NOTREADY);
    PortKey k = KeyOf(*port);
    if (userDepth > totalDepth || totalDepth > 32) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_ILLEGAL_PARAM);
    switch (k.mod) {
        case E_MI_MODULE_ID_VENC: {
            auto it = c.venc.find(k.chn);
            if (it == c.venc.end() || k.port != 0) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_UNEXIST);
            break;
        }
        case E_MI_MODULE_ID_AI: {
            auto it = c.ai.find(k.dev);
            if (it == c.ai.end() || !it->second->enabled || k.chn < 0 || k.chn >= MI_AUDIO_MAX_CHN ||
                !it->second->chn[k.chn].enabled) {
                return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_UNEXIST);
            }
            break;
        }
        default:
            if (MI_S32 rc = SysCheckOutput(c, k, E_MI_MODULE_ID_SYS)) return rc;
    }
    c.depths[k] = {userDepth, totalDepth};
    if (SysRawCapable(k.mod)) {
        RawPort& p = c.rawPorts[k];
        p.userDepth = userDepth;
        p.totalDepth = totalDepth;
        while (p.pending.size() + p.outstanding > userDepth && !p.pending.empty()) {
            p.pending.pop_front();
            FdConsume(p.fd);
        }
    }
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_SYS_GetFd(const MI_SYS_ChnPort_t* port, MI_S32* fd) {
    SIM_MI_INJECT();
    if (!port || !fd) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (!c.inited) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_SYS_NOTREADY);
    PortKey k = KeyOf(*port);
    if (MI_S32 rc = SysCheckOutput(c, k, E_MI_MODULE_ID_SYS)) return rc;
    if (!SysRawCapable(k.mod)) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_NOT_SUPPORT);
    RawPort& p = c.rawPorts[k];
    if (p.fd < 0) {
        p.fd = ::eventfd(static_cast<unsigned>(p.pending.size()), EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
        if (p.fd < 0) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_NOMEM);
    }
    *fd = p.fd;
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_SYS_CloseFd(MI_S32 fd) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (!c.inited) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_SYS_NOTREADY);
    for (auto& kv : c.rawPorts) {
        if (fd >= 0 && kv.second.fd == fd) {
            ::close(fd);
            kv.second.fd = -1;
            return MI_SUCCESS;
        }
    }
    return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_ILLEGAL_PARAM);
}

MI_S32 MI_SYS_ChnOutputPortGetBuf(const MI_SYS_ChnPort_t* port, MI_SYS_BufInfo_t* info,
                                  MI_SYS_BUF_HANDLE* handle) {
    SIM_MI_INJECT();
    if (!port || !info || !handle) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    PortKey k = KeyOf(*port);
    SceneFrame frame;
    int64_t due = 0;
    uint64_t generation = 0;
    RawBuffer buf;
    {
        std::lock_guard<std::mutex> lock(c.mu);
        if (!c.inited) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_SYS_NOTREADY);
        if (MI_S32 rc = SysCheckOutput(c, k, E_MI_MODULE_ID_SYS)) return rc;
        auto it = c.rawPorts.find(k);
        if (it == c.rawPorts.end() || it->second.pending.empty()) {
            return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_BUF_EMPTY);
        }
        SourceState src = OutputOf(c, k);
        if (!src.live) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_BUF_EMPTY);
        RawPort& p = it->second;
        due = p.pending.front();
        p.pending.pop_front();
        FdConsume(p.fd);
        ++p.outstanding;
        frame.width = src.width & ~1;
        frame.height = src.height & ~1;
        frame.mirror = src.mirror;
        frame.flip = src.flip;
        frame.frameIndex = SensorFrameIndex(c, due);
        frame.timeUs = due;
        generation = c.generation;
        c.rawSpares.Take(static_cast<size_t>(frame.width) * frame.height * 3 / 2, &buf.data);
    }
    buf.port = k;
    RenderScene(frame, &buf.data);
    DrawRegions(k, buf.data.data(), buf.data.data() + static_cast<size_t>(frame.width) * frame.height,
                frame.width, frame.height);

    std::lock_guard<std::mutex> lock(c.mu);
    if (c.generation != generation) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_SYS_NOTREADY);
    MI_SYS_BUF_HANDLE h = c.nextBufHandle++;
    if (c.nextBufHandle <= 0) c.nextBufHandle = 1;
    std::memset(info, 0, sizeof(*info));
    info->u64Pts = static_cast<MI_U64>(PtsOfMonotonic(due));
    info->eBufType = E_MI_SYS_BUFDATA_FRAME;
    MI_SYS_FrameData_t& f = info->stFrameData;
    f.ePixelFormat = E_MI_SYS_PIXEL_FRAME_YUV_SEMIPLANAR_420;
    f.eCompressMode = E_MI_SYS_COMPRESS_MODE_NONE;
    f.u16Width = static_cast<MI_U16>(frame.width);
    f.u16Height = static_cast<MI_U16>(frame.height);
    RawBuffer& stored = c.rawBuffers[h] = std::move(buf);
    f.pVirAddr[0] = stored.data.data();
    f.pVirAddr[1] = stored.data.data() + static_cast<size_t>(frame.width) * frame.height;
    f.phyAddr[0] = 0x80000000ULL + (static_cast<MI_PHY>(h) << 24);
    f.phyAddr[1] = f.phyAddr[0] + static_cast<MI_PHY>(frame.width) * frame.height;
    f.u32Stride[0] = static_cast<MI_U32>(frame.width);
    f.u32Stride[1] = static_cast<MI_U32>(frame.width);
    f.u32BufSize = static_cast<MI_U32>(stored.data.size());
    if (c.keepTaken > 0) {
        TakenFrame copy;
        copy.width = frame.width;
        copy.height = frame.height;
        copy.pts = info->u64Pts;
        copy.nv12 = stored.data;
        c.taken.push_back(std::move(copy));
        while (c.taken.size() > c.keepTaken) c.taken.pop_front();
    }
    MI_S32 strayType = 0, strayFormat = 0;
    if (InjectedWrongBuffer(&strayType, &strayFormat)) {
        info->eBufType = static_cast<MI_SYS_BufDataType_e>(strayType);
        f.ePixelFormat = static_cast<MI_SYS_PixelFormat_e>(strayFormat);
    }
    *handle = h;
    return MI_SUCCESS;
}

MI_S32 MI_SYS_ChnOutputPortPutBuf(MI_SYS_BUF_HANDLE handle) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (!c.inited) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_SYS_NOTREADY);
    auto it = c.rawBuffers.find(handle);
    if (it == c.rawBuffers.end()) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_ILLEGAL_PARAM);
    auto port = c.rawPorts.find(it->second.port);
    if (port != c.rawPorts.end() && port->second.outstanding > 0) --port->second.outstanding;
    c.rawSpares.Put(std::move(it->second.data));
    c.rawBuffers.erase(it);
    // Room on the port shows at its next frame time; nothing in the chip
    // waits for it, so no one is woken.
    return MI_SUCCESS;
}

MI_S32 MI_SYS_SetChnMMAConf(MI_ModuleId_e module, MI_U32 devId, MI_U32 chnId, const char* heapName) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (!c.inited) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_SYS_NOTREADY);
    if (!SysHeapKnown(heapName)) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_ILLEGAL_PARAM);
    PortKey k{module, static_cast<int>(devId), static_cast<int>(chnId), 0};
    if (module == E_MI_MODULE_ID_VENC) {
        if (!c.venc.count(k.chn)) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_UNEXIST);
        return MI_SUCCESS;
    }
    if (MI_S32 rc = SysCheckOutput(c, k, E_MI_MODULE_ID_SYS)) return rc;
    if (module == E_MI_MODULE_ID_DIVP) c.divp[k.chn].heap = heapName ? heapName : kSysHeapName;
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_SYS_ConfigPrivateMMAPool(const MI_SYS_PrivPoolConfig_t* config) {
    SIM_MI_INJECT();
    if (!config) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (!c.inited) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_SYS_NOTREADY);
    if (config->eKind != E_MI_SYS_PRIVPOOL_RING && config->eKind != E_MI_SYS_PRIVPOOL_DEVICE)
        return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_ILLEGAL_PARAM);
    if (!SysHeapKnown(config->szHeapName)) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_ILLEGAL_PARAM);
    char key[96];
    std::snprintf(key, sizeof(key), "%d/%d/%u/%u", config->eKind, config->eModule, config->u32DevId,
                  config->u32ChnId);
    auto it = c.privPools.find(key);
    if (config->bCreate) {
        if (it != c.privPools.end()) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_EXIST);
        if (config->u32Size == 0) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_ILLEGAL_PARAM);
        if (c.mmaUsed + config->u32Size > kSysHeapBytes) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_NOMEM);
        c.mmaUsed += config->u32Size;
        c.privPools[key] = config->u32Size;
    } else {
        if (it == c.privPools.end()) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_UNEXIST);
        c.mmaUsed -= it->second;
        c.privPools.erase(it);
    }
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_SYS_MMA_Alloc(const char* heapName, MI_U32 size, MI_PHY* phyAddr) {
    SIM_MI_INJECT();
    if (!phyAddr) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (!c.inited) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_SYS_NOTREADY);
    if (!SysHeapKnown(heapName) || size == 0) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_ILLEGAL_PARAM);
    if (c.mmaUsed + size > kSysHeapBytes) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_NOMEM);
    MmaBlock block;
    block.size = size;
    block.heap = heapName ? heapName : kSysHeapName;
    block.mem.reset(new (std::nothrow) uint8_t[size]());
    if (!block.mem) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_NOMEM);
    MI_PHY phy = c.nextPhy;
    c.nextPhy += (static_cast<MI_PHY>(size) + 0xFFF) & ~static_cast<MI_PHY>(0xFFF);
    c.mmaUsed += size;
    c.mma[phy] = std::move(block);
    *phyAddr = phy;
    return MI_SUCCESS;
}

MI_S32 MI_SYS_MMA_Free(MI_PHY phyAddr) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    auto it = c.mma.find(phyAddr);
    if (it == c.mma.end()) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_ILLEGAL_PARAM);
    if (it->second.maps > 0) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_BUSY);
    c.mmaUsed -= it->second.size;
    c.mma.erase(it);
    return MI_SUCCESS;
}

MI_S32 MI_SYS_Mmap(MI_PHY phyAddr, MI_U32 size, void** virtAddr, MI_BOOL cached) {
    SIM_MI_INJECT();
    (void)cached;
    if (!virtAddr) return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    auto it = c.mma.find(phyAddr);
    if (it == c.mma.end() || size == 0 || size > it->second.size) {
        return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_ILLEGAL_PARAM);
    }
    ++it->second.maps;
    *virtAddr = it->second.mem.get();
    return MI_SUCCESS;
}

MI_S32 MI_SYS_Munmap(void* virtAddr, MI_U32 size) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    for (auto& kv : c.mma) {
        if (kv.second.mem.get() == virtAddr && kv.second.maps > 0 && size <= kv.second.size) {
            --kv.second.maps;
            return MI_SUCCESS;
        }
    }
    return Err(E_MI_MODULE_ID_SYS, MI_ERR_REASON_ILLEGAL_PARAM);
}

namespace SimMi {

void KeepTakenFrames(size_t count) {
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    c.keepTaken = count;
    if (count == 0) c.taken.clear();
}

std::vector<TakenFrame> TakenFrames() {
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    return std::vector<TakenFrame>(c.taken.begin(), c.taken.end());
}

}  // namespace SimMi

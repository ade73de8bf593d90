// Inner state of the simulated media units, shared by their source files.
//
// Every unit keeps its bookkeeping in one process-wide Core guarded by one
// mutex; threads that produce frames (encoder workers, the raw frame
// ticker) wait on its condition variable and never hold the mutex while
// they render or encode.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sim/mi/mi.h"
#include "sim/mi/sim_control.h"
#include "sim/mi/sim_encoder.h"

namespace SimMi {

// --- errors and fault injection -------------------------------------------
inline MI_S32 Err(MI_ModuleId_e unit, int reason) { return MI_DEF_ERR(unit, reason); }

// A code forced by a test for the named call (0: none); see sim_control.h.
MI_S32 InjectedFault(const char* call);
// The buffer type and pixel format forced by a test for the next buffer
// handed out by MI_SYS_ChnOutputPortGetBuf; false when none is pending.
bool InjectedWrongBuffer(MI_S32* bufType, MI_S32* pixelFormat);
#define SIM_MI_INJECT()                                                     \
    do {                                                                    \
        if (MI_S32 simInjected_ = ::SimMi::InjectedFault(__func__)) return simInjected_; \
    } while (0)

// --- channel-port keys -----------------------------------------------------
struct PortKey {
    int mod = 0;
    int dev = 0;
    int chn = 0;
    int port = 0;
    bool operator<(const PortKey& o) const {
        if (mod != o.mod) return mod < o.mod;
        if (dev != o.dev) return dev < o.dev;
        if (chn != o.chn) return chn < o.chn;
        return port < o.port;
    }
    bool operator==(const PortKey& o) const {
        return mod == o.mod && dev == o.dev && chn == o.chn && port == o.port;
    }
};
inline PortKey KeyOf(const MI_SYS_ChnPort_t& p) {
    return PortKey{static_cast<int>(p.eModId), static_cast<int>(p.u32DevId),
                   static_cast<int>(p.u32ChnId), static_cast<int>(p.u32PortId)};
}
std::string KeyText(const PortKey& k);

struct Bind {
    PortKey src;
    PortKey dst;
    MI_U32 srcFps = 0;
    MI_U32 dstFps = 0;
    MI_SYS_BindType_e type = E_MI_SYS_BIND_TYPE_FRAME_BASE;
    MI_U32 param = 0;
};

// --- unit states -------------------------------------------------------------
struct SensorRes {
    int cropW, cropH, outW, outH;
    MI_U32 maxFps, minFps;
    std::string desc;
};

struct SnrState {
    bool enabled = false;
    bool mirror = false;
    bool flip = false;
    bool hdr = false;
    int resIndex = 0;
    MI_U32 fps = 0;          // 0: the resolution's maximum
    int64_t enabledAtUs = 0; // monotonic time of the last enable
};

struct VifDevState {
    bool attrSet = false;
    MI_VIF_DevAttr_t attr{};
    bool enabled = false;
};

struct VifPortState {
    bool attrSet = false;
    MI_VIF_ChnPortAttr_t attr{};
    bool enabled = false;
};

struct VpePortState {
    bool modeSet = false;
    MI_VPE_PortMode_t mode{};
    bool enabled = false;
};

struct VpeChnState {
    bool created = false;
    bool started = false;
    bool paramSet = false;
    MI_VPE_ChannelAttr_t attr{};
    MI_VPE_ChannelPara_t param{};
    MI_SYS_WindowRect_t crop{};
    MI_SYS_Rotate_e rotate = E_MI_SYS_ROTATE_NONE;
    VpePortState ports[MI_VPE_MAX_PORT];
};

struct DivpChnState {
    bool created = false;
    bool started = false;
    MI_DIVP_ChnAttr_t attr{};
    bool outSet = false;
    MI_DIVP_OutputPortAttr_t out{};
    std::string heap;
};

// An output port that hands raw frames to the user (video processing or
// scaler output with a user depth).
struct RawPort {
    MI_U32 userDepth = 0;
    MI_U32 totalDepth = 0;
    int fd = -1;                  // eventfd, counts waiting frames
    std::deque<int64_t> pending;  // monotonic due times of waiting frames
    int outstanding = 0;          // taken, not yet given back
    int64_t nextDueUs = 0;        // 0: not running
};

struct RawBuffer {
    PortKey port;
    std::vector<uint8_t> data;
};

// Memory of raw frames given back, kept for the frames to come instead of
// a fresh allocation per frame. A buffer is handed out again only once a
// few others have come back after it, and while it waits the address
// sanitizer treats it as poisoned, so the user reading a frame after
// giving it back is still reported.
class RawSpares {
public:
    RawSpares() = default;
    RawSpares(const RawSpares&) = delete;
    RawSpares& operator=(const RawSpares&) = delete;
    ~RawSpares() { Clear(); }
    void Put(std::vector<uint8_t> data);
    // The oldest spare of exactly `size` bytes once enough of that size
    // wait (its contents are stale); false while there are too few.
    bool Take(size_t size, std::vector<uint8_t>* data);
    void Clear();

private:
    std::deque<std::vector<uint8_t>> kept_;
};

struct MmaBlock {
    MI_U32 size = 0;
    std::string heap;
    std::unique_ptr<uint8_t[]> mem;
    int maps = 0;
};

// A region of the region unit: its canvas (drawn by the caller) and the
// copy shown on the picture since the last MI_RGN_UpdateCanvas.
struct RgnRegion {
    MI_RGN_Attr_t attr{};
    MI_U32 stride = 0;
    std::vector<uint8_t> canvas;
    std::vector<uint8_t> shown;
    std::map<PortKey, MI_RGN_ChnPortParam_t> attached;  // by VPE or DIVP port
};

// One encoded picture waiting in an encoder channel, or taken by the user.
struct VencPicture {
    std::vector<uint8_t> data;
    int64_t pts = 0;
    MI_U32 seq = 0;
    bool key = false;
    int vclType = 0;
    std::vector<EncodedNal> nals;
};

struct VencChannel {
    int chn = 0;
    MI_VENC_ChnAttr_t attr{};
    MI_VENC_RcParam_t rcParam{};
    MI_VENC_ParamJpeg_t jpeg{};
    MI_VENC_InputSrcBufferMode_e inputMode = E_MI_VENC_INPUT_MODE_NORMAL_FRAME;
    uint64_t settingsVersion = 0;  // bumped when the encoder must be rebuilt
    bool recv = false;
    int fd = -1;                   // eventfd, counts waiting pictures
    bool idrRequested = false;
    MI_U32 nextSeq = 0;
    std::deque<VencPicture> queue;
    std::map<MI_U32, VencPicture> taken;
    int64_t nextDueUs = 0;
    uint64_t recvGeneration = 0;   // bumped by every start and stop
    bool quit = false;
    bool awaitingRoom = false;     // the worker waits for a picture to be taken or given back
    int awaitingPictures = 0;      // callers of MI_VENC_GetStream waiting for a picture
    // The worker's own waits: every state change wakes it (Changed), the
    // moves of its pictures and its releases only when they concern it.
    std::condition_variable wake;
    std::thread worker;
};

// JPEG channels sit on encoder device 1, H.264 and H.265 ones on device 0.
inline MI_U32 VencDevOf(const VencChannel& ch) { return ch.attr.stVeAttr.eType == E_MI_VENC_MODTYPE_JPEGE ? 1 : 0; }
// The channel's input port: what its bind and its depth are kept under.
inline PortKey VencInputKey(const VencChannel& ch) {
    return PortKey{E_MI_MODULE_ID_VENC, static_cast<int>(VencDevOf(ch)), ch.chn, 0};
}

struct AiChnState {
    bool enabled = false;
    MI_S32 vqeVolume = 15;
    bool vqeSet = false;
    bool vqeEnabled = false;
    MI_AI_VqeConfig_t vqe{};
    bool aedSet = false;
    bool aedEnabled = false;
    MI_AI_AedConfig_t aed{};
    int64_t startUs = 0;       // monotonic start of capture
    uint64_t nextFrame = 0;    // index of the next frame to hand out
    MI_U32 seq = 0;
    std::map<const void*, std::vector<uint8_t>> taken;
};

struct AiDev {
    bool attrSet = false;
    MI_AUDIO_Attr_t attr{};
    bool enabled = false;
    AiChnState chn[MI_AUDIO_MAX_CHN];
};

struct AoChnState {
    bool enabled = false;
    std::deque<uint8_t> queue;   // bytes not yet played
    int64_t lastDrainUs = 0;
    double carry = 0;            // fraction of a byte owed by the last drain
    std::string wavPath;         // device path of the recording
};

struct AoDev {
    bool attrSet = false;
    MI_AUDIO_Attr_t attr{};
    bool enabled = false;
    MI_S32 volumeDb = 0;
    bool mute = false;
    AoChnState chn[MI_AUDIO_MAX_CHN];
};

struct SedChn {
    bool created = false;
    bool started = false;
    MI_SED_DetectorAttr_t attr{};
    int vencChn = -1;
};

// --- the core ---------------------------------------------------------------
struct Core {
    std::mutex mu;
    std::condition_variable cv;  // any state change; waiters re-check (encoder workers: their own)
    uint64_t changes = 0;        // counts state changes (see Changed)
    bool inited = false;
    uint64_t generation = 0;     // bumped by every MI_SYS_Exit

    std::map<PortKey, Bind> binds;  // by destination port
    std::map<PortKey, RawPort> rawPorts;
    std::map<MI_SYS_BUF_HANDLE, RawBuffer> rawBuffers;
    RawSpares rawSpares;
    MI_SYS_BUF_HANDLE nextBufHandle = 1;
    std::map<PortKey, std::pair<MI_U32, MI_U32>> depths;  // user, total

    std::map<MI_PHY, MmaBlock> mma;
    uint64_t mmaUsed = 0;
    MI_PHY nextPhy = 0x20000000ULL;
    std::map<std::string, MI_U32> privPools;
    // Copies of the newest raw frames handed out (SimMi::KeepTakenFrames).
    size_t keepTaken = 0;
    std::deque<TakenFrame> taken;

    SnrState snr[4];
    // What the sensor reports: its resolution list and plane capture window
    // (0: the current resolution's size). Taken from the sensor control
    // file while the sensor is off.
    std::vector<SensorRes> snrRes;
    int snrCaptureW = 0;
    int snrCaptureH = 0;
    VifDevState vifDev[2];
    VifPortState vifPort[4][2];
    VpeChnState vpe[MI_VPE_MAX_CHANNEL];
    DivpChnState divp[MI_DIVP_MAX_CHN];
    std::map<int, std::unique_ptr<VencChannel>> venc;
    // Pictures still taken when their channel went (destroyed, or the media
    // system shut down), by data address: as on the chip, the memory of a
    // picture stays the taker's until MI_VENC_ReleaseStream gives it back.
    std::map<const MI_U8*, VencPicture> vencTakenGone;
    // Encoders released by the caller (SimMi::PicturesOnDemand): pictures
    // each channel may still produce. Kept by channel number, so a channel
    // re-created by a restart keeps what it was granted.
    bool vencOnDemand = false;
    std::map<int, int> vencReleases;
    // Presentation times (µs) of each channel's newest pictures.
    std::map<int, std::deque<int64_t>> vencRecentPts;
    SedChn sed[MI_SED_MAX_CHN];

    // image signal processor
    MI_ISP_AE_Flicker_e flicker = E_MI_ISP_AE_FLICKER_OFF;
    std::string lastIqFile;
    bool iqServerOpen = false;

    // region unit
    bool rgnInited = false;
    MI_RGN_PaletteTable_t palette{};
    std::map<MI_RGN_HANDLE, std::unique_ptr<RgnRegion>> regions;

    // image analysis engines
    std::set<MI_IVE_HANDLE> ive;  // created engine handles

    // audio
    std::map<int, std::unique_ptr<AiDev>> ai;
    std::map<int, std::unique_ptr<AoDev>> ao;

    // raw frame ticker
    std::thread ticker;
    bool tickerStop = false;
    // When the ticker looks again: every frame due before it is handed out.
    std::atomic<int64_t> tickerWakeUs{0};
    bool tickerHeld = false;  // a test holds it, as a host that does not schedule it
};

Core& TheCore();

// Records a state change and wakes every waiter (lock held).
inline void Changed(Core& c) {
    ++c.changes;
    c.cv.notify_all();
    for (auto& kv : c.venc) {
        if (kv.second) kv.second->wake.notify_all();
    }
}

// Presentation time (microseconds) of a monotonic time.
int64_t PtsOfMonotonic(int64_t monotonicUs);

// --- frame sources (lock held) -------------------------------------------
// What reaches an output port: whether frames flow, their size and rate.
struct SourceState {
    bool live = false;
    int width = 0;
    int height = 0;
    MI_U32 fps = 0;
    bool mirror = false;  // orientation of the picture, sensor and rotation
    bool flip = false;
};
SourceState OutputOf(Core& c, const PortKey& out);
// Follows the bind into an input port.
SourceState InputOf(Core& c, const PortKey& in);
// The sensor's resolutions (lock held); an index out of range reads index 0.
const SensorRes& SensorResolution(const Core& c, int index);
int SensorResolutionCount(const Core& c);
// Takes the resolution list and capture window of the sensor control file
// (lock held); the current index falls back to 0 when the list shrank.
void SensorRefresh(Core& c);
MI_U32 SensorFps(const Core& c);
// The sensor frame number of a monotonic time (the burnt-in counter).
uint64_t SensorFrameIndex(const Core& c, int64_t monotonicUs);

// True when something is bound into or out of the given channel.
bool ChannelBound(const Core& c, int mod, int dev, int chn);

// Clears the raw output state of a port (its channel stopped or went).
void ResetRawPort(Core& c, const PortKey& key);
void ResetRawPortsOf(Core& c, int mod, int dev, int chn);

// Encoder and audio units (their files); called by MI_SYS_Exit with the
// lock held. The encoder channels are handed back so that the caller can
// join their workers once it has let go of the lock.
std::vector<std::unique_ptr<VencChannel>> VencShutdownAll(Core& c);
void AudioShutdownAll(Core& c);
void RgnShutdownAll(Core& c);

// Checks the public attribute of an audio input or output device (errors
// in the given unit's numbering); mi_ai.cpp.
MI_S32 AudioCheckAttr(MI_ModuleId_e unit, const MI_AUDIO_Attr_t& a);

// Draws the regions attached to a port onto an NV12 picture (takes the
// lock itself).
void DrawRegions(const PortKey& port, uint8_t* y, uint8_t* uv, int width, int height);

// The state dump (see StateDump in sim_control.h) with the lock held, and
// its board file (written through a rename; nothing without a board).
std::string StateDumpLocked(Core& c);
void WriteStateDump(const std::string& text);
// The encoder channel's line of the dump (mi_venc.cpp).
std::string VencDescribe(const VencChannel& ch);

// eventfd helpers: count up and down by one.
void FdSignal(int fd);
void FdConsume(int fd);

}  // namespace SimMi

// The video encoders. Each channel has a worker thread that, while the
// channel receives and its input is live, renders the scene at the input's
// frame rate, encodes it (or takes the next picture of a replay file) and
// queues the result for MI_VENC_GetStream.
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/mi/sim_control.h"
#include "sim/mi/sim_controls.h"
#include "sim/mi/sim_core.h"
#include "sim/mi/sim_scene.h"
#include "src/cg/board/clock.h"

using namespace SimMi;

namespace {

constexpr int64_t kVencIdleCheckUs = 100000;
constexpr size_t kVencDefaultDepth = 10;
constexpr size_t kVencRecentPts = 64;

// A picture queued, taken or given back. Only the channel's own waiters
// have anything to do about it: the worker when it waits for room, callers
// of MI_VENC_GetStream when they wait for a picture. A change announced to
// every waiter of the chip would wake them all on every picture, and they
// would queue up on the chip's lock in front of the reader of the picture.
void VencOutputMoved(Core& c, VencChannel& ch) {
    ++c.changes;
    if (ch.awaitingRoom) ch.wake.notify_all();
    if (ch.awaitingPictures > 0) c.cv.notify_all();
}

// A channel going keeps its taken pictures apart until they are given back.
void VencKeepTaken(Core& c, VencChannel& ch) {
    for (auto& kv : ch.taken) {
        const MI_U8* at = kv.second.data.data();
        c.vencTakenGone[at] = std::move(kv.second);
    }
    ch.taken.clear();
}

MI_S32 VencCheck(Core& c, MI_VENC_CHN chn, VencChannel** out) {
    if (!c.inited) return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_SYS_NOTREADY);
    if (chn < 0 || chn >= MI_VENC_MAX_CHN) return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_INVALID_CHNID);
    auto it = c.venc.find(chn);
    if (it == c.venc.end()) return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_UNEXIST);
    *out = it->second.get();
    return MI_SUCCESS;
}

Codec VencCodec(const VencChannel& ch) {
    switch (ch.attr.stVeAttr.eType) {
        case E_MI_VENC_MODTYPE_H265E: return Codec::H265;
        case E_MI_VENC_MODTYPE_JPEGE: return Codec::Jpeg;
        default: return Codec::H264;
    }
}

void VencPicSize(const MI_VENC_Attr_t& a, MI_U32* w, MI_U32* h, MI_U32* maxW, MI_U32* maxH) {
    if (a.eType == E_MI_VENC_MODTYPE_JPEGE) {
        *w = a.stAttrJpeg.u32PicWidth;
        *h = a.stAttrJpeg.u32PicHeight;
        *maxW = a.stAttrJpeg.u32MaxPicWidth;
        *maxH = a.stAttrJpeg.u32MaxPicHeight;
    } else {
        const MI_VENC_AttrH26x_t& x = a.eType == E_MI_VENC_MODTYPE_H265E ? a.stAttrH265e : a.stAttrH264e;
        *w = x.u32PicWidth;
        *h = x.u32PicHeight;
        *maxW = x.u32MaxPicWidth;
        *maxH = x.u32MaxPicHeight;
    }
}

// Rate control of the attributes: frame rate, GOP, rate and QP limits.
struct VencRc {
    RateControl rc = RateControl::Vbr;
    MI_U32 fpsNum = 0, fpsDen = 1, gop = 0, bitRate = 0, minQp = 0, maxQp = 0, fixQp = 0, qfactor = 0;
};

bool VencReadRc(const MI_VENC_ChnAttr_t& attr, VencRc* out) {
    const MI_VENC_RcAttr_t& r = attr.stRcAttr;
    MI_VENC_ModType_e t = attr.stVeAttr.eType;
    auto cbr = [&](const MI_VENC_RcCbr_t& x) {
        *out = VencRc{RateControl::Cbr, x.u32SrcFrmRateNum, x.u32SrcFrmRateDen, x.u32Gop, x.u32BitRate, 0, 0, 0, 0};
    };
    auto vbr = [&](const auto& x, RateControl kind) {
        *out = VencRc{kind, x.u32SrcFrmRateNum, x.u32SrcFrmRateDen, x.u32Gop, x.u32MaxBitRate,
                      x.u32MinQp, x.u32MaxQp, 0, 0};
    };
    auto fix = [&](const MI_VENC_RcFixQp_t& x) {
        *out = VencRc{RateControl::FixQp, x.u32SrcFrmRateNum, x.u32SrcFrmRateDen, x.u32Gop, 0, 0, 0, x.u32IQp, 0};
    };
    switch (r.eRcMode) {
        case E_MI_VENC_RC_MODE_H264CBR: if (t != E_MI_VENC_MODTYPE_H264E) return false; cbr(r.stAttrH264Cbr); break;
        case E_MI_VENC_RC_MODE_H264VBR: if (t != E_MI_VENC_MODTYPE_H264E) return false; vbr(r.stAttrH264Vbr, RateControl::Vbr); break;
        case E_MI_VENC_RC_MODE_H264FIXQP: if (t != E_MI_VENC_MODTYPE_H264E) return false; fix(r.stAttrH264FixQp); break;
        case E_MI_VENC_RC_MODE_H264AVBR:
            if (t != E_MI_VENC_MODTYPE_H264E) return false;
            vbr(r.stAttrH264Avbr, RateControl::Avbr);
            break;
        case E_MI_VENC_RC_MODE_H265CBR: if (t != E_MI_VENC_MODTYPE_H265E) return false; cbr(r.stAttrH265Cbr); break;
        case E_MI_VENC_RC_MODE_H265VBR: if (t != E_MI_VENC_MODTYPE_H265E) return false; vbr(r.stAttrH265Vbr, RateControl::Vbr); break;
        case E_MI_VENC_RC_MODE_H265FIXQP: if (t != E_MI_VENC_MODTYPE_H265E) return false; fix(r.stAttrH265FixQp); break;
        case E_MI_VENC_RC_MODE_H265AVBR:
            if (t != E_MI_VENC_MODTYPE_H265E) return false;
            vbr(r.stAttrH265Avbr, RateControl::Avbr);
            break;
        case E_MI_VENC_RC_MODE_MJPEGFIXQP:
            if (t != E_MI_VENC_MODTYPE_JPEGE) return false;
            *out = VencRc{RateControl::FixQp, r.stAttrMjpegFixQp.u32SrcFrmRateNum,
                          r.stAttrMjpegFixQp.u32SrcFrmRateDen, 1, 0, 0, 0, 0, r.stAttrMjpegFixQp.u32Qfactor};
            break;
        default:
            return false;
    }
    return true;
}

MI_S32 VencCheckAttr(const MI_VENC_ChnAttr_t& attr, VencRc* rc) {
    MI_VENC_ModType_e t = attr.stVeAttr.eType;
    if (t != E_MI_VENC_MODTYPE_H264E && t != E_MI_VENC_MODTYPE_H265E && t != E_MI_VENC_MODTYPE_JPEGE)
        return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_NOT_SUPPORT);
    MI_U32 w, h, maxW, maxH;
    VencPicSize(attr.stVeAttr, &w, &h, &maxW, &maxH);
    if (w < 16 || h < 16 || (w & 1) || (h & 1) || w > 4096 || h > 4096 || w > maxW || h > maxH)
        return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_ILLEGAL_PARAM);
    if (!VencReadRc(attr, rc)) return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_ILLEGAL_PARAM);
    if (rc->fpsNum == 0 || rc->fpsDen == 0 || rc->fpsNum / rc->fpsDen == 0)
        return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_ILLEGAL_PARAM);
    if (t != E_MI_VENC_MODTYPE_JPEGE && rc->gop == 0) return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_ILLEGAL_PARAM);
    if ((rc->rc == RateControl::Cbr || rc->rc == RateControl::Vbr || rc->rc == RateControl::Avbr) && rc->bitRate == 0)
        return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_ILLEGAL_PARAM);
    if (rc->maxQp > 51 || rc->minQp > rc->maxQp || rc->fixQp > 51 || rc->qfactor > 100)
        return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_ILLEGAL_PARAM);
    return MI_SUCCESS;
}

EncoderSettings VencSettings(const VencChannel& ch) {
    EncoderSettings s;
    VencRc rc;
    VencReadRc(ch.attr, &rc);
    MI_U32 w, h, maxW, maxH;
    VencPicSize(ch.attr.stVeAttr, &w, &h, &maxW, &maxH);
    s.codec = VencCodec(ch);
    s.width = static_cast<int>(w);
    s.height = static_cast<int>(h);
    s.fps = static_cast<int>(std::max<MI_U32>(1, rc.fpsNum / rc.fpsDen));
    s.gop = static_cast<int>(std::max<MI_U32>(1, rc.gop));
    s.rc = rc.rc;
    s.bitRate = rc.bitRate;
    s.minQp = static_cast<int>(ch.rcParam.u32MinQp);
    s.maxQp = static_cast<int>(ch.rcParam.u32MaxQp);
    s.fixQp = static_cast<int>(rc.fixQp);
    s.qfactor = static_cast<int>(ch.jpeg.u32Qfactor);
    const MI_VENC_AttrH26x_t& x =
        ch.attr.stVeAttr.eType == E_MI_VENC_MODTYPE_H265E ? ch.attr.stVeAttr.stAttrH265e : ch.attr.stVeAttr.stAttrH264e;
    s.refFrames = s.codec == Codec::Jpeg ? 1 : static_cast<int>(std::max<MI_U32>(1, x.u32RefNum));
    return s;
}

size_t VencCapacity(const Core& c, const VencChannel& ch) {
    auto it = c.depths.find(VencInputKey(ch));
    if (it != c.depths.end() && it->second.first > 0) return it->second.first;
    return kVencDefaultDepth;
}

// What the worker needs to build its picture source.
struct VencSourceChoice {
    std::string kind;  // "live" or "replay:<host path>"
    uint64_t version = 0;
    bool operator!=(const VencSourceChoice& o) const { return kind != o.kind || version != o.version; }
};

std::unique_ptr<PictureSource> VencMakeSource(int chn, const EncoderSettings& s, const VencSourceChoice& choice) {
    std::string error;
    if (choice.kind.compare(0, 7, "replay:") == 0) {
        auto src = MakeReplaySource(s.codec, choice.kind.substr(7), &error);
        if (src) return src;
        std::fprintf(stderr, "sim venc %d: %s; encoding live instead\n", chn, error.c_str());
    }
    auto enc = MakeLiveEncoder(s, &error);
    if (!enc) std::fprintf(stderr, "sim venc %d: %s\n", chn, error.c_str());
    return enc;
}

void VencWorker(VencChannel* ch) {
    Core& c = TheCore();
    std::unique_ptr<PictureSource> source;
    VencSourceChoice current;
    std::vector<uint8_t> frame;
    std::unique_lock<std::mutex> lock(c.mu);
    while (!ch->quit) {
        lock.unlock();
        std::shared_ptr<const EncoderControl> ctl = CurrentEncoderControl();
        lock.lock();
        if (ch->quit) break;
        int64_t now = Board::Clock::MonotonicUs();
        PortKey input = VencInputKey(*ch);
        SourceState in = InputOf(c, input);
        uint64_t seen = c.changes;
        if (!ch->recv || !in.live || ctl->stalled.count(ch->chn)) {
            ch->nextDueUs = 0;
            Board::Clock::WaitUntil(ch->wake, lock, now + kVencIdleCheckUs,
                                    [&] { return ch->quit || c.changes != seen; });
            continue;
        }
        int64_t due = now;
        if (c.vencOnDemand) {
            // A released picture waits for room rather than being dropped.
            int& released = c.vencReleases[ch->chn];
            if (released == 0 || ch->queue.size() + ch->taken.size() >= VencCapacity(c, *ch)) {
                ch->awaitingRoom = released != 0;
                Board::Clock::WaitUntil(ch->wake, lock, now + kVencIdleCheckUs,
                                        [&] { return ch->quit || c.changes != seen; });
                ch->awaitingRoom = false;
                continue;
            }
            --released;
            ch->nextDueUs = 0;
        } else {
            if (!ch->nextDueUs) ch->nextDueUs = now;
            if (now < ch->nextDueUs) {
                Board::Clock::WaitUntil(ch->wake, lock, std::min(ch->nextDueUs, now + kVencIdleCheckUs),
                                        [&] { return ch->quit || c.changes != seen; });
                continue;
            }
            int64_t interval = 1000000 / in.fps;
            // Pictures arrive at their times whether or not we kept up:
            // after a late wake-up only the newest one is still there.
            if (now - ch->nextDueUs >= interval) ch->nextDueUs += (now - ch->nextDueUs) / interval * interval;
            due = ch->nextDueUs;
            ch->nextDueUs += interval;
            if (ch->queue.size() + ch->taken.size() >= VencCapacity(c, *ch)) continue;  // output full: dropped
        }

        EncoderSettings settings = VencSettings(*ch);
        VencSourceChoice choice;
        choice.version = ch->settingsVersion;
        choice.kind = "live";
        if (ctl->BackendOf(ch->chn) == "replay") {
            // A clip of the channel's own size first, else the codec's clip.
            std::string codec = CodecName(settings.codec);
            auto path = ctl->replay.find(codec + "." + std::to_string(settings.width) + "x" +
                                         std::to_string(settings.height));
            if (path == ctl->replay.end()) path = ctl->replay.find(codec);
            if (path != ctl->replay.end()) choice.kind = "replay:" + ControlFilePath(path->second);
        }
        bool idr = ch->idrRequested;
        ch->idrRequested = false;
        uint64_t generation = ch->recvGeneration;
        SceneFrame scene;
        scene.width = settings.width;
        scene.height = settings.height;
        scene.mirror = in.mirror;
        scene.flip = in.flip;
        scene.frameIndex = SensorFrameIndex(c, due);
        scene.timeUs = due;
        PortKey sourcePort = c.binds.find(input)->second.src;  // live: the bind exists
        lock.unlock();

        if (!source || choice != current) {
            source = VencMakeSource(ch->chn, settings, choice);
            current = choice;
            idr = true;
        }
        EncodedPicture pic;
        bool ok = false;
        if (source) {
            const uint8_t* pixels = nullptr;
            if (source->NeedsFrames()) {
                RenderScene(scene, &frame);
                DrawRegions(sourcePort, frame.data(), frame.data() + static_cast<size_t>(scene.width) * scene.height,
                            scene.width, scene.height);
                pixels = frame.data();
            }
            std::string error;
            ok = source->Next(pixels, idr, &pic, &error);
            if (!ok && !error.empty()) {
                std::fprintf(stderr, "sim venc %d: %s\n", ch->chn, error.c_str());
                source.reset();
            }
        }
        lock.lock();
        if (!ok) {
            if (idr) ch->idrRequested = true;
            continue;
        }
        if (ch->quit || generation != ch->recvGeneration) continue;
        VencPicture out;
        out.data = std::move(pic.data);
        out.pts = PtsOfMonotonic(due);
        out.seq = ch->nextSeq++;
        out.key = pic.key;
        out.vclType = pic.vclType;
        out.nals = std::move(pic.nals);
        std::deque<int64_t>& recent = c.vencRecentPts[ch->chn];
        recent.push_back(out.pts);
        if (recent.size() > kVencRecentPts) recent.pop_front();
        ch->queue.push_back(std::move(out));
        FdSignal(ch->fd);
        VencOutputMoved(c, *ch);
    }
}

}  // namespace

namespace SimMi {

std::string VencDescribe(const VencChannel& ch) {
    VencRc rc;
    VencReadRc(ch.attr, &rc);
    MI_U32 w = 0, h = 0, maxW = 0, maxH = 0;
    VencPicSize(ch.attr.stVeAttr, &w, &h, &maxW, &maxH);
    Codec codec = VencCodec(ch);
    char text[320];
    if (codec == Codec::Jpeg) {
        std::snprintf(text, sizeof(text), "dev=%u codec=jpeg %ux%u rc=%d fps=%u/%u qfactor=%u recv=%d",
                      VencDevOf(ch), w, h, ch.attr.stRcAttr.eRcMode, rc.fpsNum, rc.fpsDen, ch.jpeg.u32Qfactor,
                      ch.recv ? 1 : 0);
    } else {
        const MI_VENC_AttrH26x_t& x =
            codec == Codec::H265 ? ch.attr.stVeAttr.stAttrH265e : ch.attr.stVeAttr.stAttrH264e;
        std::snprintf(text, sizeof(text),
                      "dev=%u codec=%s %ux%u rc=%d fps=%u/%u gop=%u bitrate=%u refs=%u minqp=%u maxqp=%u still=%u "
                      "sensitivity=%u input=%s recv=%d",
                      VencDevOf(ch), CodecName(codec), w, h, ch.attr.stRcAttr.eRcMode, rc.fpsNum, rc.fpsDen, rc.gop,
                      rc.bitRate, x.u32RefNum, ch.rcParam.u32MinQp, ch.rcParam.u32MaxQp,
                      ch.rcParam.u32MinStillPercent, ch.rcParam.u32MotionSensitivity,
                      ch.inputMode == E_MI_VENC_INPUT_MODE_NORMAL_FRAME ? "frame" : "ring", ch.recv ? 1 : 0);
    }
    return text;
}

void PicturesOnDemand(bool on) {
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    c.vencOnDemand = on;
    c.vencReleases.clear();
    Changed(c);
}

void ReleasePictures(int chn, int count) {
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    c.vencReleases[chn] += std::max(0, count);
    // Only that channel's worker reads it.
    ++c.changes;
    auto it = c.venc.find(chn);
    if (it != c.venc.end()) it->second->wake.notify_all();
}

std::vector<int64_t> RecentPicturePts(int chn) {
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    auto it = c.vencRecentPts.find(chn);
    if (it == c.vencRecentPts.end()) return {};
    return std::vector<int64_t>(it->second.begin(), it->second.end());
}

size_t PicturesOut() {
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    size_t out = c.vencTakenGone.size();
    for (const auto& kv : c.venc) out += kv.second->taken.size();
    return out;
}

std::vector<std::unique_ptr<VencChannel>> VencShutdownAll(Core& c) {
    std::vector<std::unique_ptr<VencChannel>> out;
    for (auto& kv : c.venc) {
        kv.second->quit = true;
        kv.second->wake.notify_all();
        if (kv.second->fd >= 0) ::close(kv.second->fd);
        kv.second->fd = -1;
        VencKeepTaken(c, *kv.second);
        out.push_back(std::move(kv.second));
    }
    c.venc.clear();
    Changed(c);
    return out;
}

}  // namespace SimMi

MI_S32 MI_VENC_CreateChn(MI_VENC_CHN chn, const MI_VENC_ChnAttr_t* attr) {
    SIM_MI_INJECT();
    if (!attr) return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    if (!c.inited) return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_SYS_NOTREADY);
    if (chn < 0 || chn >= MI_VENC_MAX_CHN) return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_INVALID_CHNID);
    if (c.venc.count(chn)) return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_EXIST);
    VencRc rc;
    if (MI_S32 e = VencCheckAttr(*attr, &rc)) return e;
    auto ch = std::make_unique<VencChannel>();
    ch->chn = chn;
    ch->attr = *attr;
    ch->rcParam.u32MaxQp = rc.maxQp ? rc.maxQp : 48;
    ch->rcParam.u32MinQp = rc.minQp ? rc.minQp : 12;
    ch->rcParam.u32MaxIQp = ch->rcParam.u32MaxQp;
    ch->rcParam.u32MinIQp = ch->rcParam.u32MinQp;
    ch->rcParam.s32IPQPDelta = -2;
    ch->rcParam.u32MinStillPercent = 10;
    ch->rcParam.u32MotionSensitivity = 0;
    ch->rcParam.u32MaxIPProp = 10;
    ch->jpeg.u32Qfactor = rc.qfactor ? rc.qfactor : 90;
    VencChannel* raw = ch.get();
    c.venc[chn] = std::move(ch);
    raw->worker = std::thread(VencWorker, raw);
    char name[16];
    std::snprintf(name, sizeof name, "sim_venc%d", static_cast<int>(chn));
    ::pthread_setname_np(raw->worker.native_handle(), name);
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_VENC_DestroyChn(MI_VENC_CHN chn) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::unique_ptr<VencChannel> dead;
    {
        std::lock_guard<std::mutex> lock(c.mu);
        VencChannel* ch;
        if (MI_S32 rc = VencCheck(c, chn, &ch)) return rc;
        if (ch->recv || ChannelBound(c, E_MI_MODULE_ID_VENC, 0, chn))
            return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_BUSY);
        ch->quit = true;
        ch->wake.notify_all();
        if (ch->fd >= 0) ::close(ch->fd);
        ch->fd = -1;
        VencKeepTaken(c, *ch);
        dead = std::move(c.venc[chn]);
        c.venc.erase(chn);
        c.depths.erase(VencInputKey(*dead));
        Changed(c);
    }
    if (dead->worker.joinable()) dead->worker.join();
    return MI_SUCCESS;
}

MI_S32 MI_VENC_GetChnAttr(MI_VENC_CHN chn, MI_VENC_ChnAttr_t* attr) {
    SIM_MI_INJECT();
    if (!attr) return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    VencChannel* ch;
    if (MI_S32 rc = VencCheck(c, chn, &ch)) return rc;
    *attr = ch->attr;
    return MI_SUCCESS;
}

MI_S32 MI_VENC_GetChnDevid(MI_VENC_CHN chn, MI_U32* devId) {
    SIM_MI_INJECT();
    if (!devId) return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    VencChannel* ch;
    if (MI_S32 rc = VencCheck(c, chn, &ch)) return rc;
    *devId = VencDevOf(*ch);
    return MI_SUCCESS;
}

MI_S32 MI_VENC_SetInputSourceConfig(MI_VENC_CHN chn, const MI_VENC_InputSourceConfig_t* config) {
    SIM_MI_INJECT();
    if (!config) return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    VencChannel* ch;
    if (MI_S32 rc = VencCheck(c, chn, &ch)) return rc;
    if (config->eInputSrcBufferMode > E_MI_VENC_INPUT_MODE_RING_HALF_FRM)
        return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_ILLEGAL_PARAM);
    if (ch->recv) return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_NOT_PERM);
    ch->inputMode = config->eInputSrcBufferMode;
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_VENC_GetRcParam(MI_VENC_CHN chn, MI_VENC_RcParam_t* param) {
    SIM_MI_INJECT();
    if (!param) return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    VencChannel* ch;
    if (MI_S32 rc = VencCheck(c, chn, &ch)) return rc;
    if (VencCodec(*ch) == Codec::Jpeg) return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_NOT_SUPPORT);
    *param = ch->rcParam;
    return MI_SUCCESS;
}

MI_S32 MI_VENC_SetRcParam(MI_VENC_CHN chn, const MI_VENC_RcParam_t* param) {
    SIM_MI_INJECT();
    if (!param) return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    VencChannel* ch;
    if (MI_S32 rc = VencCheck(c, chn, &ch)) return rc;
    if (VencCodec(*ch) == Codec::Jpeg) return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_NOT_SUPPORT);
    if (param->u32MaxQp > 51 || param->u32MinQp > param->u32MaxQp || param->u32MaxIQp > 51 ||
        param->u32MinIQp > param->u32MaxIQp || param->u32MinStillPercent > 100) {
        return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_ILLEGAL_PARAM);
    }
    ch->rcParam = *param;
    ++ch->settingsVersion;
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_VENC_GetJpegParam(MI_VENC_CHN chn, MI_VENC_ParamJpeg_t* param) {
    SIM_MI_INJECT();
    if (!param) return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    VencChannel* ch;
    if (MI_S32 rc = VencCheck(c, chn, &ch)) return rc;
    if (VencCodec(*ch) != Codec::Jpeg) return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_NOT_SUPPORT);
    *param = ch->jpeg;
    return MI_SUCCESS;
}

MI_S32 MI_VENC_SetJpegParam(MI_VENC_CHN chn, const MI_VENC_ParamJpeg_t* param) {
    SIM_MI_INJECT();
    if (!param) return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    VencChannel* ch;
    if (MI_S32 rc = VencCheck(c, chn, &ch)) return rc;
    if (VencCodec(*ch) != Codec::Jpeg) return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_NOT_SUPPORT);
    if (param->u32Qfactor < 1 || param->u32Qfactor > 100) return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_ILLEGAL_PARAM);
    ch->jpeg = *param;
    ++ch->settingsVersion;
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_VENC_GetFd(MI_VENC_CHN chn) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    VencChannel* ch;
    if (MI_S32 rc = VencCheck(c, chn, &ch)) return rc;
    if (ch->fd < 0) {
        ch->fd = ::eventfd(static_cast<unsigned>(ch->queue.size()), EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE);
        if (ch->fd < 0) return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_NOMEM);
    }
    return ch->fd;
}

MI_S32 MI_VENC_CloseFd(MI_VENC_CHN chn) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    VencChannel* ch;
    if (MI_S32 rc = VencCheck(c, chn, &ch)) return rc;
    if (ch->fd < 0) return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_NOT_PERM);
    ::close(ch->fd);
    ch->fd = -1;
    return MI_SUCCESS;
}

MI_S32 MI_VENC_StartRecvPic(MI_VENC_CHN chn) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    VencChannel* ch;
    if (MI_S32 rc = VencCheck(c, chn, &ch)) return rc;
    auto bind = c.binds.find(VencInputKey(*ch));
    // A line ring feeds only a channel set up for ring input.
    if (bind != c.binds.end() && bind->second.type == E_MI_SYS_BIND_TYPE_HW_RING &&
        ch->inputMode == E_MI_VENC_INPUT_MODE_NORMAL_FRAME) {
        return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_NOT_CONFIG);
    }
    if (!ch->recv) {
        ch->recv = true;
        ++ch->recvGeneration;
        ch->idrRequested = true;
        ch->nextDueUs = 0;
        Changed(c);
    }
    return MI_SUCCESS;
}

MI_S32 MI_VENC_StopRecvPic(MI_VENC_CHN chn) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    VencChannel* ch;
    if (MI_S32 rc = VencCheck(c, chn, &ch)) return rc;
    if (ch->recv) {
        ch->recv = false;
        ++ch->recvGeneration;
        Changed(c);
    }
    return MI_SUCCESS;
}

MI_S32 MI_VENC_RequestIdr(MI_VENC_CHN chn, MI_BOOL instant) {
    SIM_MI_INJECT();
    (void)instant;  // the next picture is an IDR picture either way
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    VencChannel* ch;
    if (MI_S32 rc = VencCheck(c, chn, &ch)) return rc;
    ch->idrRequested = true;
    return MI_SUCCESS;
}

MI_S32 MI_VENC_GetStream(MI_VENC_CHN chn, MI_VENC_Stream_t* stream, MI_S32 timeoutMs) {
    SIM_MI_INJECT();
    if (!stream || !stream->pstPack) return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_NULL_PTR);
    if (stream->u32PackCount < 1) return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_ILLEGAL_PARAM);
    Core& c = TheCore();
    std::unique_lock<std::mutex> lock(c.mu);
    VencChannel* ch;
    if (MI_S32 rc = VencCheck(c, chn, &ch)) return rc;
    uint64_t generation = c.generation;
    auto gone = [&] { return c.generation != generation || !c.venc.count(chn) || c.venc[chn].get() != ch; };
    if (ch->queue.empty() && timeoutMs != 0) {
        int64_t deadline = timeoutMs < 0 ? INT64_MAX : Board::Clock::MonotonicUs() + int64_t{timeoutMs} * 1000;
        ++ch->awaitingPictures;
        Board::Clock::WaitUntil(c.cv, lock, deadline, [&] { return gone() || !ch->queue.empty(); });
        if (!gone()) --ch->awaitingPictures;
    }
    if (gone()) return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_UNEXIST);
    if (ch->queue.empty()) return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_BUF_EMPTY);
    VencPicture& pic = ch->taken[ch->queue.front().seq] = std::move(ch->queue.front());
    ch->queue.pop_front();
    FdConsume(ch->fd);
    VencOutputMoved(c, *ch);

    Codec codec = VencCodec(*ch);
    MI_VENC_Pack_t& pack = stream->pstPack[0];
    std::memset(&pack, 0, sizeof(pack));
    pack.phyAddr = 0x60000000ULL + (static_cast<MI_PHY>(chn) << 24) + (pic.seq & 0xFFFF) * 0x100;
    pack.pu8Addr = pic.data.data();
    pack.u32Len = static_cast<MI_U32>(pic.data.size());
    pack.u64PTS = static_cast<MI_U64>(pic.pts);
    pack.bFrameEnd = TRUE;
    pack.u32Offset = 0;
    if (codec == Codec::Jpeg) {
        pack.stDataType.eJPEGEType = E_MI_VENC_JPEGE_PACK_PIC;
    } else if (codec == Codec::H265) {
        pack.stDataType.eH265EType = static_cast<MI_VENC_H265eNaluType_e>(pic.vclType);
    } else {
        pack.stDataType.eH264EType = static_cast<MI_VENC_H264eNaluType_e>(pic.vclType);
    }
    pack.u32DataNum = static_cast<MI_U32>(std::min<size_t>(pic.nals.size(), MI_VENC_MAX_PACK_NALS));
    for (MI_U32 i = 0; i < pack.u32DataNum; ++i) {
        MI_VENC_PackInfo_t& info = pack.asackInfo[i];
        if (codec == Codec::Jpeg) {
            info.stPackType.eJPEGEType = E_MI_VENC_JPEGE_PACK_PIC;
        } else if (codec == Codec::H265) {
            info.stPackType.eH265EType = static_cast<MI_VENC_H265eNaluType_e>(pic.nals[i].type);
        } else {
            info.stPackType.eH264EType = static_cast<MI_VENC_H264eNaluType_e>(pic.nals[i].type);
        }
        info.u32PackOffset = pic.nals[i].offset;
        info.u32PackLength = pic.nals[i].length;
    }
    stream->u32PackCount = 1;
    stream->u32Seq = pic.seq;
    if (codec == Codec::Jpeg) {
        stream->stJpegInfo = MI_VENC_StreamInfoJpeg_t{};
        stream->stJpegInfo.u32PicBytesNum = pack.u32Len;
        stream->stJpegInfo.u32Qfactor = ch->jpeg.u32Qfactor;
    } else {
        MI_VENC_StreamInfoH26x_t info{};
        info.u32PicBytesNum = pack.u32Len;
        info.u32StartQp = (ch->rcParam.u32MinQp + ch->rcParam.u32MaxQp) / 2;
        info.eRefType = pic.key ? E_MI_VENC_REF_IDR : E_MI_VENC_REF_P_TO_BASE;
        if (codec == Codec::H265) {
            stream->stH265Info = info;
        } else {
            stream->stH264Info = info;
        }
    }
    return MI_SUCCESS;
}

MI_S32 MI_VENC_ReleaseStream(MI_VENC_CHN chn, MI_VENC_Stream_t* stream) {
    SIM_MI_INJECT();
    if (!stream || !stream->pstPack) return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    // A picture of a channel that has gone since is given back all the
    // same, whether or not the system still runs.
    auto gone = c.vencTakenGone.find(stream->pstPack[0].pu8Addr);
    if (gone != c.vencTakenGone.end()) {
        c.vencTakenGone.erase(gone);
        return MI_SUCCESS;
    }
    VencChannel* ch;
    if (MI_S32 rc = VencCheck(c, chn, &ch)) return rc;
    auto it = ch->taken.find(stream->u32Seq);
    if (it == ch->taken.end() || stream->pstPack[0].pu8Addr != it->second.data.data())
        return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_ILLEGAL_PARAM);
    ch->taken.erase(it);
    VencOutputMoved(c, *ch);
    return MI_SUCCESS;
}

MI_S32 MI_VENC_Query(MI_VENC_CHN chn, MI_VENC_ChnStat_t* stat) {
    SIM_MI_INJECT();
    if (!stat) return Err(E_MI_MODULE_ID_VENC, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    VencChannel* ch;
    if (MI_S32 rc = VencCheck(c, chn, &ch)) return rc;
    std::memset(stat, 0, sizeof(*stat));
    for (const VencPicture& p : ch->queue) stat->u32LeftStreamBytes += static_cast<MI_U32>(p.data.size());
    stat->u32LeftStreamFrames = static_cast<MI_U32>(ch->queue.size());
    stat->u32CurPacks = stat->u32LeftStreamFrames;
    VencRc rc;
    VencReadRc(ch->attr, &rc);
    stat->u32FrmRateNum = rc.fpsNum;
    stat->u32FrmRateDen = rc.fpsDen;
    return MI_SUCCESS;
}

// The audio output unit: queued PCM plays in real time into a WAV file on
// the board ("/sim/audio/speaker.wav" for device 0, channel 0), with the
// device's gain and mute applied and idle time as silence, written as the
// clock seam moves on (at each call of the unit). Each enable of a channel
// starts a new file.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "sim/mi/sim_control.h"
#include "sim/mi/sim_core.h"
#include "sim/mi/sim_wav.h"
#include "src/cg/board/board_root.h"
#include "src/cg/board/clock.h"

using namespace SimMi;

namespace {

MI_S32 AoDevOf(Core& c, MI_AUDIO_DEV dev, AoDev** out, bool mustHaveAttr) {
    if (!c.inited) return Err(E_MI_MODULE_ID_AO, MI_ERR_REASON_SYS_NOTREADY);
    if (dev != 0) return Err(E_MI_MODULE_ID_AO, MI_ERR_REASON_INVALID_DEVID);
    auto& slot = c.ao[dev];
    if (!slot) slot = std::make_unique<AoDev>();
    if (mustHaveAttr && !slot->attrSet) return Err(E_MI_MODULE_ID_AO, MI_ERR_REASON_NOT_CONFIG);
    *out = slot.get();
    return MI_SUCCESS;
}

MI_S32 AoChnOf(Core& c, MI_AUDIO_DEV dev, MI_S32 chn, AoDev** d, AoChnState** ch) {
    if (MI_S32 rc = AoDevOf(c, dev, d, true)) return rc;
    if (!(*d)->enabled) return Err(E_MI_MODULE_ID_AO, MI_ERR_REASON_NOT_PERM);
    if (chn < 0 || chn >= static_cast<MI_S32>((*d)->attr.u32ChnCnt) || chn >= MI_AUDIO_MAX_CHN)
        return Err(E_MI_MODULE_ID_AO, MI_ERR_REASON_INVALID_CHNID);
    *ch = &(*d)->chn[chn];
    return MI_SUCCESS;
}

int AoChannels(const MI_AUDIO_Attr_t& a) { return a.eSoundmode == E_MI_AUDIO_SOUND_MODE_STEREO ? 2 : 1; }
int AoSampleBytes(const MI_AUDIO_Attr_t& a) { return a.eBitwidth == E_MI_AUDIO_BIT_WIDTH_24 ? 3 : 2; }
size_t AoFrameBytes(const MI_AUDIO_Attr_t& a) { return static_cast<size_t>(AoChannels(a) * AoSampleBytes(a)); }
size_t AoCapacity(const MI_AUDIO_Attr_t& a) {
    return static_cast<size_t>(a.u32FrmNum) * a.u32PtNumPerFrm * AoFrameBytes(a);
}
double AoBytesPerUs(const MI_AUDIO_Attr_t& a) {
    return static_cast<double>(a.eSamplerate) * AoFrameBytes(a) / 1e6;
}

constexpr double kAoIdleMaxUs = 60e6;

// Plays what the time since the last drain allows: those bytes leave the
// queue and go to the recording; time the queue ran dry plays silence, so
// gaps and pauses show in the recording at their length.
void AoDrain(const AoDev& d, AoChnState& ch, int64_t now) {
    double owed = static_cast<double>(now - ch.lastDrainUs) * AoBytesPerUs(d.attr) + ch.carry;
    ch.lastDrainUs = now;
    size_t frame = AoFrameBytes(d.attr);
    size_t n = static_cast<size_t>(owed) / frame * frame;
    ch.carry = owed - static_cast<double>(n);
    if (n == 0) return;
    const size_t queued = std::min(n, ch.queue.size());
    std::vector<uint8_t> out(ch.queue.begin(), ch.queue.begin() + static_cast<std::ptrdiff_t>(queued));
    ch.queue.erase(ch.queue.begin(), ch.queue.begin() + static_cast<std::ptrdiff_t>(queued));
    // A long idle stretch (a clock moved on by hours) is kept to a minute.
    const size_t idleMax = static_cast<size_t>(kAoIdleMaxUs * AoBytesPerUs(d.attr)) / frame * frame;
    out.resize(std::max(queued, std::min(n, queued + idleMax)), 0);
    if (d.mute) {
        std::fill(out.begin(), out.end(), 0);
    } else if (d.volumeDb != 0 && AoSampleBytes(d.attr) == 2) {
        double gain = std::pow(10.0, d.volumeDb / 20.0);
        for (size_t i = 0; i + 1 < out.size(); i += 2) {
            int16_t s = static_cast<int16_t>(out[i] | out[i + 1] << 8);
            long v = std::lround(s * gain);
            v = std::clamp(v, -32768L, 32767L);
            out[i] = static_cast<uint8_t>(v);
            out[i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8);
        }
    }
    if (!ch.wavPath.empty()) AppendWav(Board::Path(ch.wavPath), out.data(), out.size());
}

}  // namespace

namespace SimMi {

std::string SpeakerRecording(int dev, int chn) {
    if (dev == 0 && chn == 0) return "/sim/audio/speaker.wav";
    return "/sim/audio/speaker_" + std::to_string(dev) + "_" + std::to_string(chn) + ".wav";
}

}  // namespace SimMi

MI_S32 MI_AO_SetPubAttr(MI_AUDIO_DEV dev, const MI_AUDIO_Attr_t* attr) {
    SIM_MI_INJECT();
    if (!attr) return Err(E_MI_MODULE_ID_AO, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    AoDev* d;
    if (MI_S32 rc = AoDevOf(c, dev, &d, false)) return rc;
    if (d->enabled) return Err(E_MI_MODULE_ID_AO, MI_ERR_REASON_NOT_PERM);
    if (MI_S32 rc = AudioCheckAttr(E_MI_MODULE_ID_AO, *attr)) return rc;
    d->attr = *attr;
    d->attrSet = true;
    return MI_SUCCESS;
}

MI_S32 MI_AO_GetPubAttr(MI_AUDIO_DEV dev, MI_AUDIO_Attr_t* attr) {
    SIM_MI_INJECT();
    if (!attr) return Err(E_MI_MODULE_ID_AO, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    AoDev* d;
    if (MI_S32 rc = AoDevOf(c, dev, &d, true)) return rc;
    *attr = d->attr;
    return MI_SUCCESS;
}

MI_S32 MI_AO_Enable(MI_AUDIO_DEV dev) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    AoDev* d;
    if (MI_S32 rc = AoDevOf(c, dev, &d, true)) return rc;
    d->enabled = true;
    return MI_SUCCESS;
}

MI_S32 MI_AO_Disable(MI_AUDIO_DEV dev) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    AoDev* d;
    if (MI_S32 rc = AoDevOf(c, dev, &d, false)) return rc;
    for (const AoChnState& ch : d->chn) {
        if (ch.enabled) return Err(E_MI_MODULE_ID_AO, MI_ERR_REASON_BUSY);
    }
    d->enabled = false;
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_AO_EnableChn(MI_AUDIO_DEV dev, MI_AO_CHN chn) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    AoDev* d;
    AoChnState* ch;
    if (MI_S32 rc = AoChnOf(c, dev, chn, &d, &ch)) return rc;
    if (ch->enabled) return MI_SUCCESS;
    ch->enabled = true;
    ch->queue.clear();
    ch->carry = 0;
    ch->lastDrainUs = Board::Clock::MonotonicUs();
    ch->wavPath = SpeakerRecording(dev, chn);
    std::string host = Board::Path(ch->wavPath);
    std::string dir = host.substr(0, host.rfind('/'));
    ::mkdir(dir.c_str(), 0755);
    if (!StartWav(host, static_cast<int>(d->attr.eSamplerate), AoChannels(d->attr), 8 * AoSampleBytes(d->attr))) {
        std::fprintf(stderr, "sim ao: cannot write %s\n", host.c_str());
        ch->wavPath.clear();
    }
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_AO_DisableChn(MI_AUDIO_DEV dev, MI_AO_CHN chn) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    AoDev* d;
    AoChnState* ch;
    if (MI_S32 rc = AoChnOf(c, dev, chn, &d, &ch)) return rc;
    if (ch->enabled) AoDrain(*d, *ch, Board::Clock::MonotonicUs());
    ch->enabled = false;
    ch->queue.clear();  // what has not played yet is lost
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_AO_SetVolume(MI_AUDIO_DEV dev, MI_S32 volumeDb) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    AoDev* d;
    if (MI_S32 rc = AoDevOf(c, dev, &d, true)) return rc;
    if (!d->enabled) return Err(E_MI_MODULE_ID_AO, MI_ERR_REASON_NOT_PERM);
    if (volumeDb < -64 || volumeDb > 30) return Err(E_MI_MODULE_ID_AO, MI_ERR_REASON_ILLEGAL_PARAM);
    int64_t now = Board::Clock::MonotonicUs();
    for (AoChnState& ch : d->chn) {
        if (ch.enabled) AoDrain(*d, ch, now);  // what played so far played at the old gain
    }
    d->volumeDb = volumeDb;
    return MI_SUCCESS;
}

MI_S32 MI_AO_GetVolume(MI_AUDIO_DEV dev, MI_S32* volumeDb) {
    SIM_MI_INJECT();
    if (!volumeDb) return Err(E_MI_MODULE_ID_AO, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    AoDev* d;
    if (MI_S32 rc = AoDevOf(c, dev, &d, true)) return rc;
    if (!d->enabled) return Err(E_MI_MODULE_ID_AO, MI_ERR_REASON_NOT_PERM);
    *volumeDb = d->volumeDb;
    return MI_SUCCESS;
}

MI_S32 MI_AO_SetMute(MI_AUDIO_DEV dev, MI_BOOL mute) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    AoDev* d;
    if (MI_S32 rc = AoDevOf(c, dev, &d, true)) return rc;
    if (!d->enabled) return Err(E_MI_MODULE_ID_AO, MI_ERR_REASON_NOT_PERM);
    int64_t now = Board::Clock::MonotonicUs();
    for (AoChnState& ch : d->chn) {
        if (ch.enabled) AoDrain(*d, ch, now);
    }
    d->mute = mute != 0;
    return MI_SUCCESS;
}

MI_S32 MI_AO_GetMute(MI_AUDIO_DEV dev, MI_BOOL* mute) {
    SIM_MI_INJECT();
    if (!mute) return Err(E_MI_MODULE_ID_AO, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    AoDev* d;
    if (MI_S32 rc = AoDevOf(c, dev, &d, true)) return rc;
    *mute = d->mute;
    return MI_SUCCESS;
}

MI_S32 MI_AO_SendFrame(MI_AUDIO_DEV dev, MI_AO_CHN chn, const MI_AUDIO_Frame_t* frame, MI_S32 timeoutMs) {
    SIM_MI_INJECT();
    if (!frame || !frame->apVirAddr[0]) return Err(E_MI_MODULE_ID_AO, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::unique_lock<std::mutex> lock(c.mu);
    AoDev* d;
    AoChnState* ch;
    if (MI_S32 rc = AoChnOf(c, dev, chn, &d, &ch)) return rc;
    if (!ch->enabled) return Err(E_MI_MODULE_ID_AO, MI_ERR_REASON_NOT_PERM);
    const bool stereo = AoChannels(d->attr) == 2;
    if (stereo && !frame->apVirAddr[1]) return Err(E_MI_MODULE_ID_AO, MI_ERR_REASON_NULL_PTR);
    const size_t sample = static_cast<size_t>(AoSampleBytes(d->attr));
    const size_t len = frame->u32Len - frame->u32Len % sample;
    const size_t need = stereo ? 2 * len : len;
    if (len == 0 || need > AoCapacity(d->attr)) return Err(E_MI_MODULE_ID_AO, MI_ERR_REASON_ILLEGAL_PARAM);
    const uint64_t generation = c.generation;
    const int64_t deadline = timeoutMs < 0 ? INT64_MAX : Board::Clock::MonotonicUs() + int64_t{timeoutMs} * 1000;
    for (;;) {
        int64_t now = Board::Clock::MonotonicUs();
        AoDrain(*d, *ch, now);
        size_t used = ch->queue.size();
        if (AoCapacity(d->attr) - used >= need) break;
        if (now >= deadline) return Err(E_MI_MODULE_ID_AO, MI_ERR_REASON_BUF_FULL);
        // Room appears as the queue plays.
        double missing = static_cast<double>(need - (AoCapacity(d->attr) - used));
        int64_t room = now + static_cast<int64_t>(std::ceil(missing / AoBytesPerUs(d->attr)));
        uint64_t seen = c.changes;
        Board::Clock::WaitUntil(c.cv, lock, std::min(room, deadline),
                                [&] { return c.generation != generation || c.changes != seen; });
        if (c.generation != generation) return Err(E_MI_MODULE_ID_AO, MI_ERR_REASON_SYS_NOTREADY);
        if (!ch->enabled) return Err(E_MI_MODULE_ID_AO, MI_ERR_REASON_NOT_PERM);
    }
    const uint8_t* left = static_cast<const uint8_t*>(frame->apVirAddr[0]);
    if (!stereo) {
        ch->queue.insert(ch->queue.end(), left, left + len);
    } else {
        const uint8_t* right = static_cast<const uint8_t*>(frame->apVirAddr[1]);
        for (size_t i = 0; i < len; i += sample) {
            ch->queue.insert(ch->queue.end(), left + i, left + i + sample);
            ch->queue.insert(ch->queue.end(), right + i, right + i + sample);
        }
    }
    return MI_SUCCESS;
}

MI_S32 MI_AO_QueryChnStat(MI_AUDIO_DEV dev, MI_AO_CHN chn, MI_AO_ChnState_t* state) {
    SIM_MI_INJECT();
    if (!state) return Err(E_MI_MODULE_ID_AO, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    AoDev* d;
    AoChnState* ch;
    if (MI_S32 rc = AoChnOf(c, dev, chn, &d, &ch)) return rc;
    if (!ch->enabled) return Err(E_MI_MODULE_ID_AO, MI_ERR_REASON_NOT_PERM);
    AoDrain(*d, *ch, Board::Clock::MonotonicUs());
    state->u32ChnTotalNum = static_cast<MI_U32>(AoCapacity(d->attr));
    state->u32ChnBusyNum = static_cast<MI_U32>(ch->queue.size());
    state->u32ChnFreeNum = state->u32ChnTotalNum - state->u32ChnBusyNum;
    return MI_SUCCESS;
}

MI_S32 MI_AO_ClearChnBuf(MI_AUDIO_DEV dev, MI_AO_CHN chn) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    AoDev* d;
    AoChnState* ch;
    if (MI_S32 rc = AoChnOf(c, dev, chn, &d, &ch)) return rc;
    if (!ch->enabled) return Err(E_MI_MODULE_ID_AO, MI_ERR_REASON_NOT_PERM);
    AoDrain(*d, *ch, Board::Clock::MonotonicUs());
    ch->queue.clear();
    ch->carry = 0;
    Changed(c);
    return MI_SUCCESS;
}

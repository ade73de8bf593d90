// The audio input unit: frames of a tone, a WAV file or silence, handed out
// in real time (one frame per frame duration of the presentation clock).
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "sim/mi/sim_controls.h"
#include "sim/mi/sim_core.h"
#include "sim/mi/sim_wav.h"
#include "src/cg/board/clock.h"

using namespace SimMi;

namespace {

MI_S32 AiDevOf(Core& c, MI_AUDIO_DEV dev, AiDev** out, bool mustHaveAttr) {
    if (!c.inited) return Err(E_MI_MODULE_ID_AI, MI_ERR_REASON_SYS_NOTREADY);
    if (dev != 0) return Err(E_MI_MODULE_ID_AI, MI_ERR_REASON_INVALID_DEVID);
    auto& slot = c.ai[dev];
    if (!slot) slot = std::make_unique<AiDev>();
    if (mustHaveAttr && !slot->attrSet) return Err(E_MI_MODULE_ID_AI, MI_ERR_REASON_NOT_CONFIG);
    *out = slot.get();
    return MI_SUCCESS;
}

// A channel of an enabled device (the channel itself need not be enabled).
MI_S32 AiChnOf(Core& c, MI_AUDIO_DEV dev, MI_S32 chn, AiDev** d, AiChnState** ch) {
    if (MI_S32 rc = AiDevOf(c, dev, d, true)) return rc;
    if (!(*d)->enabled) return Err(E_MI_MODULE_ID_AI, MI_ERR_REASON_NOT_PERM);
    if (chn < 0 || chn >= static_cast<MI_S32>((*d)->attr.u32ChnCnt) || chn >= MI_AUDIO_MAX_CHN)
        return Err(E_MI_MODULE_ID_AI, MI_ERR_REASON_INVALID_CHNID);
    *ch = &(*d)->chn[chn];
    return MI_SUCCESS;
}

int64_t AiFrameUs(const MI_AUDIO_Attr_t& a) {
    return static_cast<int64_t>(a.u32PtNumPerFrm) * 1000000 / static_cast<int64_t>(a.eSamplerate);
}

// The WAV file of the microphone, read once per change of the file.
std::shared_ptr<const WavData> AiWav(const std::string& devicePath) {
    // Never destroyed: a capture may still run while the process exits.
    struct Cache {
        std::mutex mu;
        std::string key;
        std::shared_ptr<const WavData> wav;
    };
    static auto* cache = new Cache;
    std::string host = ControlFilePath(devicePath);
    struct stat st;
    if (host.empty() || ::stat(host.c_str(), &st) != 0) return nullptr;
    std::string stamp = host + ':' + std::to_string(st.st_size) + ':' + std::to_string(st.st_mtim.tv_sec) + '.' +
                        std::to_string(st.st_mtim.tv_nsec);
    std::lock_guard<std::mutex> lock(cache->mu);
    if (stamp != cache->key) {
        auto wav = std::make_shared<WavData>();
        std::string error;
        cache->wav = ReadWav(host, wav.get(), &error) && !wav->samples.empty() ? wav : nullptr;
        cache->key = stamp;
    }
    return cache->wav;
}

// Samples of frame `index` (frame length n) at the attribute's rate.
void AiSamples(const AudioControl& ctl, const WavData* wav, int rate, uint64_t index, int n, int16_t* out) {
    uint64_t first = index * static_cast<uint64_t>(n);
    if (ctl.source == "wav" && wav) {
        size_t frames = wav->samples.size() / wav->channels;
        for (int i = 0; i < n; ++i) {
            uint64_t at = (first + i) * static_cast<uint64_t>(wav->rate) / static_cast<uint64_t>(rate);
            out[i] = wav->samples[(at % frames) * wav->channels];
        }
    } else if (ctl.source == "tone") {
        double amp = 32767.0 * ctl.toneLevel / 100.0;
        for (int i = 0; i < n; ++i) {
            double t = static_cast<double>(first + i) / rate;
            out[i] = static_cast<int16_t>(std::lround(amp * std::sin(2 * M_PI * ctl.toneHz * t)));
        }
    } else {
        std::fill(out, out + n, 0);
    }
}

}  // namespace

namespace SimMi {

void AudioShutdownAll(Core& c) {
    c.ai.clear();
    c.ao.clear();
}

MI_S32 AudioCheckAttr(MI_ModuleId_e unit, const MI_AUDIO_Attr_t& a) {
    bool rateOk = a.eSamplerate == E_MI_AUDIO_SAMPLE_RATE_8000 || a.eSamplerate == E_MI_AUDIO_SAMPLE_RATE_16000 ||
                  a.eSamplerate == E_MI_AUDIO_SAMPLE_RATE_32000 || a.eSamplerate == E_MI_AUDIO_SAMPLE_RATE_48000;
    if (!rateOk || a.eBitwidth > E_MI_AUDIO_BIT_WIDTH_24 || a.eSoundmode > E_MI_AUDIO_SOUND_MODE_STEREO ||
        a.u32PtNumPerFrm == 0 || a.u32PtNumPerFrm > 8192 || a.u32FrmNum == 0 || a.u32FrmNum > 64 ||
        a.u32ChnCnt == 0 || a.u32ChnCnt > MI_AUDIO_MAX_CHN) {
        return Err(unit, MI_ERR_REASON_ILLEGAL_PARAM);
    }
    return MI_SUCCESS;
}

}  // namespace SimMi

MI_S32 MI_AI_SetPubAttr(MI_AUDIO_DEV dev, const MI_AUDIO_Attr_t* attr) {
    SIM_MI_INJECT();
    if (!attr) return Err(E_MI_MODULE_ID_AI, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    AiDev* d;
    if (MI_S32 rc = AiDevOf(c, dev, &d, false)) return rc;
    if (d->enabled) return Err(E_MI_MODULE_ID_AI, MI_ERR_REASON_NOT_PERM);
    if (MI_S32 rc = AudioCheckAttr(E_MI_MODULE_ID_AI, *attr)) return rc;
    d->attr = *attr;
    d->attrSet = true;
    return MI_SUCCESS;
}

MI_S32 MI_AI_GetPubAttr(MI_AUDIO_DEV dev, MI_AUDIO_Attr_t* attr) {
    SIM_MI_INJECT();
    if (!attr) return Err(E_MI_MODULE_ID_AI, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    AiDev* d;
    if (MI_S32 rc = AiDevOf(c, dev, &d, true)) return rc;
    *attr = d->attr;
    return MI_SUCCESS;
}

MI_S32 MI_AI_Enable(MI_AUDIO_DEV dev) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    AiDev* d;
    if (MI_S32 rc = AiDevOf(c, dev, &d, true)) return rc;
    d->enabled = true;
    return MI_SUCCESS;
}

MI_S32 MI_AI_Disable(MI_AUDIO_DEV dev) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    AiDev* d;
    if (MI_S32 rc = AiDevOf(c, dev, &d, false)) return rc;
    for (const AiChnState& ch : d->chn) {
        if (ch.enabled) return Err(E_MI_MODULE_ID_AI, MI_ERR_REASON_BUSY);
    }
    d->enabled = false;
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_AI_EnableChn(MI_AUDIO_DEV dev, MI_AI_CHN chn) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    AiDev* d;
    AiChnState* ch;
    if (MI_S32 rc = AiChnOf(c, dev, chn, &d, &ch)) return rc;
    if (!ch->enabled) {
        ch->enabled = true;
        ch->startUs = Board::Clock::MonotonicUs();
        ch->nextFrame = 0;
        ch->seq = 0;
        Changed(c);
    }
    return MI_SUCCESS;
}

MI_S32 MI_AI_DisableChn(MI_AUDIO_DEV dev, MI_AI_CHN chn) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    AiDev* d;
    AiChnState* ch;
    if (MI_S32 rc = AiChnOf(c, dev, chn, &d, &ch)) return rc;
    ch->enabled = false;
    ch->vqeEnabled = false;
    ch->aedEnabled = false;
    Changed(c);
    return MI_SUCCESS;
}

MI_S32 MI_AI_SetVqeVolume(MI_AUDIO_DEV dev, MI_AI_CHN chn, MI_S32 volume) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    AiDev* d;
    AiChnState* ch;
    if (MI_S32 rc = AiChnOf(c, dev, chn, &d, &ch)) return rc;
    if (volume < 0 || volume > 21) return Err(E_MI_MODULE_ID_AI, MI_ERR_REASON_ILLEGAL_PARAM);
    ch->vqeVolume = volume;
    return MI_SUCCESS;
}

MI_S32 MI_AI_GetVqeVolume(MI_AUDIO_DEV dev, MI_AI_CHN chn, MI_S32* volume) {
    SIM_MI_INJECT();
    if (!volume) return Err(E_MI_MODULE_ID_AI, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    AiDev* d;
    AiChnState* ch;
    if (MI_S32 rc = AiChnOf(c, dev, chn, &d, &ch)) return rc;
    *volume = ch->vqeVolume;
    return MI_SUCCESS;
}

MI_S32 MI_AI_SetVqeAttr(MI_AUDIO_DEV dev, MI_AI_CHN chn, MI_AUDIO_DEV aoDev, MI_S32 aoChn,
                        const MI_AI_VqeConfig_t* config) {
    SIM_MI_INJECT();
    if (!config) return Err(E_MI_MODULE_ID_AI, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    AiDev* d;
    AiChnState* ch;
    if (MI_S32 rc = AiChnOf(c, dev, chn, &d, &ch)) return rc;
    if (!ch->enabled || ch->vqeEnabled) return Err(E_MI_MODULE_ID_AI, MI_ERR_REASON_NOT_PERM);
    if (config->s32WorkSampleRate != d->attr.eSamplerate || (config->s32FrameSample != 128 && config->s32FrameSample != 256) ||
        config->u32ChnNum < 1 || config->u32ChnNum > 2) {
        return Err(E_MI_MODULE_ID_AI, MI_ERR_REASON_ILLEGAL_PARAM);
    }
    if (config->bAecOpen) {
        // Echo cancellation needs the output channel as its reference.
        auto ao = c.ao.find(aoDev);
        if (ao == c.ao.end() || !ao->second->enabled || aoChn < 0 || aoChn >= MI_AUDIO_MAX_CHN ||
            !ao->second->chn[aoChn].enabled) {
            return Err(E_MI_MODULE_ID_AI, MI_ERR_REASON_NOT_PERM);
        }
    }
    ch->vqe = *config;
    ch->vqeSet = true;
    return MI_SUCCESS;
}

MI_S32 MI_AI_EnableVqe(MI_AUDIO_DEV dev, MI_AI_CHN chn) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    AiDev* d;
    AiChnState* ch;
    if (MI_S32 rc = AiChnOf(c, dev, chn, &d, &ch)) return rc;
    if (!ch->vqeSet) return Err(E_MI_MODULE_ID_AI, MI_ERR_REASON_NOT_CONFIG);
    ch->vqeEnabled = true;
    return MI_SUCCESS;
}

MI_S32 MI_AI_DisableVqe(MI_AUDIO_DEV dev, MI_AI_CHN chn) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    AiDev* d;
    AiChnState* ch;
    if (MI_S32 rc = AiChnOf(c, dev, chn, &d, &ch)) return rc;
    ch->vqeEnabled = false;
    return MI_SUCCESS;
}

MI_S32 MI_AI_SetAedAttr(MI_AUDIO_DEV dev, MI_AI_CHN chn, const MI_AI_AedConfig_t* config) {
    SIM_MI_INJECT();
    if (!config) return Err(E_MI_MODULE_ID_AI, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    AiDev* d;
    AiChnState* ch;
    if (MI_S32 rc = AiChnOf(c, dev, chn, &d, &ch)) return rc;
    if (config->eSensitivity > 2) return Err(E_MI_MODULE_ID_AI, MI_ERR_REASON_ILLEGAL_PARAM);
    ch->aed = *config;
    ch->aedSet = true;
    return MI_SUCCESS;
}

MI_S32 MI_AI_EnableAed(MI_AUDIO_DEV dev, MI_AI_CHN chn) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    AiDev* d;
    AiChnState* ch;
    if (MI_S32 rc = AiChnOf(c, dev, chn, &d, &ch)) return rc;
    if (!ch->aedSet) return Err(E_MI_MODULE_ID_AI, MI_ERR_REASON_NOT_CONFIG);
    if (!ch->enabled) return Err(E_MI_MODULE_ID_AI, MI_ERR_REASON_NOT_PERM);
    ch->aedEnabled = true;
    return MI_SUCCESS;
}

MI_S32 MI_AI_DisableAed(MI_AUDIO_DEV dev, MI_AI_CHN chn) {
    SIM_MI_INJECT();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    AiDev* d;
    AiChnState* ch;
    if (MI_S32 rc = AiChnOf(c, dev, chn, &d, &ch)) return rc;
    ch->aedEnabled = false;
    return MI_SUCCESS;
}

MI_S32 MI_AI_GetAedResult(MI_AUDIO_DEV dev, MI_AI_CHN chn, MI_AI_AedResult_t* result) {
    SIM_MI_INJECT();
    if (!result) return Err(E_MI_MODULE_ID_AI, MI_ERR_REASON_NULL_PTR);
    std::shared_ptr<const AudioControl> ctl = CurrentAudioControl();
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    AiDev* d;
    AiChnState* ch;
    if (MI_S32 rc = AiChnOf(c, dev, chn, &d, &ch)) return rc;
    if (!ch->aedEnabled) return Err(E_MI_MODULE_ID_AI, MI_ERR_REASON_NOT_PERM);
    result->bAcousticEventDetected = ctl->event == "crying";
    result->bLoudSoundDetected = ctl->event == "loud";
    return MI_SUCCESS;
}

MI_S32 MI_AI_GetFrame(MI_AUDIO_DEV dev, MI_AI_CHN chn, MI_AUDIO_Frame_t* frame, MI_AUDIO_AecFrame_t* aec,
                      MI_S32 timeoutMs) {
    SIM_MI_INJECT();
    if (!frame) return Err(E_MI_MODULE_ID_AI, MI_ERR_REASON_NULL_PTR);
    std::shared_ptr<const AudioControl> ctl = CurrentAudioControl();
    std::shared_ptr<const WavData> wav = ctl->source == "wav" ? AiWav(ctl->wav) : nullptr;
    Core& c = TheCore();
    std::unique_lock<std::mutex> lock(c.mu);
    AiDev* d;
    AiChnState* ch;
    if (MI_S32 rc = AiChnOf(c, dev, chn, &d, &ch)) return rc;
    if (!ch->enabled) return Err(E_MI_MODULE_ID_AI, MI_ERR_REASON_NOT_PERM);
    const uint64_t generation = c.generation;
    const int64_t frameUs = AiFrameUs(d->attr);
    const int64_t deadline = timeoutMs < 0 ? INT64_MAX : Board::Clock::MonotonicUs() + int64_t{timeoutMs} * 1000;
    for (;;) {
        int64_t now = Board::Clock::MonotonicUs();
        uint64_t ready = static_cast<uint64_t>(std::max<int64_t>(0, now - ch->startUs) / frameUs);
        // Frames older than the unit's buffer are lost.
        if (ready > ch->nextFrame + d->attr.u32FrmNum) ch->nextFrame = ready - d->attr.u32FrmNum;
        if (ch->nextFrame < ready) break;
        int64_t due = ch->startUs + static_cast<int64_t>(ch->nextFrame + 1) * frameUs;
        if (now >= deadline) return Err(E_MI_MODULE_ID_AI, MI_ERR_REASON_BUF_EMPTY);
        uint64_t seen = c.changes;
        Board::Clock::WaitUntil(c.cv, lock, std::min(due, deadline),
                                [&] { return c.generation != generation || c.changes != seen; });
        if (c.generation != generation) return Err(E_MI_MODULE_ID_AI, MI_ERR_REASON_SYS_NOTREADY);
        if (!ch->enabled) return Err(E_MI_MODULE_ID_AI, MI_ERR_REASON_NOT_PERM);
    }
    const uint64_t index = ch->nextFrame++;
    const int n = static_cast<int>(d->attr.u32PtNumPerFrm);
    const bool wide = d->attr.eBitwidth == E_MI_AUDIO_BIT_WIDTH_24;
    const size_t bytes = static_cast<size_t>(n) * (wide ? 3 : 2);
    std::vector<int16_t> pcm(n);
    AiSamples(*ctl, wav.get(), static_cast<int>(d->attr.eSamplerate), index, n, pcm.data());
    std::vector<uint8_t> buf(bytes);
    for (int i = 0; i < n; ++i) {
        uint16_t v = static_cast<uint16_t>(pcm[i]);
        if (wide) {
            buf[3 * i] = 0;
            buf[3 * i + 1] = static_cast<uint8_t>(v);
            buf[3 * i + 2] = static_cast<uint8_t>(v >> 8);
        } else {
            buf[2 * i] = static_cast<uint8_t>(v);
            buf[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
    }
    std::memset(frame, 0, sizeof(*frame));
    frame->eBitwidth = d->attr.eBitwidth;
    frame->eSoundmode = d->attr.eSoundmode;
    frame->u32Len = static_cast<MI_U32>(bytes);
    frame->u32Seq = ch->seq++;
    frame->u64TimeStamp = static_cast<MI_U64>(PtsOfMonotonic(ch->startUs + static_cast<int64_t>(index) * frameUs));
    // Moving a vector keeps its data where it is, so the buffer address
    // handed out is also the key that gives it back.
    if (d->attr.eSoundmode == E_MI_AUDIO_SOUND_MODE_STEREO) {
        std::vector<uint8_t> copy = buf;
        void* second = copy.data();
        frame->apVirAddr[1] = second;
        ch->taken[second] = std::move(copy);
    }
    void* first = buf.data();
    frame->apVirAddr[0] = first;
    ch->taken[first] = std::move(buf);
    if (aec) {
        std::memset(aec, 0, sizeof(*aec));
        if (ch->vqeEnabled && ch->vqe.bAecOpen) {
            std::vector<uint8_t> ref(bytes, 0);
            void* where = ref.data();
            aec->stRefFrame = *frame;
            aec->stRefFrame.apVirAddr[0] = where;
            ch->taken[where] = std::move(ref);
            aec->stRefFrame.apVirAddr[1] = nullptr;
            aec->bValid = TRUE;
        }
    }
    return MI_SUCCESS;
}

MI_S32 MI_AI_ReleaseFrame(MI_AUDIO_DEV dev, MI_AI_CHN chn, MI_AUDIO_Frame_t* frame, MI_AUDIO_AecFrame_t* aec) {
    SIM_MI_INJECT();
    if (!frame) return Err(E_MI_MODULE_ID_AI, MI_ERR_REASON_NULL_PTR);
    Core& c = TheCore();
    std::lock_guard<std::mutex> lock(c.mu);
    AiDev* d;
    AiChnState* ch;
    if (MI_S32 rc = AiChnOf(c, dev, chn, &d, &ch)) return rc;
    if (!ch->taken.erase(frame->apVirAddr[0])) return Err(E_MI_MODULE_ID_AI, MI_ERR_REASON_ILLEGAL_PARAM);
    if (frame->apVirAddr[1]) ch->taken.erase(frame->apVirAddr[1]);
    if (aec && aec->bValid) ch->taken.erase(aec->stRefFrame.apVirAddr[0]);
    return MI_SUCCESS;
}

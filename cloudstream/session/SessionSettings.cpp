#include "cloudstream/session/SessionSettings.h"

#include <cstring>
#include <mutex>

void SessionSettings::Reset() {
    std::lock_guard<RankedMutex> lock(m_lock);
    std::memset(&m_param, 0, sizeof m_param);
    m_param.dwSamplingRate = 48000;
    m_param.bufDuration = 10;
    m_param.eventSpan = 20;
    m_param.flags.bSupportXMPP = 1;
    m_param.flags.bEnableRecord = 1;
    m_param.flags.bSupportLiveCtrl = 1;
    Publish();
}

StreamParam SessionSettings::Get() const {
    std::lock_guard<RankedMutex> lock(m_lock);
    return m_param;
}

void SessionSettings::Set(const StreamParam& next) {
    std::lock_guard<RankedMutex> lock(m_lock);
    m_param = next;
    Publish();
}

uint8_t SessionSettings::SetMute(uint8_t mute) {
    std::lock_guard<RankedMutex> lock(m_lock);
    const uint8_t before = m_param.bMute;
    m_param.bMute = mute;
    Publish();
    return before;
}

uint8_t SessionSettings::SetFaceInStream(uint8_t on) {
    std::lock_guard<RankedMutex> lock(m_lock);
    const uint8_t before = m_param.flags.bFaceInStream;
    m_param.flags.bFaceInStream = on;
    Publish();
    return before;
}

void SessionSettings::SetP2pViewers(int viewers) {
    std::lock_guard<RankedMutex> lock(m_lock);
    m_param.p2pViewers = viewers;
}

uint32_t SessionSettings::SwitchesOf(const StreamParam& p) {
    const struct {
        uint8_t value;
        Switch bit;
    } fields[] = {
        {p.bSupportStatic, kStatic},
        {p.bMute, kMute},
        {p.flags.bSupportXMPP, kXmpp},
        {p.flags.bEnableRecord, kEnableRecord},
        {p.flags.bP2pLivePreview, kP2pLivePreview},
        {p.flags.bOnlyUploadEventStream, kOnlyEventStream},
        {p.flags.bSupportLiveCtrl, kLiveCtrl},
        {p.flags.bAudioFirst, kAudioFirst},
        {p.flags.bConfigDirect, kConfigDirect},
        {p.flags.bFaceInStream, kFaceInStream},
        {p.flags.bCommonThirdEvent, kCommonThirdEvent},
        {p.flags.bClientId, kClientId},
        {p.flags.bTimelineFill, kTimelineFill},
    };
    uint32_t bits = 0;
    for (const auto& field : fields) {
        if (field.value) bits |= field.bit;
    }
    return bits;
}

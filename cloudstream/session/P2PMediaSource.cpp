#include "cloudstream/session/P2PMediaSource.h"

#include <climits>

#include "cloudstream/buffers/AudioTalk.h"
#include "cloudstream/config/ConfigData.h"
#include "cloudstream/p2p/P2PNew.h"
#include "cloudstream/relay/StreamHelpers.h"
#include "cloudstream/session/StreamMgr.h"

CStreamMgrMediaSource::Links CStreamMgrMediaSource::ProductLinks() {
    Links links;
    links.manager = []() -> StreamMgr& { return StreamMgr::Instance(); };
    links.config = []() -> ConfigData& { return *ConfigData::Instance(); };
    links.talkPlayer = [] { return &CAudioTalk::Instance(); };
    return links;
}

CStreamMgrMediaSource::CStreamMgrMediaSource(Links links) : m_links(std::move(links)) {}

bool CStreamMgrMediaSource::HasChannel(int64_t channel) {
    return channel >= INT_MIN && channel <= INT_MAX && m_links.manager().HasChannel(static_cast<int>(channel));
}

void* CStreamMgrMediaSource::GetPlayHandle(int channel, int64_t startMs, int64_t endMs) {
    return m_links.manager().GetPlayHandle(channel, startMs, endMs, 0);
}

int CStreamMgrMediaSource::GetP2PData(uint8_t* buffer, int size, P2PReadInfo* info, int first, void* handle,
                                      int channel, bool live) {
    PlaybackFrameInfo frame{};
    const int n = m_links.manager().GetP2PData(buffer, size, &frame, first, handle, channel, live ? 1 : 0, nullptr);
    if (info) *info = P2PReadInfo{frame.withConfig, frame.utcMs};
    return n;
}

int CStreamMgrMediaSource::GetP2PStreamStat(void* handle, int channel, P2pPlayHandleStat* out) {
    return m_links.manager().GetP2PStreamStat(handle, channel, out);
}

void CStreamMgrMediaSource::ReleasePlayHandle(void* handle, int channel) {
    m_links.manager().ReleasePlayHandle(handle, channel);
}

void CStreamMgrMediaSource::ClosePlayback(void* handle) { m_links.manager().ClosePlayback(0, handle); }

void CStreamMgrMediaSource::SetPlaybackSpeed(void* handle, int speed) {
    m_links.manager().SetPlaybackSpeed(0, handle, speed);
}

int CStreamMgrMediaSource::GetThumbnail(int channel, void* buffer, int size) {
    return m_links.manager().GetThumbnail(channel, buffer, size);
}

int CStreamMgrMediaSource::SendP2PMsg(const char* from, const char* to, int stream, int type, const char* text) {
    return m_links.manager().SendP2PMsg(from, to, stream, type, text);
}

std::string CStreamMgrMediaSource::DeviceId() { return m_links.config().DeviceId(); }

int CStreamMgrMediaSource::MaxFrameLen() { return m_links.config().MaxFrameLen(); }

StreamCallbackParam CStreamMgrMediaSource::Host() { return m_links.config().CallbackParam(); }

int CStreamMgrMediaSource::StartAudioTalk(const char* source) { return m_links.config().StartAudioTalk(source); }

void CStreamMgrMediaSource::StopAudioTalk(const char* source) { m_links.config().StopAudioTalk(source); }

void CStreamMgrMediaSource::AddAudioTalkBytes(int count) { m_links.config().AddAudioTalkBytes(count); }

std::string CStreamMgrMediaSource::AudioTalkSource() { return m_links.config().GetAudioTalkSource(); }

int CStreamMgrMediaSource::WriteAudio(const uint8_t* data, int length, int64_t start, int64_t end) {
    CAudioTalk* player = m_links.talkPlayer ? m_links.talkPlayer() : nullptr;
    return player ? player->WriteAudio(data, length, start, end, 0) : 0;
}

P2PPlayback& P2PPlayback::Instance() {
    static CStreamMgrMediaSource* media = new CStreamMgrMediaSource(CStreamMgrMediaSource::ProductLinks());
    static P2PPlayback* playback = new P2PPlayback(P2PNew::Instance(), *media);
    return *playback;
}

#include "private/mainprocess/audio/ServerAudio.h"

#include "bases/common/sdk_log.h"

CServerAudio::CServerAudio(AudioPlay::Links player)
    : m_player(std::move(player)),
      m_arbiter(m_player),
      m_rtmp(RtmpAudioLinks{[this](const char* data, int size, int type) { return m_arbiter.Offer(data, size, type); },
                            [this](int flag, int type) { m_arbiter.StopType(flag, type); }, nullptr}),
      m_broadcast(PlayerLinks()),
      m_soundFiles(PlayerLinks()),
      m_downloader(CAudioDownloader::ProcessLinks()) {}

// The members' own drops stop their plays and join their threads.
CServerAudio::~CServerAudio() = default;

UrlPlay::Links CServerAudio::PlayLinks() {
    UrlPlay::Links links;
    links.offer = [this](const char* data, int size, int type) { return m_arbiter.Offer(data, size, type); };
    links.stopType = [this](int flag, int type) { m_arbiter.StopType(flag, type); };
    links.cache = &m_cache;
    return links;
}

ServerAudioLinks CServerAudio::PlayerLinks() {
    ServerAudioLinks links;
    links.startPlay = StartPlay;
    links.stopPlay = StopPlay;
    links.setAlarmVolume = [this](int volume) {
        m_player.SetAlarmSoundVolume(volume);
        SDK_LOG(3, "iot alarm volume is :%d\n", volume);
    };
    links.play = PlayLinks();
    return links;
}

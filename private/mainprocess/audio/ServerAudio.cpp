#include "private/mainprocess/audio/ServerAudio.h"

#include "bases/common/sdk_log.h"
#include "private/mainprocess/basics/LiveState.h"

namespace {

CLiveState<CServerAudio> g_serverAudioLive;

}  // namespace

CServerAudio::CServerAudio(AudioPlay::Links player)
    : m_player(std::move(player)),
      m_arbiter(m_player),
      m_rtmp(RtmpAudioLinks{[this](const char* data, int size, int type) { return m_arbiter.Offer(data, size, type); },
                            [this](int flag, int type) { m_arbiter.StopType(flag, type); }, nullptr}),
      m_broadcast(PlayerLinks()),
      m_soundFiles(PlayerLinks()),
      m_downloader(CAudioDownloader::ProcessLinks()) {
    g_serverAudioLive.Claim(this, "server audio");
}

// Gone from the entries first; the members' own drops then stop their plays
// and join their threads.
CServerAudio::~CServerAudio() { g_serverAudioLive.Release(); }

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

// --- the flat face: the living holder's members ----------------------------------

void audio_play_clear_queue() {
    if (CServerAudio* audio = g_serverAudioLive.Get()) audio->Player().ClearQueue();
}

void set_audio_priority(int type, int priority) {
    if (CServerAudio* audio = g_serverAudioLive.Get()) audio->Arbiter().SetPriority(type, priority);
}

int get_audio_priority(int type) {
    CServerAudio* audio = g_serverAudioLive.Get();
    return audio ? audio->Arbiter().Priority(type) : 0;
}

bool can_start_audio_type(int type) {
    CServerAudio* audio = g_serverAudioLive.Get();
    return audio && audio->Arbiter().CanStart(type);
}

void set_iot_alarm_volume(int volume) {
    if (CServerAudio* audio = g_serverAudioLive.Get()) audio->Player().SetAlarmSoundVolume(volume);
    SDK_LOG(3, "iot alarm volume is :%d\n", volume);
}

int get_iot_alarm_volume() {
    CServerAudio* audio = g_serverAudioLive.Get();
    return audio ? audio->Player().AlarmSoundVolume() : -1;
}

int audiotalk_callback(const char* data, int size, int type) {
    CServerAudio* audio = g_serverAudioLive.Get();
    return audio ? audio->Arbiter().Offer(data, size, type) : -1;
}

void audiotalk_stop(int flag, int type) {
    if (CServerAudio* audio = g_serverAudioLive.Get()) audio->Arbiter().StopType(flag, type);
}

UrlAudioCache* audio_url_cache() {
    CServerAudio* audio = g_serverAudioLive.Get();
    return audio ? &audio->Cache() : nullptr;
}

int HandleHttpAudioStart(const char* text) {
    CServerAudio* audio = g_serverAudioLive.Get();
    return audio ? audio->Broadcast().Handle(text) : -1;
}

void StopHttpBroadcast() {
    if (CServerAudio* audio = g_serverAudioLive.Get()) audio->Broadcast().Stop();
}

int HandleRtmpAudioStart(const char* text) {
    CServerAudio* audio = g_serverAudioLive.Get();
    return audio ? audio->Rtmp().HandleStart(text) : -1;
}

int HandleRtmpAudioStop() {
    if (CServerAudio* audio = g_serverAudioLive.Get()) audio->Rtmp().HandleStop();
    return 0;
}

void SetRtmpBufferMs(int ms) {
    if (CServerAudio* audio = g_serverAudioLive.Get()) audio->Rtmp().SetBufferMs(ms);
}

void CheckServerNotifyThirdIOTMessage(const char* text) {
    if (CServerAudio* audio = g_serverAudioLive.Get()) audio->SoundFiles().Handle(text);
}

void StopThirdIOTAudio() {
    if (CServerAudio* audio = g_serverAudioLive.Get()) audio->SoundFiles().Stop();
}

int GetThirdIOTVolume() {
    CServerAudio* audio = g_serverAudioLive.Get();
    return audio ? audio->SoundFiles().Volume() : -1;
}

void CheckServerNotifyAudioUrlMessage(const char* text) {
    if (CServerAudio* audio = g_serverAudioLive.Get()) audio->Downloader().Handle(text);
}

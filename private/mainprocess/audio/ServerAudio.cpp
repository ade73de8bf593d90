#include "private/mainprocess/audio/ServerAudio.h"

#include "private/mainprocess/audio/AudioPlay.h"
#include "private/mainprocess/basics/LiveState.h"
#include "private/mainprocess/audio/UrlPlay.h"

namespace {

CLiveState<CServerAudio> g_serverAudioLive;

bool ServerAudioMakeShared() {
    AudioArbiter::Instance();
    UrlAudioCache::Instance();
    return true;
}

}  // namespace

CServerAudio::CServerAudio()
    : m_sharedMade(ServerAudioMakeShared()),
      m_broadcast(ServerAudioLinks::Process()),
      m_soundFiles(ServerAudioLinks::Process()),
      m_downloader(CAudioDownloader::ProcessLinks()) {
    g_serverAudioLive.Claim(this, "server audio");
}

// Gone from the entries first; the members' own drops then stop their plays
// and join their threads.
CServerAudio::~CServerAudio() { g_serverAudioLive.Release(); }

int HandleHttpAudioStart(const char* text) {
    CServerAudio* audio = g_serverAudioLive.Get();
    return audio ? audio->Broadcast().Handle(text) : -1;
}

void StopHttpBroadcast() {
    if (CServerAudio* audio = g_serverAudioLive.Get()) audio->Broadcast().Stop();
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

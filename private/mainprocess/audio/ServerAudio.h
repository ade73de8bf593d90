// The core's audio: the paced player and its arbitration by play type, the
// cache of small sound files, the RTMP broadcast, and the audio the server
// orders (the HTTP broadcast, the IoT sound-file player and the announced
// audio download), each player handed the arbitration and the cache made
// before it. The Core holds one and hands it (or the part they need) to the
// features that reach it: the server messages, the customer configuration,
// the device behaviours, the schedule reminders' player and the camera's
// stop; the talk callback reaches the living Core's. Its drop stops the
// players and joins their threads, the paced player's last.
#pragma once

#include "private/mainprocess/audio/AudioBroadcast.h"
#include "private/mainprocess/audio/AudioPlay.h"
#include "private/mainprocess/audio/RtmpAudio.h"
#include "private/mainprocess/audio/UrlPlay.h"
#include "private/mainprocess/http/AudioDownload.h"

class CServerAudio {
public:
    // The paced player's links: the product's unless a test hands its own.
    explicit CServerAudio(AudioPlay::Links player = AudioPlay::ProductLinks());
    ~CServerAudio();
    CServerAudio(const CServerAudio&) = delete;
    CServerAudio& operator=(const CServerAudio&) = delete;

    AudioPlay& Player() { return m_player; }
    AudioArbiter& Arbiter() { return m_arbiter; }
    UrlAudioCache& Cache() { return m_cache; }
    CRtmpBroadcast& Rtmp() { return m_rtmp; }
    CHttpBroadcast& Broadcast() { return m_broadcast; }
    CSoundFilePlayer& SoundFiles() { return m_soundFiles; }
    CAudioDownloader& Downloader() { return m_downloader; }
    // A URL player's links: the arbitration and the cache (for a player
    // made apart, which must be dropped first).
    UrlPlay::Links PlayLinks();

private:
    ServerAudioLinks PlayerLinks();

    // Made first, dropped last: the players below offer to the arbitration,
    // which writes to the paced player.
    AudioPlay m_player;
    AudioArbiter m_arbiter;
    UrlAudioCache m_cache;
    CRtmpBroadcast m_rtmp;
    CHttpBroadcast m_broadcast;
    CSoundFilePlayer m_soundFiles;
    CAudioDownloader m_downloader;
};

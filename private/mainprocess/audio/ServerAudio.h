// The audio the server orders, as the living core holds it: the HTTP
// broadcast, the IoT sound-file player and the announced audio download,
// each with the process's players and downloader. The flat entries of
// AudioBroadcast.h and AudioDownload.h (the message dispatcher's and the
// device behaviours') work on the living holder; a core's drop stops the
// players and joins their threads.
#pragma once

#include "private/mainprocess/audio/AudioBroadcast.h"
#include "private/mainprocess/http/AudioDownload.h"

class CServerAudio {
public:
    CServerAudio();
    ~CServerAudio();
    CServerAudio(const CServerAudio&) = delete;
    CServerAudio& operator=(const CServerAudio&) = delete;

    CHttpBroadcast& Broadcast() { return m_broadcast; }
    CSoundFilePlayer& SoundFiles() { return m_soundFiles; }
    CAudioDownloader& Downloader() { return m_downloader; }

private:
    // The arbitration and the audio cache are made first: they outlive the
    // players they serve.
    bool m_sharedMade;
    CHttpBroadcast m_broadcast;
    CSoundFilePlayer m_soundFiles;
    CAudioDownloader m_downloader;
};

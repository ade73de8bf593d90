// The stream's media configurations: the video configuration (parameter
// sets, size, codec) with its version, and the audio configuration, as the
// encoder's frames give them or the host sets the video one. Written by the
// frame-intake thread ("av_packet_process"), read by the write thread and
// the host's threads. Its lock is a leaf: nothing is called while it is held.
#pragma once

#include <atomic>

#include "cloudstream/config/StreamConfig.h"
#include "cloudstream/session/SessionLock.h"

class SessionMediaConfig {
   public:
    struct Snapshot {
        StreamVideoConfig video;
        StreamAudioConfig audio;
        int version;  // -1: no video configuration seen yet
    };

    void Reset();
    // A video configuration from a key frame; true when it differs from the
    // kept one, which it then replaces with the next version.
    bool UpdateVideo(const StreamVideoConfig& next, int* version);
    // The host's video configuration; the version stays.
    void SetVideo(const StreamVideoConfig& video);
    void SetAudio(const StreamAudioConfig& audio);
    Snapshot Get() const;
    int Version() const;
    // Bytes of the video parameter sets: media may go out once above 0.
    int ParamLen() const { return m_paramLen.load(); }
    int AudioCodec() const;
    void VideoSize(int* width, int* height) const;

   private:
    mutable RankedMutex m_lock{SessionLockRank::kMediaConfig, "media config"};
    StreamVideoConfig m_video{};
    StreamAudioConfig m_audio{};
    int m_version = -1;
    std::atomic<int> m_paramLen{0};
};

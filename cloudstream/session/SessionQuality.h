// The session's reaction to a relay connection that cannot keep up: the
// bitrate controller and the audio-first manager, fed by the intake with
// the relay list's buffered span after each write and told about its
// drops. Owner: the intake thread ("av_packet_process"); the write thread
// reads only the audio-first mode (atomic) and keeps its own copy of it.
// No lock of its own.
#pragma once

#include "cloudstream/include/brook_stream.h"
#include "cloudstream/quality/BitrateControl.h"

class SessionQuality {
   public:
    // host: the callbacks the bit-rate record is exchanged through.
    explicit SessionQuality(const StreamCallbackParam& host) : m_bitrate(host) {}

    void SetIdentity(int streamIndex, int channel) { m_bitrate.SetIdentity(streamIndex, channel); }
    // The relay list dropped frames on a write.
    void NotifyFrameDropped(bool audioFirstOn, bool bitrateOn);
    // After each write: detection runs while the session sends live over
    // the relay (sending), else it stops.
    void UpdateAudioFirstDetect(bool audioFirstOn, bool sending, int spanMs);
    void UpdateBitrateDetect(bool bitrateOn, bool sending, int spanMs);
    // Both stop (the stream ends): normal mode, the maximum bit rate.
    void StopAll();

    // Write thread: whether a frame read for sending is left out. The mode
    // copy follows the manager on key frames, and on any frame while it is
    // normal, so a return to normal takes effect at a key frame.
    bool LeaveOut(bool audioFirstOn, bool isKey, bool isVideo);
    int SendMode() const { return m_sendMode; }

    CBitrateControl& Bitrate() { return m_bitrate; }
    AudioFirstManager& AudioFirst() { return m_audioFirst; }

   private:
    CBitrateControl m_bitrate;
    AudioFirstManager m_audioFirst;
    int m_sendMode = AudioFirstManager::kModeNormal;  // write thread only
};

// The session's intake marks: the hand-in's drop to the next key frame and
// its injected frame loss (the encoder's thread, through SetStreaming),
// the arrival times the event thread's media watch reads, the intake's
// configuration flags, GOP count and a/v sync watch (the AV queue's
// thread), and the upload path of the last group the send loop read.
// Owner: the intake ("av_packet_process", or a hand-in that takes its frame
// in inline: one at a time, the queue's consumer lock between them). The
// lock guards the drop decision and the loss window; it is a leaf (the
// fault injector's own lock under it), and the other marks are atomics
// with one writer at a time.
// What the a/v sync watch shares with the process's other sessions lives
// in the SessionShared it is given.
#pragma once

#include <atomic>
#include <cstdint>

#include "cloudstream/session/SessionLock.h"

class SessionShared;
class StreamFaultInjector;

class SessionIntake {
   public:
    // session: the owning session, named in log lines; shared: what the
    // process's sessions share.
    SessionIntake(const void* session, StreamFaultInjector& faults, SessionShared& shared)
        : m_session(session), m_faults(faults), m_shared(shared) {}

    // The hand-in listens once started; a start drops to the next key
    // frame. True when the state changed.
    bool StartListener();
    bool StopListener();
    bool ListenerOn() const { return m_listener != 0; }

    void NoteArrival(bool video, int64_t monotonicMs) { (video ? m_videoArrival : m_audioArrival) = monotonicMs; }
    int64_t LastArrival(bool video) const { return video ? m_videoArrival.load() : m_audioArrival.load(); }

    // A frame handed in: a key frame (keyI) ends a drop, one of largeLimit
    // bytes or more starts one (*large: counted here). True when the frame
    // may go on to the queue.
    bool Admit(bool keyI, int64_t length, int64_t largeLimit, bool* large);
    // The queue had no room: drop to the next key frame.
    void DropToKeyFrame() { m_dropToKey = 1; }
    bool DroppingToKeyFrame() const { return m_dropToKey != 0; }
    int LargeFrameCount() const { return m_largeFrames.load(); }
    // The status report takes the counts since the last one.
    int TakeLargeFrameCount() { return m_largeFrames.exchange(0); }
    int TakeUnsyncCount() { return m_unsyncCount.exchange(0); }
    // Fault injection's frame loss for a video frame of stream 0 once
    // online (onlineSeconds since the login): true inside this GOP's drop
    // window.
    bool InjectedLoss(bool key, int64_t onlineSeconds);

    // The intake thread's: whether the stream's configuration was taken.
    bool ConfigReady(bool video) const { return (video ? m_videoReady : m_audioReady) != 0; }
    void SetConfigReady(bool video, bool ready) { (video ? m_videoReady : m_audioReady) = ready ? 1 : 0; }
    // True the first time a frame of valid time came.
    bool MarkTimeSynced() { return m_timeSynced.exchange(1) == 0; }
    void SetFisheye(bool on) { m_fisheye = on ? 1 : 0; }
    bool Fisheye() const { return m_fisheye != 0; }
    int VideoFrameSpan() const { return m_videoSpan.load(); }
    void SetVideoFrameSpan(int ms) { m_videoSpan = ms; }
    // Counts a frame; for a key frame the video frames of the GOP it ends.
    int CountFrame(bool key, bool video);

    // The a/v sync watch: the timestamps of the last video and audio frame
    // (an audio one measures the process's audio frame span); Watch is
    // true when this session reports a run of frames over 500 ms apart
    // (the run and one report per 15 s are the process's), with the two
    // times.
    void NoteVideoTs(int ts) { m_videoTs = ts; }
    void NoteAudioTs(int ts);
    bool WatchAvSync(bool audio, int* delta, int* videoTs, int* audioTs);
    int UnsyncCount() const { return m_unsyncCount.load(); }
    int LastAudioTs() const { return m_audioTs.load(); }
    int AudioFrameSpan() const;

    // The send loop's: the upload path of the last group read; true when
    // it went from the relay path to the direct one.
    bool NoteKeyUploadMark(int mark);
    int KeyUploadMark() const { return m_keyUploadMark.load(); }

   private:
    const void* m_session;
    StreamFaultInjector& m_faults;
    SessionShared& m_shared;
    mutable RankedMutex m_lock{SessionLockRank::kIntake, "intake"};
    // The injected loss window, under the lock: the video frame's place in
    // its GOP (key frame 1) and the open window (last 0: none).
    int m_gopFramePos = 0;
    int m_lossFirst = 0;
    int m_lossLast = 0;
    std::atomic<uint8_t> m_listener{0};
    std::atomic<uint8_t> m_dropToKey{0};  // written under the lock, but for a full queue
    std::atomic<int> m_largeFrames{0};
    std::atomic<int64_t> m_videoArrival{0};
    std::atomic<int64_t> m_audioArrival{0};
    std::atomic<int> m_videoTs{0};
    std::atomic<int> m_audioTs{0};
    std::atomic<int> m_unsyncCount{0};
    std::atomic<uint8_t> m_fisheye{0};
    std::atomic<uint8_t> m_timeSynced{0};
    std::atomic<uint8_t> m_videoReady{0};
    std::atomic<uint8_t> m_audioReady{0};
    std::atomic<int> m_videoSpan{33};
    int m_framesSinceKey = 0;  // the intake thread's
    std::atomic<int> m_keyUploadMark{0};
};

// Audio the server orders: the HTTP and RTMP broadcasts and the alarm sound
// files of IoT messages. Each handler takes the command's JSON text.
//
// HTTP broadcast: orders queue for one "AudioBroadcast" thread that plays
// them through a URL player (type 4, no caching); an order with a later
// start time than the current broadcast interrupts it and plays next, an
// earlier one is ignored, an equal one queues behind. Sound files: one task
// at a time on "PLAY_AUDIOFILE" (type 3, cached), the type ended 3 s after
// the sound was handed over (it has played out by then).
//
// Lock order: CHttpBroadcast::m_mutex alone; CSoundFilePlayer::m_threadMutex,
// then m_waitMutex or m_stopMutex (never both). Players are stopped through StopPlay, which waits for the
// playing thread's StartPlay to return.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "private/mainprocess/audio/UrlPlay.h"
#include "src/cg/unix/cg_owned_thread.h"

// How the server's audio reaches the speaker.
struct ServerAudioLinks {
    // StartPlay and StopPlay of the URL player.
    std::function<int(UrlPlay* play, const char* url, int times, int type, int save)> startPlay;
    std::function<void(UrlPlay* play, int flag)> stopPlay;
    // The player's alarm-sound volume.
    std::function<void(int volume)> setAlarmVolume;
    // How threads are made (null: cg_thread_create).
    CgThreadCreator createThread = nullptr;
    // What the players' URL player offers its audio to and caches in.
    UrlPlay::Links play;
};

class CHttpBroadcast {
public:
    static constexpr int kPlayType = 4;
    static constexpr int64_t kIdleWaitUs = 15000000;
    static constexpr int64_t kFollowOnUs = 3000000;

    explicit CHttpBroadcast(ServerAudioLinks links);
    // Stops the play and the thread.
    ~CHttpBroadcast();

    // 0, or -1 for a bad order or no thread.
    int Handle(const char* text);
    // Empties the queue and stops the current play.
    void Stop();
    int Queued();

private:
    struct Order {
        std::string url;
        std::string id;
        int64_t startTime = 0;
    };
    void ThreadProc();

    ServerAudioLinks m_links;
    UrlPlay m_play;
    std::mutex m_mutex;  // the queue, the current order and the quit flag
    std::condition_variable m_cond;
    std::deque<Order> m_queue;
    std::string m_currentId;
    int64_t m_currentStart = 0;
    bool m_quit = false;
    CgOwnedThread m_thread;  // started by the first order, on the dispatcher's thread
};

class CSoundFilePlayer {
public:
    static constexpr int kPlayType = 3;
    static constexpr int kMaxTimes = 100;
    static constexpr int64_t kStopPollUs = 100000;
    static constexpr int64_t kPlayOutUs = 3000000;  // before the type is ended

    explicit CSoundFilePlayer(ServerAudioLinks links);
    ~CSoundFilePlayer();

    // 0 when a task started; -1 for a bad order, one already running or no
    // thread.
    int Handle(const char* text);
    // Stops the running task and waits for its thread.
    void Stop();
    int Volume() const { return m_volume; }
    bool Running() const { return m_running; }

private:
    ServerAudioLinks m_links;
    UrlPlay m_play;  // the task's player, used by its thread
    std::string m_url;
    int m_times = 1;
    std::atomic<int> m_volume{-1};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_cancel{false};
    std::mutex m_threadMutex;  // Handle and Stop on the thread record
    std::mutex m_stopMutex;    // one StopPlay of the task's player at a time
    std::mutex m_waitMutex;    // the play-out wait and the cancel flag
    std::condition_variable m_waitCond;
    CgOwnedThread m_thread;
};

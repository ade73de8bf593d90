// How well live media flows through the packet lists. The collector (one
// per process, thread "QOS_COLLECTOR") polls every registered list each
// 200 ms and hands each list's QoS record to the host (code 41); a list
// leaving it gets a final record with -1 counters. A StreamQos follows one
// list that is being sent: 15-second statistics periods on a timer, the
// sender's slow GOPs, and the "qos" work-log line.
//
// Threads: the collector's list is changed by the send loops and read by
// its thread under m_lock (a leaf; the lists take their store's lock
// inside it). A StreamQos record is changed by its timer thread (the
// periods) and by the write thread (GOP costs, reports) under m_lock, a
// leaf too; Start and Stop come from the write thread only.
//
// Results: bool in classes (Start: true when started or already running).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "cloudstream/buffers/PacketListManager.h"
#include "cloudstream/include/brook_stream.h"

struct cg_thread;
class ConfigData;
namespace Board {
namespace Timers {
struct Timer;
}
}  // namespace Board
namespace BrookStream {
class IWorkLogManager;
}

enum {
    kQosHostRecordCode = 41,  // pfSetConfigCB: a StreamQosRecord
    kQosPollMs = 200,
    kStreamQosPeriodMs = 15000,
    kStreamQosMinSpanMs = 3000,
    kStreamQosMidGopMs = 2000,
    kStreamQosLowGopMs = 3000,
};

class CQosCollector {
   public:
    // The product's one, over the process's host callbacks.
    static CQosCollector* Instance();

    // host: the callbacks, set before any list is registered.
    explicit CQosCollector(const StreamCallbackParam& host);
    ~CQosCollector();
    CQosCollector(const CQosCollector&) = delete;
    CQosCollector& operator=(const CQosCollector&) = delete;

    void Start();
    void Stop();
    bool Running() const { return m_thread != nullptr; }
    // Starts the list's counters and registers it (once).
    void AddBuffer(PacketListManager* list);
    // Unregisters the list, stops its counters and sends its final record.
    void RemoveBuffer(PacketListManager* list);
    void SetCanQos(bool on);
    bool GetCanQos() const { return m_canQos.load() != 0; }
    int Count();
    // One poll: every record due goes to the host.
    void CheckBufferQos();

   private:
    static void ThreadEntry(cg_thread*, void* arg);
    void Run();
    void SendToHost(StreamQosRecord* record);

    const StreamCallbackParam& m_host;
    std::mutex m_lock;
    std::vector<PacketListManager*> m_lists;
    std::atomic<uint8_t> m_canQos{0};
    std::mutex m_stopLock;
    std::condition_variable m_stopWake;
    bool m_stop = true;
    cg_thread* m_thread = nullptr;  // started and joined by the stream manager's caller
};

// The statistics a StreamQos gathers between two reports.
struct StreamQosStats {
    int dropped;
    int framesIn;
    int framesOut;
    int midGops;
    int lowGops;
    int64_t videoBytesSent;
    int64_t bytesSent;
    int64_t bytesIn;
    int64_t firstPeriodStart;  // wall ms; 0: no period counted
    int64_t lastUpdate;        // wall ms
};

class StreamQos {
   public:
    // workLog: where reports go (null: nowhere); config: its channel count
    // decides whether periods are logged (null: one channel).
    StreamQos(BrookStream::IWorkLogManager* workLog, ConfigData* config);
    ~StreamQos();
    StreamQos(const StreamQos&) = delete;
    StreamQos& operator=(const StreamQos&) = delete;

    // A session's list: reports count their duration from now.
    bool Start(PacketListManager* list, int channel, int streamIndex);
    // A list without a session (P2P playback).
    bool CompactStart(PacketListManager* list, int channel, int streamIndex);
    void Stop();
    bool Started() const { return m_started.load() != 0; }
    // One GOP the sender finished: its send time and bytes.
    void AddGop(int costMs, int64_t videoBytes, int64_t bytes);
    // Writes the "qos" line and starts the statistics afresh.
    void Report();
    StreamQosStats TakeStats();
    // The timer's step, public so a caller may close a period at once.
    void TakePeriod();

   private:
    static void TimerEntry(void* self);
    bool Begin(PacketListManager* list, int channel, int streamIndex);

    BrookStream::IWorkLogManager* m_workLog;
    ConfigData* m_config;
    Board::Timers::Timer* m_timer = nullptr;
    std::atomic<PacketListManager*> m_list{nullptr};
    std::atomic<uint8_t> m_started{0};
    std::mutex m_lock;  // the record and the fields below
    StreamQosStats m_stats{};
    int m_channel = -1;
    int m_streamIndex = -1;
    int64_t m_lastReport = 0;  // wall ms
};

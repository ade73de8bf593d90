// One consumer's list of a session's stored frames (the relay sender's
// "relay", each P2P viewer's "p2plive", the raw-data saver's "rawsave", the
// SD-card recorder's "streamcb"). A write appends a counted reference to a
// frame-store packet; the list starts at a key frame, keeps its buffered
// time within a limit by dropping whole groups of pictures from its head,
// and hands frames to its one reader in order, optionally from the newest
// key frame on. It also keeps QoS counters and optional stream statistics.
// Every operation runs under the frame store's lock.
#pragma once

#include <cstdint>

#include "cloudstream/buffers/StreamBufMgr.h"

struct cg_dlist;
struct cg_dlist_node;
struct cg_event;

// A list's counters for the QoS collector.
struct StreamQosRecord {
    int channel;
    int streamIndex;
    int third;  // the list's third identity value
    int buffered;
    int dropped;
    int read;
    int readBytes;
};

// A list's stream statistics of one period.
struct StreamStatRecord {
    int64_t beginWall;    // wall ms at which the period began; 0: nothing counted
    uint32_t beginStart;  // stream start time it began at
    int framesIn;
    int64_t bytesIn;
    int videoSpan;  // newest video end time minus the first start time
    int framesOut;
    int framesDropped;
    int framesBuffered;  // filled when the record is taken
};

enum {
    kPacketListIdleMax = 1000,
    kPacketListDefaultDuration = 5300,
    kReadStartAtNewestKey = 1,  // GetReadBuffer flag
    kReadStatusHeld = -1,       // stopped, or the oldest frame is held back
    kReadStatusEmpty = -2,
};

enum PacketListGopPolicy { kGopPolicyTimeCount = 0, kGopPolicyGop = 1 };

class PacketListManager {
   public:
    PacketListManager();
    ~PacketListManager();
    PacketListManager(const PacketListManager&) = delete;
    PacketListManager& operator=(const PacketListManager&) = delete;

    // Once: binds the list to the store under a name; 0.
    int Init(StreamBufMgr* store, const char* name);
    // Terminal: releases every buffered frame; later calls are refused.
    void Uninit();
    void SetIdentity(int streamIndex, int channel, int third);
    void Identity(int* streamIndex, int* channel, int* third) const;
    void SetDuration(int ms);
    void SetGopPolicy(int policy);
    // The reader waits for each key frame's upload mark (the relay list).
    void SetKeyTracking(bool on);

    // Appends a newly written frame (the list takes its own reference);
    // *dropped (optional) receives the frames a drop removed. 1.
    int RecallWriteBuffer(StreamPacket* packet, const StreamFrameDesc& desc, int* dropped);
    // The next frame, whose reference passes to the reader, or null with
    // *status kReadStatusHeld or kReadStatusEmpty. Bounds are camera times;
    // 0 or less: none.
    StreamPacket* GetReadBuffer(int* status, int64_t keyFrameBound, int flags,
                                int64_t frameBound);
    // -1: 100 ms; -2: until the next write, at most 300 ms; others: at once.
    void WaitReadable(int status);
    // Lets a reader in WaitReadable go at once (a stopping reader thread).
    void WakeReader();
    void ReleaseReadBuffer(StreamPacket* packet);
    // All, or the oldest group of pictures (*remaining: frames left). 0.
    // The oldest group's frames count as dropped (QoS and statistics): a
    // consumer gives them up to make room in the store.
    int ClearBuffer(bool all, int* remaining);
    int GetHeadFrameInfo(StreamFrameInfo* out);
    // Marks the newest key frame's packet unless it has a mark.
    void SetKeyFrameMark(int mark);
    int GetBufferedSpan();
    int GetBufferCount();
    // Frames the list dropped unread since it began (never reset).
    int64_t DroppedTotal() const { return m_droppedTotal; }
    int GetKeyCount();
    bool IsStarted();
    // List nodes made so far: one per frame buffered beyond the most the
    // list held before (the idle list keeps nodes for reuse). Under the
    // store's lock, as the other readings.
    int NodesCreated() const { return m_nodesCreated; }

    void StartQos(bool on);
    int TakeQos(StreamQosRecord* out);
    void SetStreamStat(bool on);
    // 1 with the period's record when it covers more than minSpan ms of
    // video that agrees with the wall time; the record restarts either way.
    int GetStreamStat(StreamStatRecord* out, int minSpan);

    const char* Name() const { return m_name; }

   protected:
    StreamBufMgr* Store() const { return m_store; }

   private:
    StreamPacket* Packet(cg_dlist_node* node) const;
    void ReleaseNode(cg_dlist_node* node);
    void ClearAll();
    int DropOldestGop();
    bool ShouldDrop(uint32_t start);
    void RefreshHead();
    void CountStat(const StreamFrameDesc& desc);
    void LogNodes(const char* name);
    unsigned Owner() const;

    bool m_initialised = false;
    cg_dlist* m_buffer = nullptr;
    cg_dlist* m_idle = nullptr;
    cg_event* m_writeEvent = nullptr;
    cg_event* m_sleepEvent = nullptr;  // WaitReadable(-1); only WakeReader sets it
    cg_dlist_node* m_lastKey = nullptr;
    bool m_stopped = false;
    int m_duration = kPacketListDefaultDuration;
    bool m_started = false;
    int m_keyCount = 0;
    bool m_statOn = false;
    StreamStatRecord m_stat{};
    int m_gopPolicy = kGopPolicyTimeCount;
    int64_t m_lastKeyWrite = 0;  // wall ms
    StreamBufMgr* m_store = nullptr;
    char m_name[16] = {};
    int64_t m_qosStart = 0;  // monotonic ms
    int64_t m_qosPeriodStart = 0;
    int m_qosDropped = 0;
    int64_t m_droppedTotal = 0;
    int m_qosRead = 0;
    int m_qosReadBytes = 0;
    int m_streamIndex = -1;
    int m_channel = -1;
    int m_third = -1;
    bool m_keyTracking = false;
    int64_t m_headTime = 0;
    int m_nodesCreated = 0;
    int m_nodesDestroyed = 0;
    int64_t m_lastNodeLog = 0;
    uint32_t m_lastVideoStart = 0;
    int m_headMark = 0;
};

// A session's bookkeeping of groups of pictures: the static-period records
// of the last six GOPs (`StreamGopInfo`, asked by the static engine), and
// the list of recent key-frame times (`GopList`).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "cloudstream/buffers/StaticTagManager.h"
#include "cloudstream/buffers/StreamBufMgr.h"

// One GOP as the static bookkeeping recorded it.
struct StreamGopRecord {
    int64_t keyTime;    // camera time of its key frame
    uint32_t keyStart;  // stream start time of its key frame
    int32_t span;       // static span in ms (0 for a GOP that is not static)
    int32_t isStatic;
    int32_t tag;        // the engine's tag number
};

// The sender's view of the static state of what it sends.
struct StaticSendRecord {
    int32_t isStatic;
    int32_t tag;
    int64_t lastTime;  // camera time of the current static span; 0: none
};

enum {
    kGopRecords = 6,
    kGopStaticBecame = 1,     // UpdateStaticParam: the scene became static
    kGopStaticEnded = 2,      // ... stopped being static
    kStaticSpanSlackMs = 3000,
};

class StreamGopInfo {
   public:
    // Asks `engine` (null: an engine of its own).
    explicit StreamGopInfo(StaticTagManager* engine = nullptr);

    // For every written frame: records GOPs as they are judged; 1 when the
    // scene became static, 2 when it stopped, else 0.
    int UpdateStaticParam(const StreamFrameDesc& desc, int64_t cameraTime);
    // The static span of the recorded GOP of that key time (sender record
    // updated); 0 when not found (logged) or for a time not above 0.
    int UpdateSendedStaticParam(int64_t keyTime, StaticSendRecord* sender);
    // Whether the frame lies in the sender's current static span.
    bool CheckStaticSpan(StaticSendRecord* sender, int64_t frameTime, int span);
    int64_t GetLastStaticTime();
    // Whether the engine called the scene static at the last written frame.
    int IsStatic();
    void ResetConnectionState();
    void ResetGopState();

    // Static tags: a sent key frame's time, the pending change of the GOP
    // before it (true with its record), and that change sent.
    void SetStaticTagTime(int64_t time);
    bool TakeStaticTagRecord(StreamGopRecord* out);
    void MarkStaticTagSent();

    void SetStaticStatus(int state);
    void SetOnoff(bool on);

    // The record of a key time (false when it left the ring).
    bool FindRecord(int64_t keyTime, StreamGopRecord* out);

   private:
    struct KeyFrame {
        int64_t time = 0;
        uint32_t start = 0;
        bool recorded = false;
    };
    void Record(const KeyFrame& key, int span, bool isStatic, int tag);
    int Find(int64_t keyTime) const;

    std::recursive_mutex m_lock;
    StreamGopRecord m_ring[kGopRecords] = {};
    int m_next = 0;
    int64_t m_lastKeyTime = 0;
    bool m_gopEvaluated = false;
    bool m_prevGopEvaluated = false;
    KeyFrame m_previous;
    KeyFrame m_current;
    std::unique_ptr<StaticTagManager> m_ownEngine;
    StaticTagManager* m_engine;
    int64_t m_prevTagTime = 0;
    int64_t m_tagTime = 0;
    bool m_tagSent = false;
    int32_t m_taggedStatic = 0;  // static state the last sent tag told
    int32_t m_pendingStatic = 0;
    int32_t m_lastEngineStatic = 0;
};

// Recent key-frame camera times, oldest first.
class GopList {
   public:
    void AddKeyTime(int64_t time);
    // The newest time not after time - distance; `time` when none.
    int64_t FindKeyTimeBefore(int64_t time, int64_t distance);
    size_t Count();

   private:
    std::mutex m_lock;
    std::vector<int64_t> m_times;
};

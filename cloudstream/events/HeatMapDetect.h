// The queue of heat-map results (JSON texts), at most 1000, the oldest
// dropped; a poll combines what waits into one JSON text of groups, each
// group the results of one time window. Results 0 / -1.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

struct HeatMapResult {
    const char* text;
    int32_t length;
};

class HeatMapDetect {
   public:
    enum { kMaxRecords = 1000 };

    // Queues a copy of the text; time 0 or negative: the wall clock (ms).
    int OnHeatMapEvent(const HeatMapResult* result, int64_t timeMs);
    // Once the first record seen has waited delaySec, drains the queue into
    // {"starttime", "endtime", "data": [{"starttime", "endtime",
    // "combindata": [texts]}...]} (styled), grouped by windows of
    // min(delaySec, windowSec) from the oldest record. 0 with the text;
    // -1 when there is nothing to send yet, or for a delay or window of 0
    // or less. An empty queue forgets the first-seen time.
    int PopCombinedHeatMap(int delaySec, int windowSec, std::string* out);

   private:
    struct Record {
        int64_t time;
        std::string text;
    };

    std::mutex m_lock;
    std::deque<Record> m_records;
    int64_t m_firstSeen = 0;  // wall ms; 0: none
};

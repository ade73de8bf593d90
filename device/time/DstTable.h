// The downloaded daylight-saving table ("dst.cfg"): the zone's name, the
// time until which the table holds ("updateTime") and up to six spans
// ("desc": "dstSpan" seconds from "startDst" UTC seconds), numbers or texts
// holding numbers.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>

namespace Device {

struct DstTable {
    static constexpr int kMaxEntries = 6;
    std::string zone;         // at most 120 characters
    int64_t updateTime = 0;
    int count = 0;
    struct Entry {
        int64_t span;
        int64_t start;
    } entries[kMaxEntries] = {};  // sorted by start
};

// False (logged) for a document that is no object or whose "desc" is no
// array; the first six entries are read and sorted.
bool ReadDstTable(const Json::Value& root, DstTable* table);

// The span of the last entry starting at or before now; 0 before all.
int64_t DstSpanAt(const DstTable& table, int64_t now);

}  // namespace Device

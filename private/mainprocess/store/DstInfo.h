// Daylight saving of the device's time zone: the cloud's description of the
// zone's offset changes, kept in "dst.cfg" of the configuration directory,
// and the shift of schedule times by the offset in force. What it needs of
// the core above the stores (the configuration directory, the cloud's
// query) comes as links with each call; the product's are the device
// record's (DeviceDstLinks, private/mainprocess/device/DeviceDst.h).
//
// One mutex guards the file and the table. It and the file's path live from
// the first use to the end of the process, so the cloud's answer and the
// adaptor's query may come before DstInit or after DstUninit. Readers of the
// table work on a copy taken under the mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// The table holds at most this many offset changes.
constexpr int kDstMaxEntries = 6;

struct DstLinks {
    // The configuration directory (device path), asked at each use: a use
    // before the directory is known must not fix a path outside it.
    std::function<std::string()> configDir;
    // Asks the cloud for the zone's data (the answer comes back through
    // DstStore).
    std::function<void(const std::string& zone)> askZone;
};

// Makes the mutex ready; DstUninit forgets the table.
void DstInit();
void DstUninit();

// Refreshes the table: 1 when it is valid for now, 2 when the zone changed,
// 0 otherwise. Asks the cloud for the zone's data (the answer comes back
// through DstStore) when the file is missing, unreadable, expired or of
// another zone.
int DstRefresh(const DstLinks& links);

// Stores the daylight-saving text the cloud sent, replacing the file whole:
// 1 when all of it was written, else 0.
int DstStore(const DstLinks& links, const char* text);

// Refreshes the table, then shifts two times (seconds) in place by the
// offset in force now: the span of the latest change that started before
// now. Untouched when the table is not valid or no change started yet.
void DstShift(const DstLinks& links, int64_t* start, int64_t* stop);

// One offset change of the table.
struct DstEntry {
    int64_t span;   // seconds
    int64_t start;  // seconds
};
// A copy of the table as the last refresh left it: the number of
// entries (0 when not valid), sorted by start.
int DstTableCopy(DstEntry out[kDstMaxEntries]);

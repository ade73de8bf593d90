// Daylight saving of the device's time zone: the cloud's description of the
// zone's offset changes, kept in "dst.cfg" of the configuration directory,
// and the shift of schedule times by the offset in force.
//
// One mutex guards the file and the table. It and the file's path live from
// the first use to the end of the process, so the cloud's answer and the
// adaptor's query may come before DstInit or after DstUninit. Readers of the
// table work on a copy taken under the mutex.
#pragma once

#include <cstdint>

// The table holds at most this many offset changes.
constexpr int kDstMaxEntries = 6;

// Makes the mutex and the file's path ready; DstUninit forgets the table.
void DstInit();
void DstUninit();

// Refreshes the table: 1 when it is valid for now, 2 when the zone changed,
// 0 otherwise. Asks the cloud for the zone's data (the answer comes back
// through SetDstInfo) when the file is missing, unreadable, expired or of
// another zone.
int GetDstInfo();

// Stores the daylight-saving text the cloud sent, replacing the file whole:
// 1 when all of it was written, else 0.
int SetDstInfo(const char* text);

// Shifts two times (seconds) in place by the offset in force now: the span
// of the latest change that started before now. Untouched when the table
// is not valid or no change started yet.
void CalStartStopTime(int64_t* start, int64_t* stop);

// One offset change of the table.
struct DstEntry {
    int64_t span;   // seconds
    int64_t start;  // seconds
};
// A copy of the table as the last GetDstInfo left it: the number of
// entries (0 when not valid), sorted by start.
int DstTableCopy(DstEntry out[kDstMaxEntries]);

// Daylight saving of the device's time zone.
#pragma once

// Refreshes the table: 1 when it is valid for now, 2 when the zone changed,
// 0 otherwise.
int GetDstInfo();

// Stores the daylight-saving text the cloud sent: 1 when all of it was
// written, else 0.
int SetDstInfo(const char* text);

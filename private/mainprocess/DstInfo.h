// Daylight saving of the device's time zone.
#pragma once

// Refreshes the table: 1 when it is valid for now, 2 when the zone changed,
// 0 otherwise.
int GetDstInfo();

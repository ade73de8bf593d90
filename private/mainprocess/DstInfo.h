// The daylight-saving data (store/DstInfo.h) over the product's links: the
// configuration directory of the device record and the cloud session's
// query for a zone's data.
#pragma once

#include <cstdint>

#include "private/mainprocess/store/DstInfo.h"

// DstRefresh, DstStore and DstShift with the product's links.
int GetDstInfo();
int SetDstInfo(const char* text);
void CalStartStopTime(int64_t* start, int64_t* stop);

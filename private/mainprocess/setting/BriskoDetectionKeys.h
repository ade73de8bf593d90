// The detection keys of the customer configuration: where and how the
// camera detects (rectangles, intrusion points, region lists with a crossing
// line), the face detection, recognition and upload settings, the event
// mode, the algorithms the device runs, the motion sensor's record times and
// alarm schedule, the microSD event mask and the record time. Handlers run on
// the flows' threads (BriskoConfig.h); they answer 0 unless said otherwise.
#pragma once

#include <vector>

#include "private/mainprocess/setting/BriskoConfig.h"
#include "sdk/api/cc_product_records.h"

// The group's rows for the key table.
std::vector<BriskoKeyEntry> BriskoDetectionKeys();

// A list of regions with their points, as the product reads it.
struct DetectRegionList {
    std::vector<cc_line_region> regions;
    std::vector<std::vector<cc_region_point>> points;

    int32_t Count() const { return static_cast<int32_t>(regions.size()); }
    const cc_line_region* Data() const { return regions.empty() ? nullptr : regions.data(); }
};

// A JSON array of regions {"id", "dir", "region":[{"p":[x, y]}, ...]}: 0, or
// -1 with an empty list when it is no array, is empty, or one of its regions
// does not parse (a list is taken whole or not at all).
int ParseRegionList(const Internal::Json::Value& list, DetectRegionList* out);
// One region: its points, and its fields into *out (id and dir from the
// element when they are integers, else the index and 0): 0 or -1.
int ParseRegion(const Internal::Json::Value& element, int index, std::vector<cc_region_point>* points,
                cc_line_region* out);
// The crossing line {"left":[x, y], "right":[x, y]} into the record; a side
// that is missing stays zero.
void ParseDetectLine(const Internal::Json::Value& line, cc_line_region_list* record);

// The full picture as the default of the detection rectangles (1023, 1034).
int DetectRegionDefaultValueCb(const CCustomerConfig::Links& links, int* keyId, std::string* value, int row);

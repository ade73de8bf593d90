// The text of "region.cfg": "count;" then "x,y,w,h,255,r,g,b," per region
// (position and size in 1/10000 of the picture).
#pragma once

#include <string>
#include <vector>

#include "device/video/VideoEncoder.h"

namespace Device {

// The regions of the text up to its first group that does not parse (never
// more than the stated count); *stated gets the count, 0 when unreadable.
std::vector<PrivacyRegion> PrivacyFileParse(const std::string& text, int* stated);

// The text of a list; the fifth value of each group is always 255.
std::string PrivacyFileText(const PrivacyRegion* regions, int count);

}  // namespace Device

// The user's cruise points, "ptz_cruise.cfg" beside "ptz.cfg": the count
// (at most 99) directly followed by one ";%d:%d:%f:%d:%f" entry per point
// (index, 1 when pan >= 0 else 0, |pan|, the same for tilt); no points is
// "0;0:0:0:0:0". The points come from the cloud and the file outlives
// reboots, so the writer clamps and the reader trusts no width or count.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "device/ptz/IPtz.h"

namespace Device {
namespace Internal {

constexpr const char* kPtzCruiseFileName = "ptz_cruise.cfg";
constexpr int kPtzCruiseMaxPoints = 99;

// The file's text for the points: the first 99, pan and tilt clamped to
// [-1, 1] (NaN as 0), so every entry keeps its fixed width.
std::string FormatPtzCruiseFile(const PtzCruisePoint* points, int count);

// The points of the text, read by the separators: the count before the
// first ';' bounded to 0..99 and to the entries present; a malformed entry
// ends the list. Pan and tilt come out clamped to [-1, 1]; the id is the
// entry's index.
std::vector<PtzCruisePoint> ParsePtzCruiseFile(const char* data, size_t size);

// Reads the file at the device path; an empty list when it is missing.
std::vector<PtzCruisePoint> ReadPtzCruiseFile(const std::string& devicePath);

// Replaces the file; false when it cannot be written (the old one kept).
bool WritePtzCruiseFile(const std::string& devicePath, const PtzCruisePoint* points, int count);

}  // namespace Internal
}  // namespace Device

// The head's last resting place, "ptz.cfg" in the device box's config
// folder: "%f %f %d" = normalised pan, tilt and a valid flag (1). The file
// outlives reboots, so whatever it holds is outside input: the reader
// takes bytes and never trusts them.
#pragma once

#include <cstddef>
#include <string>

namespace Device {
namespace Internal {

constexpr const char* kPtzLastPositionName = "ptz.cfg";

struct PtzLastPosition {
    float pan = 0;
    float tilt = 0;
    int valid = 0;
    int fields = 0;  // how many of the three fields were read
};

// Reads the three fields from the leading bytes; an embedded NUL ends the
// text.
PtzLastPosition ParsePtzLastPosition(const char* data, size_t size);

// Whether a restore may use it: three fields, valid flag 1, no NaN. Pan and
// tilt are clamped to [-1, 1] on the way out.
bool PtzLastPositionUsable(PtzLastPosition* position);

// "%f %f 1" of a place.
std::string FormatPtzLastPosition(float pan, float tilt);

// Reads the file at the device path; false ("Ptz config file is not
// existed!") when it cannot be opened. Logs what it read.
bool ReadPtzLastPosition(const std::string& devicePath, PtzLastPosition* out);

// Replaces the file with the place; false ("Failed to open Ptz config file
// to write!") when that fails, the old file kept.
bool WritePtzLastPosition(const std::string& devicePath, float pan, float tilt);

}  // namespace Internal
}  // namespace Device

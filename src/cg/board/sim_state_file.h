// State of a simulated device kept as a small JSON object in a board file
// (the node's own file, "/dev/watchdog"), so that tests and simctl read and
// set it while a program runs.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

namespace Board {

// The object in the file at a host path; false when the file is missing
// (errno ENOENT) or not a JSON object (errno EIO). An empty file is {}.
bool LoadSimState(const std::string& hostPath, Json::Value* out);
// Writes the object whole (a new file renamed over the old one).
bool SaveSimState(const std::string& hostPath, const Json::Value& state);

// A whole-number member of the state (tests and simctl write the file), or
// the fallback when it is missing, no number or out of the type's range.
int SimStateInt(const Json::Value& state, const char* name, int fallback);
int64_t SimStateInt64(const Json::Value& state, const char* name, int64_t fallback);

}  // namespace Board

// State of a simulated device kept as a small JSON object in a board file
// (the node's own file, "/dev/watchdog"), so that tests and simctl read and
// set it while a program runs.
#pragma once

#include <json/json.h>

#include <string>

namespace Board {

// The object in the file at a host path; false when the file is missing
// (errno ENOENT) or not a JSON object (errno EIO). An empty file is {}.
bool LoadSimState(const std::string& hostPath, Json::Value* out);
// Writes the object whole (a new file renamed over the old one).
bool SaveSimState(const std::string& hostPath, const Json::Value& state);

}  // namespace Board

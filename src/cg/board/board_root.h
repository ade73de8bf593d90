// Where the device's file tree lives.
//
// On the camera every device path ("/etc/conf/config.json", "/dev/watchdog")
// is what it says. On a simulated board the whole tree sits below the
// directory named by PELUX_ROOT; this is the one place that adds that prefix.
#pragma once

#include <string>

namespace Board {

// The board root without a trailing slash: "" for the device itself.
std::string Root();

// True when a board root other than "/" is in force.
bool IsSimulated();

// The host path of a device path. Relative paths and paths already below
// the root are returned unchanged.
std::string Path(const std::string& devicePath);

// The one reset of what the process took from its board: re-reads
// PELUX_ROOT and forgets what was read from the board's files (the product
// settings). Tests that lay a fresh board or change those files call it.
void ReloadRoot();
// Counts ReloadRoot calls; what is read from board files once is read
// again when it changes.
unsigned RootGeneration();

}  // namespace Board

// The board journal: on a simulated board every host-changing act (reboot,
// clock change, mount, network change, a command run) becomes one line in
// "<root>/sim/journal" instead of happening. Lines are "<kind> <text>".
#pragma once

#include <string>
#include <vector>

namespace Board {

// Device path of the journal (resolve with Board::Path).
constexpr const char* kJournalDevicePath = "/sim/journal";

// Appends one line; a line feed inside text is written as a blank so one
// act stays one line. Does nothing on the device itself.
void Journal(const std::string& kind, const std::string& text);

// The journal's lines (tests and the control interface read it).
std::vector<std::string> ReadJournal();

// The lines of a record file the seams append to, such as the journal;
// empty when the file is missing.
std::vector<std::string> ReadRecordLines(const std::string& devicePath);

}  // namespace Board

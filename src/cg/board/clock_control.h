// The clock control of a simulated board, inside the board library: the
// clock seam adds the advance to its real-clock readings and looks at the
// control file from its waits (clock.h says what the file holds).
#pragma once

namespace Board {
namespace Clock {

// Reads "/sim/ctl/clock" again when a check is due (at most every 100 ms
// of real time, by one thread) and takes a larger advance.
void PollClockControl();

}  // namespace Clock
}  // namespace Board

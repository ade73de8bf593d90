// The clock control of a simulated board, inside the board library: the
// clock seam adds the advance to its real-clock readings; a watcher thread
// re-reads the control file when it changes and wakes the waits that
// enrolled with it (clock.h says what the file holds).
#pragma once

#include <cstdint>

namespace Board {
namespace Clock {

class WaitEnrolment;

// Looks at "/sim/ctl/clock" again when a check is due (at most every 100 ms
// of real time, by one thread) and takes a larger advance. Waits that are
// not enrolled with the watcher look at the control through this. The file
// is read only when it changed since the last read: while the watcher
// follows it, not at all (the watcher reads each change); otherwise when
// its place, size or times changed.
void PollClockControl();

// Reads the control file now and takes a larger advance.
void ReadClockControl();

// How often this process read the control file.
uint64_t ControlReads();

// Takes an advance (microseconds) when it is larger than the one in force:
// the generation moves on and the watcher wakes the enrolled waits.
void TakeControlAdvance(int64_t advanceUs);

// Counts the advances taken; moved on after the advance itself, so a wait
// that reads a generation also reads the clock it belongs to.
uint64_t ControlGeneration();

// The seam's own descriptor fd moved to a number of 256 or more (fd itself
// when that fails): its descriptors keep clear of the numbers the process
// hands out first, so a number a caller has just closed is not taken over
// behind its back.
int OutOfTheWay(int fd);

// A move of the manual clock (or a switch between it and the real one): the
// generation moves on and the watcher wakes the enrolled waits to look at
// their deadlines again.
void ClockMoved();

// The watcher (clock_watch.cpp): asked to look at the control and the
// enrolled waits again.
void NudgeClockWatcher();

// Whether this process's watcher runs, watches the control of the current
// board root and has read every change it saw (it does not read while a
// test's manual clock is in force).
bool ClockWatcherFollows();

// Starts the watcher when it has not started yet (a simulated board only).
void StartClockWatcher();

// Enrols a wait with the watcher, starting it the first time; false when no
// watcher can run (the wait then takes slices).
bool EnrolWait(WaitEnrolment* wait);
void LeaveWait(WaitEnrolment* wait);

}  // namespace Clock
}  // namespace Board

// System calls that change the host: reboot, the system clock, the host
// name, the watchdog, signals to other processes and syncing the disks. On the device they
// happen; on a simulated board each is one journal line and, where the
// process can see it, an in-process effect (a clock change moves the clock
// seam's wall clock).
#pragma once

#include <sys/time.h>
#include <sys/types.h>

#include <string>

namespace Board {

// reboot(2) with the given command (RB_AUTOBOOT ...).
int Reboot(int command);

// settimeofday(2) / stime(2).
int SetSystemTime(const struct timeval& tv);

// sethostname(2).
int SetHostName(const std::string& name);

// Writes text to "/dev/watchdog" (keep-alive, or "V" for a clean close).
int WatchdogWrite(const std::string& text);

// ioctl(2) on an open watchdog descriptor.
int WatchdogIoctl(int fd, unsigned long request, void* arg);

// kill(2). On a simulated board the signal reaches only processes that run
// on the same board (same PELUX_ROOT); any other pid is journaled and left
// alone.
int SendSignal(pid_t pid, int sig);

// sync(2): every disk of the host. A board's files were written through
// already; the host's disks are not the board's to sync.
int SyncDisks();

}  // namespace Board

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

// open(2) of "/dev/watchdog" (opening it arms the watchdog); -1 on failure.
// On a simulated board the node is the board's file, a JSON object of the
// simulated watchdog: {"enabled", "timeout" (s), "last_keepalive_us" (seam
// monotonic time), "keepalives"}.
int WatchdogOpen(int flags);
void WatchdogClose(int fd);

// ioctl(2) on an open watchdog descriptor. On a simulated board the
// WDIOC_* requests act on the board's watchdog: enabling, disabling and a
// new time-out are journaled ("watchdog enable", "watchdog timeout 5"); a
// keep-alive while enabled, later than the time-out after the one before,
// journals "watchdog expired"; WDIOC_GETTIMEOUT answers the stored time-out.
int WatchdogIoctl(int fd, unsigned long request, void* arg);

// kill(2). On a simulated board the signal reaches only processes that run
// on the same board (PELUX_ROOT of this board in the environment they were
// started with); any other pid is journaled and left alone. A process caught
// in the middle of exec(2) is judged once its new environment is in place.
int SendSignal(pid_t pid, int sig);

// sync(2): every disk of the host. A board's files were written through
// already; the host's disks are not the board's to sync.
int SyncDisks();

}  // namespace Board

// The hardware watchdog "/dev/watchdog": armed at start, fed by the face
// board's loop, disarmed at stop. Results as each function states.
#pragma once

// 0, or -1 when the device cannot be opened. A second start does nothing.
int psdk_watch_dog_start();
// Disables the card and closes it; 0.
int psdk_watch_dog_stop();
// The ioctl's result (0 on success).
int psdk_watch_keepalive();
int psdk_watch_dog_set_timeout(int seconds);
int psdk_watch_dog_get_timeout(int* seconds);

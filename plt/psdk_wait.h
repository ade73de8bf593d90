// Waiting for a frame descriptor of the chip to turn readable.
#pragma once

enum psdk_wait_result {
    PSDK_WAIT_READY = 0,
    PSDK_WAIT_TIMEOUT = 1,
    PSDK_WAIT_ERROR = 2,      // closed or invalid descriptor, failed wait
    PSDK_WAIT_UNWANTED = 3,   // woken without data to read (error or hang-up)
    PSDK_WAIT_WOKEN = 4,      // the wake-up descriptor turned readable first
};

// Waits at most `ms` milliseconds (of the clock seam) for `fd` to become
// readable. poll() takes any descriptor number and no fd_set, so a closed
// (-1) or large descriptor is an error, never memory corruption.
psdk_wait_result psdk_wait_readable(int fd, int ms);

// The same, also ending when `wake` (an event descriptor another thread
// writes to cut the wait short; -1: none) turns readable. The wake-up is
// left pending for the caller to take.
psdk_wait_result psdk_wait_readable_or_woken(int fd, int wake, int ms);

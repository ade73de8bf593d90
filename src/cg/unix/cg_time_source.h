// The camera's wall clock for the runtime and both loggers. Until the
// camera core installs its product time source it reads the clock seam.
#pragma once

#include <sys/time.h>

#include <cstdint>

// Fills tv with the current wall time (tz may be null); returns 0.
int system_time_gettimeofday(struct timeval* tv, struct timezone* tz);

// Installs the product's time source (milliseconds since the epoch; a
// negative result means "no time"); null restores the clock seam.
void system_time_set_source(int64_t (*nowMs)(void));

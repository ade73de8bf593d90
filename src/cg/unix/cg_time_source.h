// The camera's wall clock for the runtime and both loggers. While the
// camera core keeps a product time source it reads that, else the clock
// seam.
#pragma once

#include <sys/time.h>

#include <cstdint>

// Fills tv with the current wall time (tz may be null); returns 0.
int system_time_gettimeofday(struct timeval* tv, struct timezone* tz);

// The product's time source in force for the life of this object: nowMs
// gives milliseconds since the epoch, a negative result meaning "no time"
// (the clock seam answers). The camera core keeps one while it lives; its
// end puts back what was in force before.
class SystemTimeSource {
public:
    explicit SystemTimeSource(int64_t (*nowMs)(void));
    ~SystemTimeSource();
    SystemTimeSource(const SystemTimeSource&) = delete;
    SystemTimeSource& operator=(const SystemTimeSource&) = delete;

private:
    int64_t (*const m_previous)(void);
};

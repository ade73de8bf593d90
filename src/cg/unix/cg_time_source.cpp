#include "src/cg/unix/cg_time_source.h"

#include <atomic>

#include "src/cg/board/clock.h"

namespace {
std::atomic<int64_t (*)(void)> g_source{nullptr};
}

int system_time_gettimeofday(struct timeval* tv, struct timezone* tz) {
    if (tz) {
        tz->tz_minuteswest = 0;
        tz->tz_dsttime = 0;
    }
    if (!tv) return 0;
    int64_t (*source)(void) = g_source.load();
    int64_t ms = source ? source() : -1;
    if (ms >= 0) {
        tv->tv_sec = static_cast<time_t>(ms / 1000);
        tv->tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    } else {
        Board::Clock::WallTimeval(tv);
    }
    return 0;
}

SystemTimeSource::SystemTimeSource(int64_t (*nowMs)(void)) : m_previous(g_source.exchange(nowMs)) {}

SystemTimeSource::~SystemTimeSource() { g_source.store(m_previous); }

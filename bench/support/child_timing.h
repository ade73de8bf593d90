// Timing of child programs for the benchmarks that run a built program
// beside a reference tool: wall time and the children's CPU time, best of
// several rounds; and the clocks they read, for measures of their own.
#pragma once

#include <dirent.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace BenchSupport {

inline double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Processor time of `who` (RUSAGE_SELF or RUSAGE_CHILDREN) so far.
inline double CpuSeconds(int who) {
    struct rusage ru;
    getrusage(who, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec +
           (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Processor time (ns) of this process's threads called `name`, from the
// scheduler's per-thread account; threads that ended are not counted.
inline int64_t NamedThreadsCpuNs(const char* name) {
    int64_t total = 0;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return -1;
    while (struct dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::string task = std::string("/proc/self/task/") + e->d_name;
        std::string comm;
        std::getline(std::ifstream(task + "/comm"), comm);
        if (comm != name) continue;
        long long ns = 0;
        std::ifstream(task + "/schedstat") >> ns;
        total += ns;
    }
    ::closedir(dir);
    return total;
}

struct Timing {
    double seconds = 1e9;  // best of the rounds
    double cpu = 0;        // of that round
    bool ok = true;
};

// Runs argv `rounds` times through run(argv, log) (an exit status) and
// keeps the fastest round.
template <typename RunFn>
Timing Measure(const std::vector<std::string>& argv, const std::string& log, int rounds,
               RunFn run) {
    Timing best;
    for (int i = 0; i < rounds; ++i) {
        double t0 = Now();
        double c0 = CpuSeconds(RUSAGE_CHILDREN);
        int rc = run(argv, log);
        double seconds = Now() - t0;
        double cpu = CpuSeconds(RUSAGE_CHILDREN) - c0;
        if (rc != 0) {
            std::fprintf(stderr, "%s failed (%d), see %s\n", argv[0].c_str(), rc, log.c_str());
            best.ok = false;
        }
        if (seconds < best.seconds) {
            best.seconds = seconds;
            best.cpu = cpu;
        }
    }
    return best;
}

}  // namespace BenchSupport

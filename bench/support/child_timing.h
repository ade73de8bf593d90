// Timing of child programs for the benchmarks that run a built program
// beside a reference tool: wall time and the children's CPU time, best of
// several rounds; and the clocks they read, for measures of their own.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// Microseconds of one call of `f`, best of `passes` passes of `rounds` calls.
template <class F>
double BestMicrosPerCall(int rounds, int passes, F&& f) {
    double best = 1e30;
    for (int p = 0; p < passes; ++p) {
        const double start = Now();
        for (int r = 0; r < rounds; ++r) f();
        best = std::min(best, (Now() - start) * 1e6 / rounds);
    }
    return best;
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
    long peakRssKb = 0;    // of that round, where the runner measures it
    bool ok = true;
};

// Starts argv as a child, standard output and error into log; its pid, or
// -1. For peers a benchmark runs beside itself and stops when done.
inline pid_t SpawnChild(const std::vector<std::string>& argv, const std::string& log) {
    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd >= 0) {
            ::dup2(fd, 1);
            ::dup2(fd, 2);
        }
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    return pid;
}

// Runs argv as a child, standard output and error into log, and takes its
// processor time and peak resident size from wait4. The exit status, or -1.
inline int RunChildRusage(const std::vector<std::string>& argv, const std::string& log,
                          double* cpu, long* peakRssKb) {
    pid_t pid = SpawnChild(argv, log);
    if (pid < 0) return -1;
    int status = 0;
    struct rusage ru {};
    if (::wait4(pid, &status, 0, &ru) != pid) return -1;
    *cpu = ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    *peakRssKb = ru.ru_maxrss;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Measure through RunChildRusage: best wall time of the rounds, with that
// round's processor time and the highest peak resident size seen.
inline Timing MeasureChild(const std::vector<std::string>& argv, const std::string& log,
                           int rounds) {
    Timing best;
    for (int i = 0; i < rounds; ++i) {
        double cpu = 0;
        long rss = 0;
        double t0 = Now();
        int rc = RunChildRusage(argv, log, &cpu, &rss);
        double seconds = Now() - t0;
        if (rc != 0) {
            std::fprintf(stderr, "%s failed (%d), see %s\n", argv[0].c_str(), rc, log.c_str());
            best.ok = false;
        }
        if (rss > best.peakRssKb) best.peakRssKb = rss;
        if (seconds < best.seconds) {
            best.seconds = seconds;
            best.cpu = cpu;
        }
    }
    return best;
}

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

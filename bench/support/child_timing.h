// Timing of child programs for the benchmarks that run a built program
// beside a reference tool: wall time and the children's CPU time, best of
// several rounds, also with the rounds taken in turns with the reference;
// and the clocks they read, for measures of their own.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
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

// The middle value (the mean of the two middle ones for an even count); 0
// for none.
inline double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const size_t half = values.size() / 2;
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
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
    double cpu = 0;        // of that round (MeasureInTurns: the least of the rounds)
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

// While alive, this process and the programs it starts run on the one
// processor it was on when made: ours and a reference then share one core,
// its caches and its clock, and neither moves during a run.
class OnOneCpu {
public:
    OnOneCpu() {
        CPU_ZERO(&m_old);
        m_pinned = sched_getaffinity(0, sizeof m_old, &m_old) == 0;
        const int cpu = sched_getcpu();
        if (!m_pinned || cpu < 0) {
            m_pinned = false;
            return;
        }
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        m_pinned = sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~OnOneCpu() {
        if (m_pinned) sched_setaffinity(0, sizeof m_old, &m_old);
    }
    OnOneCpu(const OnOneCpu&) = delete;
    OnOneCpu& operator=(const OnOneCpu&) = delete;

private:
    cpu_set_t m_old;
    bool m_pinned = false;
};

struct TimingPair {
    Timing ours;
    Timing ref;
};

// Ours and a reference run in turns, `passes` passes of one run each (who
// goes first alternates), both on one processor: the machine's load then
// falls on both alike. prepare(oursNext) runs before every run, untimed
// (it gives both the same start: inputs cached, the run's old output gone).
// ours() and ref()
// run the program once and give its exit status. Each side's wall time and
// processor time are the least of its runs: the load of other work only
// ever adds to either.
template <typename PrepareFn, typename OursFn, typename RefFn>
TimingPair MeasureInTurns(int passes, PrepareFn prepare, OursFn ours, RefFn ref) {
    OnOneCpu pin;
    std::vector<double> seconds[2], cpu[2];
    bool ok[2] = {true, true};
    auto once = [&](int side) {
        prepare(side == 0);
        double t0 = Now();
        double c0 = CpuSeconds(RUSAGE_CHILDREN);
        int rc = side == 0 ? ours() : ref();
        seconds[side].push_back(Now() - t0);
        cpu[side].push_back(CpuSeconds(RUSAGE_CHILDREN) - c0);
        if (rc != 0) {
            std::fprintf(stderr, "%s failed (%d)\n", side == 0 ? "our program" : "the reference", rc);
            ok[side] = false;
        }
    };
    for (int pass = 0; pass < std::max(passes, 1); ++pass) {
        once(pass % 2);
        once(1 - pass % 2);
    }
    auto least = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
    TimingPair result;
    Timing* sides[2] = {&result.ours, &result.ref};
    for (int side = 0; side < 2; ++side) {
        sides[side]->seconds = least(seconds[side]);
        sides[side]->cpu = least(cpu[side]);
        sides[side]->ok = ok[side];
    }
    return result;
}

}  // namespace BenchSupport

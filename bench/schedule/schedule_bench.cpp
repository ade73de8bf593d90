// The schedule process's cost seen from a detection event: the alarm tag
// (what the event filter calls per event) while "CommonSchdule"-style
// passes run over 10, 100 and 1000 anti-tamper tasks, beside the same tag
// with no pass running; and one pass beside the same count of bare window
// checks.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/figure.h"
#include "private/mainprocess/schedule/ScheduleProcess.h"

namespace {

constexpr int64_t kScheduleBenchNowMs = 1797000000000LL;

std::vector<std::unique_ptr<CSchedule>> ScheduleBenchTasks(int count) {
    Internal::Json::Value element;
    JsonParseText(R"({"rpt":1,"start":60,"end":86340,"tri":1024,"act":[{"tp":1,"cnt":1,"tm":5}]})", &element);
    std::vector<std::unique_ptr<CSchedule>> tasks;
    for (int i = 0; i < count; ++i) {
        tasks.push_back(std::make_unique<CSchduleAntiTamper>());
        tasks.back()->HandleSchedule(element, 995);
    }
    return tasks;
}

// Seconds for `tags` start/stop tags, with or without a pass thread.
double ScheduleBenchTags(CScheduleProcess& process, int tags, bool passes) {
    std::atomic<bool> done{false};
    std::atomic<bool> passing{!passes};
    std::thread passer;
    if (passes) {
        passer = std::thread([&] {
            while (!done.load()) {
                process.Pass(kScheduleBenchNowMs);
                passing.store(true);
            }
        });
    }
    while (!passing.load()) std::this_thread::yield();
    const double t0 = BenchSupport::Now();
    for (int i = 0; i < tags; ++i) process.BriskoEventTag(0, i & 1);
    const double seconds = BenchSupport::Now() - t0;
    done.store(true);
    if (passer.joinable()) passer.join();
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    int tags = 200000;
    int passes = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--tags") == 0) tags = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--passes") == 0) passes = std::atoi(argv[i + 1]);
    }
    if (tags < 2 || passes < 1) {
        std::fprintf(stderr, "usage: schedule_bench [--tags N] [--passes N]\n");
        return 2;
    }
    CScheduleProcess::Links links;
    links.startOnUpdate = false;
    links.configLoaded = [] { return 1; };
    links.device = [](int, void*) { return 0; };
    CScheduleProcess process(links);
    for (int count : {10, 100, 1000}) {
        process.UpdateSchduleList(ScheduleBenchTasks(count), 995);
        double busy = 1e30, idle = 1e30;
        for (int pass = 0; pass < passes; ++pass) {
            busy = std::min(busy, ScheduleBenchTags(process, tags, true));
            idle = std::min(idle, ScheduleBenchTags(process, tags, false));
        }
        const double busyNs = busy * 1e9 / tags, idleNs = idle * 1e9 / tags;
        std::printf("schedule: %d tasks, %d tags, best of %d: tag during passes %.1f ns, idle %.1f ns (%.2f)\n",
                    count, tags, passes, busyNs, idleNs, busyNs / idleNs);
        BenchSupport::PrintFigure("schedule tag during passes, " + std::to_string(count) + " tasks", "ns/tag",
                                  BenchSupport::Better::kLower, busyNs, "idle tag", idleNs);

        // One pass against the same count of bare window checks.
        std::vector<std::unique_ptr<CSchedule>> bare = ScheduleBenchTasks(count);
        const int rounds = std::max(1, tags / count);
        double pass1 = 1e30, checks = 1e30;
        for (int pass = 0; pass < passes; ++pass) {
            double t0 = BenchSupport::Now();
            for (int r = 0; r < rounds; ++r) process.Pass(kScheduleBenchNowMs);
            pass1 = std::min(pass1, BenchSupport::Now() - t0);
            t0 = BenchSupport::Now();
            int inside = 0;
            for (int r = 0; r < rounds; ++r) {
                for (const auto& task : bare) inside += task->IsInSchedule(kScheduleBenchNowMs) ? 1 : 0;
            }
            checks = std::min(checks, BenchSupport::Now() - t0);
            if (inside < 0) return 1;
        }
        const double passUs = pass1 * 1e6 / rounds, checksUs = checks * 1e6 / rounds;
        std::printf("schedule: %d tasks, one pass %.2f us, bare checks %.2f us (%.2f)\n", count, passUs, checksUs,
                    passUs / checksUs);
        BenchSupport::PrintFigure("schedule pass, " + std::to_string(count) + " tasks", "us/pass",
                                  BenchSupport::Better::kLower, passUs, "bare IsInSchedule calls", checksUs);
    }
    return 0;
}

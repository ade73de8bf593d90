// The core's audio player on the real clock: a writer hands it talk audio
// in 160-byte packets every 20 ms, as the talk-back road does, and its play
// thread hands them to a product callback that only notes the time.
//  - the play thread's processor time for the talk, beside a bare thread
//    that copies 160 bytes and sleeps 20 ms as often;
//  - the 99th percentile of the gaps between the packets the product got,
//    beside the ideal 20 ms.
//
//   audio_play_bench [--smoke] [--seconds N]     (default 60 s of talk)
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/figure.h"
#include "private/mainprocess/audio/AudioPlay.h"

namespace {

using Steady = std::chrono::steady_clock;

constexpr int kApPacketBytes = 160;
constexpr auto kApPacketSpan = std::chrono::milliseconds(20);

double ThreadCpuMs(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// What the product saw: the times of the packets (op 2), the play thread's
// processor clock, and whether the end (op 1) came.
struct ApProduct {
    std::mutex mutex;
    std::vector<Steady::time_point> packets;
    clockid_t playClock{};
    bool haveClock = false;
    std::atomic<bool> ended{false};

    int Call(int op, void*) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!haveClock) haveClock = pthread_getcpuclockid(pthread_self(), &playClock) == 0;
        if (op == 2) packets.push_back(Steady::now());
        if (op == 1) ended = true;
        return 0;
    }
};

struct ApResult {
    double cpuMs = 0;
    double p99GapMs = 0;
    size_t packets = 0;
};

ApResult RunPlayer(int packets) {
    ApProduct product;
    AudioPlay player(AudioPlay::Links{[&](int op, void* arg) { return product.Call(op, arg); },
                                      [](const char*, int*) { return -1; }});
    player.Start();
    char packet[kApPacketBytes];
    std::memset(packet, 0x55, sizeof packet);
    auto next = Steady::now();
    for (int i = 0; i < packets; ++i) {
        player.WriteAudio(packet, kApPacketBytes, 1);
        next += kApPacketSpan;
        std::this_thread::sleep_until(next);
    }
    player.Stop(1);
    const auto limit = Steady::now() + std::chrono::seconds(30);
    while (!product.ended && Steady::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(5));

    ApResult result;
    std::lock_guard<std::mutex> lock(product.mutex);
    // Read while the thread lives: it idles until the player is destroyed.
    if (product.haveClock) result.cpuMs = ThreadCpuMs(product.playClock);
    result.packets = product.packets.size();
    std::vector<double> gaps;
    for (size_t i = 1; i < product.packets.size(); ++i) {
        gaps.push_back(std::chrono::duration<double, std::milli>(product.packets[i] - product.packets[i - 1]).count());
    }
    if (!gaps.empty()) {
        std::sort(gaps.begin(), gaps.end());
        result.p99GapMs = gaps[std::min(gaps.size() - 1, gaps.size() * 99 / 100)];
    }
    return result;
}

// The least a paced player can do: copy each packet and sleep its span.
double RunBareLoop(int packets) {
    double cpuMs = 0;
    std::thread loop([&] {
        char from[kApPacketBytes];
        char to[kApPacketBytes];
        std::memset(from, 0x55, sizeof from);
        auto next = Steady::now();
        for (int i = 0; i < packets; ++i) {
            std::memcpy(to, from, sizeof to);
            // Keeps the copy: the sink is read once the loop ends.
            asm volatile("" : : "r"(to) : "memory");
            next += kApPacketSpan;
            std::this_thread::sleep_until(next);
        }
        cpuMs = ThreadCpuMs(CLOCK_THREAD_CPUTIME_ID);
    });
    loop.join();
    return cpuMs;
}

}  // namespace

int main(int argc, char** argv) {
    int seconds = 60;
    bool smoke = std::getenv("PELUX_BENCH_SMOKE") != nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--smoke") == 0) {
            smoke = true;
        } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atoi(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: audio_play_bench [--smoke] [--seconds N]\n");
            return 2;
        }
    }
    if (smoke) seconds = 1;
    if (seconds < 1) seconds = 1;
    const int packets = seconds * 50;

    const ApResult ours = RunPlayer(packets);
    const double bare = RunBareLoop(packets);
    std::printf("audio play: %zu of %d packets, play thread %.2f ms of processor time, bare loop %.2f ms; "
                "p99 gap %.2f ms\n",
                ours.packets, packets, ours.cpuMs, bare, ours.p99GapMs);
    if (ours.packets < static_cast<size_t>(packets)) {
        std::fprintf(stderr, "audio play: the product got %zu of %d packets\n", ours.packets, packets);
        return 1;
    }
    const std::string talk = std::to_string(seconds) + " s of talk audio";
    BenchSupport::PrintFigure("audio play thread, processor time for " + talk, "ms", BenchSupport::Better::kLower,
                              ours.cpuMs, "a bare thread copying 160 bytes and sleeping 20 ms", bare);
    BenchSupport::PrintFigure("audio play, 99th percentile gap between packets", "ms", BenchSupport::Better::kLower,
                              ours.p99GapMs, "the ideal pace", 20.0);
    return 0;
}

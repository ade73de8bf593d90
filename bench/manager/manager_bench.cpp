// Cost of the two delivery paths of the managers, each beside the plainest
// way to do the same call:
//  - a frame through the stream notice manager vs a direct call through a
//    function pointer;
//  - a notice to 1 and to 32 handlers on the bus vs a loop over a
//    std::vector<std::function> of the same handlers.
// Results are ratios (ours / plain) measured in one run; the best of the
// passes counts.
//
//   manager_bench [--iterations N] [--passes N]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "bench/support/figure.h"
#include "bases/bus/NoticeManager.h"
#include "bases/bus/Notices.h"
#include "bases/bus/StreamNoticeManager.h"
#include "src/stream/MediaPacket.h"

namespace {

volatile uint64_t g_benchSink = 0;

int BenchListener(const Stream::StreamInfo* header, const void*, int length) {
    g_benchSink = g_benchSink + header->length + static_cast<uint64_t>(length);
    return 0;
}

// A subscriber as the components write them: a member function bound to
// its object.
class BenchSubscriber {
public:
    int OnNotice(const char*, const void* data, int size) {
        m_total += static_cast<uint64_t>(size) + (data != nullptr);
        return 0;
    }
    uint64_t m_total = 0;
};

template <class F>
double BenchNsPerCall(int iterations, int passes, F&& body) {
    double best = 0;
    for (int p = 0; p < passes; ++p) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < iterations; ++i) body(i);
        auto end = std::chrono::steady_clock::now();
        double ns = std::chrono::duration<double, std::nano>(end - start).count() / iterations;
        if (p == 0 || ns < best) best = ns;
    }
    return best;
}

void BenchStream(int iterations, int passes) {
    Manager::Internal::CStreamNoticeManager manager;
    Manager::IStreamNoticeManager* m = &manager;  // called through the interface
    m->SetStreamCallback(&BenchListener);
    Stream::StreamInfo info{};
    info.length = 1400;
    static uint8_t payload[1400];
    Manager::IStreamNoticeManager::StreamCallback volatile direct = &BenchListener;

    double plain = BenchNsPerCall(iterations, passes, [&](int i) {
        info.seq = static_cast<uint32_t>(i);
        direct(&info, payload, 1400);
    });
    double ours = BenchNsPerCall(iterations, passes, [&](int i) {
        info.seq = static_cast<uint32_t>(i);
        m->NotifyStream(&info, payload, 1400);
    });
    std::printf("NotifyStream      %8.2f ns/frame  function pointer %8.2f ns  ratio %.2f\n", ours,
                plain, ours / plain);
    BenchSupport::PrintFigure("NotifyStream, one frame", "ns", BenchSupport::Better::kLower, ours,
                              "function pointer", plain);
}

void BenchNotify(int handlers, int iterations, int passes) {
    Manager::Internal::CNoticeManager bus;
    std::vector<BenchSubscriber> subscribers(static_cast<size_t>(handlers));
    std::vector<std::function<int(const char*, const void*, int)>> plainHandlers;
    for (BenchSubscriber& s : subscribers) {
        int handle = 0;
        bus.Attach(Manager::Notice::Detect, Base::Bind(&BenchSubscriber::OnNotice, &s), &handle);
        plainHandlers.emplace_back(Base::Bind(&BenchSubscriber::OnNotice, &s));
    }
    Manager::DetectInfo info{};
    double plain = BenchNsPerCall(iterations, passes, [&](int i) {
        info.timeMs = static_cast<uint64_t>(i);
        for (auto& h : plainHandlers) h(Manager::Notice::Detect, &info, sizeof info);
    });
    double ours = BenchNsPerCall(iterations, passes, [&](int i) {
        info.timeMs = static_cast<uint64_t>(i);
        bus.Notify(Manager::Notice::Detect, &info, sizeof info);
    });
    std::printf("Notify %2d handler%s %8.2f ns/notice vector<function> %8.2f ns  ratio %.2f\n",
                handlers, handlers == 1 ? " " : "s", ours, plain, ours / plain);
    BenchSupport::PrintFigure("Notify to " + std::to_string(handlers) + " handler" + (handlers == 1 ? "" : "s"),
                              "ns", BenchSupport::Better::kLower, ours, "vector<function>", plain);
    uint64_t total = 0;
    for (auto& s : subscribers) total += s.m_total;
    g_benchSink = g_benchSink + total;
}

}  // namespace

int main(int argc, char** argv) {
    int iterations = 2000000;
    int passes = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--iterations") == 0) iterations = std::atoi(argv[i + 1]);
        if (std::strcmp(argv[i], "--passes") == 0) passes = std::atoi(argv[i + 1]);
    }
    if (iterations < 1 || passes < 1) {
        std::fprintf(stderr, "usage: manager_bench [--iterations N] [--passes N]\n");
        return 2;
    }
    BenchStream(iterations, passes);
    BenchNotify(1, iterations / 4 + 1, passes);
    BenchNotify(32, iterations / 32 + 1, passes);
    return 0;
}
